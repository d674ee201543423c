// The two bank files byte for byte: encoding a BankImage, decoding one, and writing a bank
// directory so that a reader never sees a half-written file.
#pragma once

#include <string>
#include <vector>

#include "banks/bank_image.h"
#include "banks/replace_files.h"

// The table file as bank/table_file.h lays it out, spare table and key-track data zero.
std::vector<uint8_t> EncodeTableFile(const BankImage& bank);
std::vector<uint8_t> EncodeWaveFile(const BankImage& bank);

// Decodes table and sample file contents. Fails with a reason when the table is shorter than
// its counts say or a count is negative; an odd trailing sample byte is ignored.
bool DecodeBankFiles(const std::vector<uint8_t>& table, const std::vector<uint8_t>& wave,
                     BankImage* bank, std::string* error);

// Writes DIR/"DLSTable.DAT" and DIR/"DLSWave.dat" (creating DIR if it is missing) through
// temporary files in DIR that take the old files' places, the table first, only once both are
// complete. When the wave can't take its place the old table is put back, so a failed write
// leaves the old bank whole. The switch is still two renames, not one: a reader that opens the
// files in the instant between them (or between the two of a rollback), or opens the table before
// them and the wave after, pairs a table with the other bank's samples.
bool WriteBankDirectory(const BankImage& bank, const std::string& dir, std::string* error,
                        SwapMethod method = SwapMethod::kExchange);

// Reads a whole file; false with a reason to follow its path ("is too large ...") when it
// can't be read or exceeds `maxBytes`, which a file's size is checked against before reading.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* bytes,
                   std::string* error);
// The reason a file above `maxBytes` is refused.
std::string TooLarge(size_t maxBytes);
