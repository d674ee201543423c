// libsndfile, libsoxr and libFLAC, loaded when a render first asks for a format or rate other
// than the plain 22,050 Hz 16-bit WAV: linked in, they and the codecs they pull in cost every start
// of the tool almost a millisecond (`quavelox version` 2.1-2.2 against 1.3 ms).
#pragma once

#include <FLAC/stream_encoder.h>
#include <sndfile.h>
#include <soxr.h>

#include <string>

struct SndfileLibrary {
  decltype(&sf_open_virtual) open_virtual;
  decltype(&sf_writef_short) writef_short;
  decltype(&sf_writef_int) writef_int;
  decltype(&sf_writef_float) writef_float;
  decltype(&sf_close) close;
  decltype(&sf_strerror) strerror;
  decltype(&sf_command) command;
  decltype(&sf_set_string) set_string;
  decltype(&sf_format_check) format_check;
};

struct SoxrLibrary {
  decltype(&soxr_create) create;
  decltype(&soxr_process) process;
  decltype(&soxr_delete) destroy;
  decltype(&soxr_io_spec) io_spec;
  decltype(&soxr_quality_spec) quality_spec;
  decltype(&soxr_runtime_spec) runtime_spec;
};

// libFLAC itself for FLAC files, which the tool encodes a song's pieces of on several threads.
struct FlacLibrary {
  decltype(&FLAC__stream_encoder_new) encoder_new;
  decltype(&FLAC__stream_encoder_delete) encoder_delete;
  decltype(&FLAC__stream_encoder_set_channels) set_channels;
  decltype(&FLAC__stream_encoder_set_bits_per_sample) set_bits_per_sample;
  decltype(&FLAC__stream_encoder_set_sample_rate) set_sample_rate;
  decltype(&FLAC__stream_encoder_set_compression_level) set_compression_level;
  decltype(&FLAC__stream_encoder_set_blocksize) set_blocksize;
  // Exported but outside the public headers: null where missing. Each segment's own sum is
  // thrown away, so it need not be computed.
  FLAC__bool (*set_do_md5)(FLAC__StreamEncoder*, FLAC__bool);
  decltype(&FLAC__stream_encoder_init_stream) init_stream;
  decltype(&FLAC__stream_encoder_process_interleaved) process_interleaved;
  decltype(&FLAC__stream_encoder_finish) finish;
  const char* vendor;  // FLAC__VENDOR_STRING
};

// The library, loaded at the first call; null with a one-line reason in `*error` when it can't
// be (then every later call says so again).
const SndfileLibrary* Sndfile(std::string* error);
const SoxrLibrary* Soxr(std::string* error);
const FlacLibrary* Flac(std::string* error);
