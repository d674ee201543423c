/*
 * Opens three codec shared libraries on request and fills a table of function pointers for each,
 * so a caller reaches a codec through its table and not through linked symbols. Each accessor
 * keeps its table pointer and failure text in local statics: loading is tried once per process,
 * and its outcome, good or bad, answers every later call. Callers must test for null before using
 * a table.
 */
#include "song/codec_libraries.h"

#include <dlfcn.h>

namespace {

// F is deduced from the table field, so the cast takes the signature the library's own header
// declares. A missing name leaves null in the field and returns false, which ends the caller's &&
// chain.
template <class F>
bool Bind(void* library, const char* name, F* function) {
  *function = reinterpret_cast<F>(dlsym(library, name));
  return *function != nullptr;
}

// Opens `soname` and binds every function `bind` asks for; the reason when any is missing.
template <class Table, class BindAll>
const Table* Load(const char* soname, BindAll bind, std::string* reason) {
  // RTLD_NOW makes unresolved symbols fail here, where a reason can be returned, and not at some
  // later call.
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // dlerror clears its message when read, so it is called once and kept; it may also return
    // null.
    const char* why = dlerror();
    *reason = std::string(soname) + " can't be loaded" + (why ? std::string(": ") + why : "");
    return nullptr;
  }
  // Static, so the returned pointer outlives the call; each library has its own copy because each
  // instantiates the template with its own type. The handle stays open, as the pointers lead into
  // the mapped library.
  static Table table;
  if (!bind(library, &table)) {
    *reason = std::string(soname) + " lacks a function the tool uses";
    return nullptr;
  }
  return &table;
}

}  // namespace

const SndfileLibrary* Sndfile(std::string* error) {
  static std::string reason;
  static const SndfileLibrary* library = Load<SndfileLibrary>(
      "libsndfile.so.1",
      [](void* l, SndfileLibrary* t) {
        return Bind(l, "sf_open_virtual", &t->open_virtual) &&
               Bind(l, "sf_writef_short", &t->writef_short) &&
               Bind(l, "sf_writef_int", &t->writef_int) &&
               Bind(l, "sf_writef_float", &t->writef_float) && Bind(l, "sf_close", &t->close) &&
               Bind(l, "sf_strerror", &t->strerror) && Bind(l, "sf_command", &t->command) &&
               Bind(l, "sf_set_string", &t->set_string) &&
               Bind(l, "sf_format_check", &t->format_check);
      },
      &reason);
  if (!library) *error = reason;
  return library;
}

const SoxrLibrary* Soxr(std::string* error) {
  static std::string reason;
  static const SoxrLibrary* library = Load<SoxrLibrary>(
      "libsoxr.so.0",
      [](void* l, SoxrLibrary* t) {
        return Bind(l, "soxr_create", &t->create) && Bind(l, "soxr_process", &t->process) &&
               Bind(l, "soxr_delete", &t->destroy) && Bind(l, "soxr_io_spec", &t->io_spec) &&
               Bind(l, "soxr_quality_spec", &t->quality_spec) &&
               Bind(l, "soxr_runtime_spec", &t->runtime_spec);
      },
      &reason);
  if (!library) *error = reason;
  return library;
}

const FlacLibrary* Flac(std::string* error) {
  static std::string reason;
  static const FlacLibrary* library = Load<FlacLibrary>(
      "libFLAC.so.12",
      [](void* l, FlacLibrary* t) {
        // The vendor string is a variable, not a function: dlsym gives the variable's address,
        // hence one more pointer level, followed only once every lookup has succeeded.
        const char* const* vendor = nullptr;
        const bool all =
            Bind(l, "FLAC__stream_encoder_new", &t->encoder_new) &&
            Bind(l, "FLAC__stream_encoder_delete", &t->encoder_delete) &&
            Bind(l, "FLAC__stream_encoder_set_channels", &t->set_channels) &&
            Bind(l, "FLAC__stream_encoder_set_bits_per_sample", &t->set_bits_per_sample) &&
            Bind(l, "FLAC__stream_encoder_set_sample_rate", &t->set_sample_rate) &&
            Bind(l, "FLAC__stream_encoder_set_compression_level", &t->set_compression_level) &&
            Bind(l, "FLAC__stream_encoder_set_blocksize", &t->set_blocksize) &&
            Bind(l, "FLAC__stream_encoder_init_stream", &t->init_stream) &&
            Bind(l, "FLAC__stream_encoder_process_interleaved", &t->process_interleaved) &&
            Bind(l, "FLAC__stream_encoder_finish", &t->finish) &&
            Bind(l, "FLAC__VENDOR_STRING", &vendor);
        // Left out of `all` on purpose: a library without it still loads, and the encoder skips
        // the call when the pointer is null.
        Bind(l, "FLAC__stream_encoder_set_do_md5", &t->set_do_md5);
        if (all) t->vendor = *vendor;
        return all && t->vendor != nullptr;
      },
      &reason);
  if (!library) *error = reason;
  return library;
}
