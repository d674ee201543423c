// What in-process hosts (host/render_session.h) may ask an embedded engine beyond the embedding
// API: how many voices it renders now, as of the last frame it rendered, and whether a note
// would find a sound.
#pragma once

#include <cstdint>

#include "quavelox_engine.h"

int EmbeddedActiveVoiceCount(const quavelox_engine* engine);

// Whether a note-on of `key` on `channel` (0-15) would find a region to play with the channel's
// program as it stands: the note start's own first check, asked without starting anything.
bool EmbeddedNoteHasRegion(const quavelox_engine* engine, uint8_t channel, uint8_t key);
