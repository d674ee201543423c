// `quavelox live`: the engine as a softsynth that other programs and keyboards play through a
// MIDI port (JACK MIDI or the ALSA sequencer), run by quavelox-audio.
#pragma once

#include <CLI/CLI.hpp>

void AddLiveCommand(CLI::App& app);
inline constexpr char kLiveDescription[] =
    "Play as a softsynth: a MIDI input port (JACK or ALSA) played on the sound device";
