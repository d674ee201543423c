// The loaders of the two bank files, and the names and captions they use.
//
// Each loader returns 1 on success and 0 after it has shown a message box (through the
// engine's services, which also find the bank's files), and hands back
// what it read and allocated, filled as far as it got: blocks allocated before a failure are
// there, and the engine keeps them until UnloadDls. Host thread only; they touch no engine
// state.
#pragma once

#include <cstdint>

#include "bank/sound_bank.h"
#include "platform/byte_source.h"
#include "platform/services.h"

constexpr char kTableFileName[] = "DLSTable.DAT";
constexpr char kWaveFileName[] = "DLSWave.dat";

// Captions: the table file's errors and the sample file's open error, and memory and the
// sample file's reading errors.
constexpr char kParserCaption[] = "MIDI File Parser";
constexpr char kEngineCaption[] = "Quavelle";

// Opens "DLSTable.DAT" and reads the maps and the two Region arrays into `*table` (which starts
// empty), and the key-track data, loaded and never consulted, into `keyTrack` (kKeyTrackBytes).
int32_t LoadTableFile(const PlatformServices& services, BankTable* table, uint8_t* keyTrack);
// The table parser itself, from any byte source; does not close it.
int32_t LoadTableFrom(const PlatformServices& services, ByteSource* source, BankTable* table,
                      uint8_t* keyTrack);

// Reads "DLSWave.dat" whole into a new SampleMemory, in `*samples` (which starts empty).
int32_t LoadWaveFile(const PlatformServices& services, BankSamples* samples);
