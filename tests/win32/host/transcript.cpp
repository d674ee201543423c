// Transcript lines for notices, and the comparison with the expected transcript.
#include "win32/host/transcript.h"

#include <cstdio>
#include <cstdlib>

#include "win32/host/dll_host.h"

namespace {

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void Transcript::AddNotices() {
  for (const RecordedBox& box : TakeBoxes()) {
    std::string line = "  box \"" + Escaped(box.text) + "\" \"" + Escaped(box.caption) + "\"";
    if (!box.ownerless) line += " with an owner window";
    if (!box.okOnly) line += " not MB_OK";
    Add(line);
  }
  const std::string debug = TakeDebugText();
  if (!debug.empty()) Add("  debug \"" + Escaped(debug) + "\"");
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
  const size_t n = got.size() > expected.size() ? got.size() : expected.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string g = i < got.size() ? got[i] : "(none)";
    const std::string e = i < expected.size() ? expected[i] : "(none)";
    std::printf("%s %-44s | %s\n", g == e ? " " : "!", g.c_str(), e.c_str());
  }
  return false;
}
