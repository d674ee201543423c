// The WAV writer, through libsndfile.
#include "song/wav_writer.h"

#include <sndfile.h>

#include "units.h"

struct WavWriter {
  SNDFILE* file;
};

WavWriter* OpenWavWriter(const char* path, std::string* error) {
  SF_INFO info{};
  info.samplerate = kOutputRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path, SFM_WRITE, &info);
  if (!file) {
    *error = sf_strerror(nullptr);
    return nullptr;
  }
  return new WavWriter{file};
}

bool WriteWavFrames(WavWriter* w, const int16_t* samples, size_t frames, std::string* error) {
  if (frames == 0) return true;
  const sf_count_t written = sf_writef_short(w->file, samples, static_cast<sf_count_t>(frames));
  if (written != static_cast<sf_count_t>(frames)) {
    *error = sf_strerror(w->file);
    return false;
  }
  return true;
}

bool CloseWavWriter(WavWriter* w, std::string* error) {
  if (!w) return true;
  // No forced flush to disk: like other audio tools, the file is left to the page cache
  // (sf_write_sync reports nothing and cost a tenth of a render's time).
  const int rc = sf_close(w->file);
  delete w;
  if (rc != 0) {
    *error = sf_error_number(rc);
    return false;
  }
  return true;
}
