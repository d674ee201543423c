/*
 * Defines the shared settings at their defaults: full volume, echo bypassed, nothing muted.
 */
#include "mix/engine_settings.h"

EngineSettings engineSettings;
