// Where a command's bank comes from, said for a user: which directory and why, and what to do
// when it could not be loaded there. The search itself is the platform's (platform/files.h);
// the commands hand in its outcome, and this only tells it.
#pragma once

#include <string>
#include <vector>

struct BankSearch {
  std::string requested;               // the --bank value, "" for the search
  std::string searched;                // the directory the search picks, "" the current one
  std::vector<std::string> installed;  // the default bank's directories, in search order
};

// The directory the bank is read from and why: "/usr/local/share/quavelox/bank (the installed
// default bank)", "/home/a/songs (the current directory, which holds DLSTable.DAT; it comes
// before the installed bank)".
std::string DescribeBankSource(const BankSearch& search);

// Whether the bank comes from the current directory because it holds the table file.
bool BankFromCurrentDirectory(const BankSearch& search);

// What to add to a failed load: the directory looked in and what it lacks, and for a SoundFont
// given as --bank, the import that makes a bank of it. Starts with "; ".
std::string BankFailureHint(const BankSearch& search);
