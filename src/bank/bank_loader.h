// Loading of the two bank files into the engine's blocks, and the names and captions they use.
//
// Each loader returns 1 on success and 0 after it has shown a message box. Blocks allocated
// before a failure stay referenced; UnloadDls releases them. Host thread only.
#pragma once

#include <cstdint>

#include "bank/sound_bank.h"
#include "platform/byte_source.h"

constexpr char kTableFileName[] = "DLSTable.DAT";
constexpr char kWaveFileName[] = "DLSWave.dat";

// Captions: the table file's errors and the sample file's open error, and memory and the
// sample file's reading errors.
constexpr char kParserCaption[] = "MIDI File Parser";
constexpr char kEngineCaption[] = "Quavelle";

// Loaded from the table file and never consulted.
extern uint8_t keyTrackTable[kKeyTrackBytes];

// Opens "DLSTable.DAT" and reads the maps, the two Region arrays and the key-track data.
int32_t LoadTableFile();
// The table parser itself, from any reader; does not close it.
int32_t LoadTableFrom(ByteSource* reader);

// Reads "DLSWave.dat" whole into SampleMemory, then allocates the MixBuffer and the two echo
// histories.
int32_t LoadWaveFile();
