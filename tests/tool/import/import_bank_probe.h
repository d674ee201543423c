// What the importer tests read back from an imported bank: the import of a font built in
// memory, a program's regions, its stored samples, and the pitch its loops and keys play at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "banks/bank_image.h"
#include "import/font_conversion.h"
#include "tool/import/import_sf2_builder.h"

struct Imported {
  bool ok = false;
  BankImage bank;
  ImportSummary summary;
  std::string error;
};

// `font` written to a file and imported, its sounds fitted into `capacity` samples.
Imported ImportFont(const TestFont& font, int64_t capacity = kSampleCapacity);

std::vector<Region> ProgramRegions(const BankImage& bank, int program);

// Whether some warning contains `text`.
bool Warned(const ImportSummary& s, const std::string& text);

// Sample `offset` of region `r`.
int16_t At(const BankImage& bank, const Region& r, uint32_t offset);

// The frequency of the strongest partial of a region's loop, in Hz at 22050 samples per second
// and step 1024: the loop is one period of the stored signal, so a DFT over it is exact.
double LoopFrequency(const BankImage& bank, const Region& r);

// The frequency of a loop holding a pure tone, from its zero crossings: fast on long loops.
double LoopToneFrequency(const BankImage& bank, const Region& r);

// The frequency `key` plays at through the region that serves it on `program`, and its step;
// `loopHz` measures the region's loop.
double PlayedFrequency(const BankImage& bank, int program, int key, int32_t* step,
                       double (*loopHz)(const BankImage&, const Region&) = LoopFrequency);
