// Loads an imported bank into the engine the way a host does: the two files in a directory,
// found through the bank search, read by LoadDls.
#pragma once

#include <memory>
#include <string>

#include "banks/bank_image.h"
#include "support/temp_dir.h"

class EngineBank {
 public:
  // Writes `bank` and loads it; loaded() tells whether LoadDls succeeded.
  explicit EngineBank(const BankImage& bank);
  // Loads the bank files already in `dir`.
  explicit EngineBank(const std::string& dir);
  ~EngineBank();
  EngineBank(const EngineBank&) = delete;
  EngineBank& operator=(const EngineBank&) = delete;

  bool loaded() const { return loaded_; }

 private:
  void Load(const std::string& dir);
  TempDir files_;
  TempDir emptyDefault_;
  std::unique_ptr<ScopedWorkingDirectory> cwd_;
  bool loaded_ = false;
};
