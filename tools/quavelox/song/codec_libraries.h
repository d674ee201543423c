// libsndfile and libsoxr, loaded when a render first asks for a format or rate other than the
// plain 22,050 Hz 16-bit WAV: linked in, they and the codecs they pull in cost every start of
// the tool almost a millisecond (`quavelox version` 2.1-2.2 against 1.3 ms).
#pragma once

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

// The library, loaded at the first call; null with a one-line reason in `*error` when it can't
// be (then every later call says so again).
const SndfileLibrary* Sndfile(std::string* error);
const SoxrLibrary* Soxr(std::string* error);
