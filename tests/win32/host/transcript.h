// The host session's transcript: one line per call and per notice the DLL gave, compared with
// the expected transcript of each part.
#pragma once

#include <string>
#include <vector>

class Transcript {
 public:
  void Add(const std::string& line) { lines_.push_back(line); }
  // What the DLL did since the last call: its message boxes, debug text and multimedia calls,
  // one line each, in order.
  void AddNotices();
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// A float as the transcript shows it: shortest text that reads back the same.
std::string FloatText(float value);

// Prints the two transcripts where they differ; true when they are the same.
bool SameTranscript(const char* part, const std::vector<std::string>& got,
                    const std::vector<std::string>& expected);
