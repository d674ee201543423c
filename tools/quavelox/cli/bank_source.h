// Where a command's bank comes from, said for a user: which directory and why, and what to do
// when it could not be loaded there. The engine's search itself is the platform's
// (platform/files.h); this only tells its outcome.
#pragma once

#include <string>

// The directory a bank is read from for `requested` (the --bank value, "" for the search) and
// why: "/usr/local/share/quavelox/bank (the installed default bank)", "/home/a/songs (the
// current directory, which holds DLSTable.DAT; it comes before the installed bank)".
std::string DescribeBankSource(const std::string& requested);

// Whether the bank for `requested` comes from the current directory.
bool BankFromCurrentDirectory(const std::string& requested);

// What to add to a failed load for `requested`: the directory looked in and what it lacks,
// and for a SoundFont given as --bank, the import that makes a bank of it. Starts with "; ".
std::string BankFailureHint(const std::string& requested);
