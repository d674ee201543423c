// The host's render session over the embedding API.
#include "host/render_session.h"

#include "embed/embedded_engine.h"

RenderSession::~RenderSession() {
  quavelox_engine_close(engine_);
}

bool RenderSession::Open(const std::string& bankDirectory, std::string* error) {
  // The old engine is closed before the new one is tried, so a failed Open leaves `engine_` null,
  // not the previous session.
  quavelox_engine_close(engine_);
  framesRendered_ = 0;
  char reason[512];
  engine_ = quavelox_engine_open(bankDirectory.c_str(), reason, sizeof reason);
  // Copies the text out of the local buffer, and leaves `*error` untouched on success.
  if (!engine_) *error = reason;
  return engine_ != nullptr;
}

void RenderSession::Render(uint32_t frames, int16_t* stereo) {
  quavelox_engine_render(engine_, stereo, frames);
  framesRendered_ += frames;
}

int RenderSession::ActiveVoices() const {
  return EmbeddedActiveVoiceCount(engine_);
}

bool RenderSession::NoteHasRegion(uint8_t channel, uint8_t key) const {
  return EmbeddedNoteHasRegion(engine_, channel, key);
}
