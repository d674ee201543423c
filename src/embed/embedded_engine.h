// What in-process hosts (host/render_session.h) may ask an embedded engine beyond the embedding
// API: how many voices it renders now, as of the last frame it rendered.
#pragma once

#include "quavelox_engine.h"

int EmbeddedActiveVoiceCount(const quavelox_engine* engine);
