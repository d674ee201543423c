/*
 * Lays out counts and progress lines as strings and redraws them in place on stderr. Each draw
 * returns to the line's start, writes, erases the rest and flushes, as no newline ends it. Width
 * is counted in bytes, one column each, so text should be ASCII.
 */
#include "cli/status_line.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kWidestBar = 30;
constexpr int kNarrowestBar = 10;

}  // namespace

std::string CountOf(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many ? many : std::string(one) + "s");
}

std::string FitToColumns(const std::string& line, int columns) {
  // A width of 1 or less leaves no room and gives an empty line.
  const size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
  return line.size() <= room ? line : line.substr(0, room);
}

std::string BarLine(double fraction, const std::string& text, int columns) {
  // "[" bar "] " text, and the free last column.
  const int room = columns - 1 - static_cast<int>(text.size()) - 3;
  // With 20 bytes of text, 80 columns leave 56 and the bar takes 30; 50 leave 26, all bar; 30
  // leave 6, so only the text is shown.
  const int width = std::min(kWidestBar, room);
  if (width < kNarrowestBar) return FitToColumns(text, columns);
  fraction = std::clamp(fraction, 0.0, 1.0);
  const int filled = static_cast<int>(fraction * width);
  std::string line = "[";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(width - filled), '-');
  return line + "] " + text;
}

void DrawStatusLine(const std::string& line, int columns) {
  std::fprintf(stderr, "\r%s\033[K", FitToColumns(line, columns).c_str());
  std::fflush(stderr);
}

void DrawBarLine(double fraction, const std::string& text, int columns) {
  std::fprintf(stderr, "\r%s\033[K", BarLine(fraction, text, columns).c_str());
  std::fflush(stderr);
}

void ClearStatusLine() {
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}
