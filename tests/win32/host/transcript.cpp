// Transcript lines for notices, and the comparison with the expected transcript.
#include "win32/host/transcript.h"

#include <cstdio>
#include <cstdlib>

#include "win32/host/dll_host.h"

void Transcript::AddNotices() {
  for (const std::string& line : TakeEvents())
    Add(line);
}

std::string FloatText(float value) {
  char text[32];
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

bool SameTranscript(const char* part, const std::vector<std::string>& got,
                    const std::vector<std::string>& expected) {
  if (got == expected) {
    std::printf("%s: %zu lines as expected\n", part, got.size());
    return true;
  }
  std::printf("%s: the transcript differs (got | expected)\n", part);
  // Runs to the longer list's length, so a missing or surplus line shows against "(none)".
  const size_t n = got.size() > expected.size() ? got.size() : expected.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string g = i < got.size() ? got[i] : "(none)";
    const std::string e = i < expected.size() ? expected[i] : "(none)";
    std::printf("%s %-44s | %s\n", g == e ? " " : "!", g.c_str(), e.c_str());
  }
  return false;
}
