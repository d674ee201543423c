// Per-test environment for loading banks: a private current directory, an empty installed-bank
// directory (so no real bank is found), recorded message boxes, and nothing loaded before or
// after.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/notices.h"
#include "platform/virtual.h"
#include "support/loaded_blocks.h"
#include "support/temp_dir.h"

class BankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = std::make_unique<ScopedWorkingDirectory>(dir_.path());
    SetBankDirectory(nullptr);
    SetDefaultBankDirectory(emptyDefault_.path().c_str());
    ReleaseLoadedBlocks();
    RecordNotices(true);
    ClearRecordedNotices();
  }
  void TearDown() override {
    ReleaseLoadedBlocks();
    RecordNotices(false);
    ClearRecordedNotices();
    SetDefaultBankDirectory(nullptr);
    cwd_.reset();
  }

  // Messages shown so far, as "caption: text".
  static std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const RecordedMessageBox& m : RecordedMessageBoxes()) {
      out.push_back(m.caption + ": " + m.text);
    }
    return out;
  }

  TempDir dir_;
  TempDir emptyDefault_;
  std::unique_ptr<ScopedWorkingDirectory> cwd_;
};
