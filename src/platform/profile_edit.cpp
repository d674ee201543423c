// Line classification and edit planning for the settings-file writer. A line whose first
// non-blank byte is '[' opens a section (name up to ']', blanks trimmed); in the target section
// a line "key = value" whose key matches (ASCII case-insensitive, as profile files are read)
// has its value replaced; ';' and '#' lines are comments. Lines end in "\n" or "\r\n".
#include "platform/profile_edit.h"

#include <algorithm>
#include <cstring>

namespace {

// Blanks kept of a run before a line's first '=': a name holds no run this long, so a longer one
// reads the same cut short, and indenting or padding can't push a name out of the prefix.
constexpr size_t kKeptBlankRun = kMaxProfileNameBytes - 1;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back()))
    s.remove_suffix(1);
  return s;
}

const char* LineEnd(const ProfileScan* scan) {
  return scan->crlf ? "\r\n" : "\n";
}

// What must come before new text placed after a line: nothing after a complete line, only the
// LF after a dangling CR, else a whole line break.
std::string BreakAfter(const ProfileScan* scan, ProfileLineEnding ending) {
  switch (ending) {
    case ProfileLineEnding::Terminated:
      return std::string();
    case ProfileLineEnding::UnterminatedAfterCr:
      return "\n";
    case ProfileLineEnding::Unterminated:
      break;
  }
  return LineEnd(scan);
}

// The line as classified: its first `length` prefix bytes less a leading byte order mark.
std::string_view ClassifiedLine(const ProfileScan* scan, size_t length) {
  std::string_view line(scan->prefix, length);
  if (scan->firstLine && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  return line;
}

size_t SkipBlanks(std::string_view line, size_t i) {
  while (i < line.size() && IsBlank(line[i]))
    ++i;
  return i;
}

// Where the '=' of the target key's line is, or npos for any other line. i is the line's first
// non-blank byte.
size_t TargetKeyEquals(const ProfileScan* scan, std::string_view line, size_t i) {
  if (scan->state != ProfileScanState::InSection || i == line.size()) return std::string_view::npos;
  if (line[i] == '[' || line[i] == ';' || line[i] == '#') return std::string_view::npos;
  const size_t equals = line.find('=', i);
  if (equals == std::string_view::npos ||
      !SameName(TrimBlanks(line.substr(i, equals - i)), scan->key))
    return std::string_view::npos;
  return equals;
}

// Called once the line runs past its prefix: if the full prefix makes it the target key's
// line, starts following its value.
void InspectFullPrefix(ProfileScan* scan) {
  scan->prefixInspected = true;
  const std::string_view line = ClassifiedLine(scan, scan->prefixLength);
  const size_t equals = TargetKeyEquals(scan, line, SkipBlanks(line, 0));
  if (equals == std::string_view::npos) return;
  scan->longKeyLine = true;
  const size_t v = SkipBlanks(line, equals + 1);
  if (v == line.size()) return;  // still in the blanks after '='
  scan->longValueBegun = true;
  scan->longValueOffset = scan->droppedBlanks + scan->prefixLength - line.size() + v;
  scan->longValue.assign(line.substr(v, kMaxProfileValueBytes));
}

// Bytes of a long key line past its prefix, starting `at` bytes into the line.
void FollowLongValue(ProfileScan* scan, const char* bytes, size_t count, uint64_t at) {
  size_t j = 0;
  if (!scan->longValueBegun) {
    while (j < count && IsBlank(bytes[j]))
      ++j;
    if (j == count) return;
    scan->longValueBegun = true;
    scan->longValueOffset = at + j;
  }
  const size_t room = kMaxProfileValueBytes - scan->longValue.size();
  scan->longValue.append(bytes + j, std::min(count - j, room));
}

// Takes the line's next bytes into its prefix, as far as it has room, and returns how many it took.
size_t GatherPrefix(ProfileScan* scan, const char* bytes, size_t count) {
  size_t used = 0;
  while (used < count && scan->prefixLength < kProfileInspectBytes) {
    if (scan->equalsSeen) {
      const size_t keep = std::min(count - used, kProfileInspectBytes - scan->prefixLength);
      std::memcpy(scan->prefix + scan->prefixLength, bytes + used, keep);
      scan->prefixLength += keep;
      return used + keep;
    }
    const char c = bytes[used++];
    if (!IsBlank(c)) {
      scan->blankRun = 0;
      if (c == '=') scan->equalsSeen = true;
    } else if (scan->blankRun == kKeptBlankRun) {
      ++scan->droppedBlanks;
      continue;
    } else {
      ++scan->blankRun;
    }
    scan->prefix[scan->prefixLength++] = c;
  }
  return used;
}

// Classifies the finished line and moves the scan on.
void FinishLine(ProfileScan* scan, bool terminated) {
  uint64_t contentLength = scan->lineLength;
  uint64_t terminatorLength = 0;
  if (contentLength > 0 && scan->lastByte == '\r') {
    // An unterminated last line ending in CR is read as if its CR-LF were complete: an entry
    // appended after it turns it into exactly that.
    --contentLength;
    terminatorLength = 1;
  }
  if (terminated) {
    ++terminatorLength;
    if (!scan->eolKnown) {
      scan->eolKnown = true;
      scan->crlf = terminatorLength == 2;
    }
  }
  // The dropped blanks all lie inside the content: a CR left out of it is no blank.
  const uint64_t keptLength = contentLength - scan->droppedBlanks;
  const size_t prefixLength =
      static_cast<size_t>(std::min<uint64_t>(scan->prefixLength, keptLength));
  const ProfileLineEnding ending = terminated              ? ProfileLineEnding::Terminated
                                   : terminatorLength == 1 ? ProfileLineEnding::UnterminatedAfterCr
                                                           : ProfileLineEnding::Unterminated;
  const bool whole = prefixLength == keptLength;  // the prefix holds the entire line
  const std::string_view line = ClassifiedLine(scan, prefixLength);
  const size_t i = SkipBlanks(line, 0);
  const bool blank = whole && i == line.size();
  const uint64_t lineEnd = scan->lineStart + contentLength + terminatorLength;

  if (!blank && i < line.size() && line[i] == '[') {
    std::string_view rest = line.substr(i + 1);
    const size_t close = rest.find(']');
    const bool nameKnown = close != std::string_view::npos || whole;
    std::string_view name = TrimBlanks(rest.substr(0, close));
    if (scan->state == ProfileScanState::InSection) {
      scan->state = ProfileScanState::AfterSection;
    } else if (scan->state == ProfileScanState::BeforeSection && nameKnown &&
               SameName(name, scan->section)) {
      scan->state = ProfileScanState::InSection;
      scan->sectionInsertAt = lineEnd;
      scan->sectionInsertEnding = ending;
      scan->sectionContiguous = true;
    }
  } else if (scan->state == ProfileScanState::InSection) {
    const bool comment = i < line.size() && (line[i] == ';' || line[i] == '#');
    const size_t equals = TargetKeyEquals(scan, line, i);
    if (equals != std::string_view::npos) {
      scan->valueEnd = scan->lineStart + contentLength;
      if (whole) {
        const size_t v = SkipBlanks(line, equals + 1);
        scan->valueStart = scan->lineStart + scan->droppedBlanks + (prefixLength - line.size()) + v;
        scan->valueSame = line.substr(v) == scan->value;
      } else {
        // Blanks up to the end make an empty value there; a CR that ends the line is no part
        // of the value.
        const uint64_t v = scan->longValueBegun
                               ? std::min<uint64_t>(scan->longValueOffset, contentLength)
                               : contentLength;
        const uint64_t valueLength = contentLength - v;
        scan->valueStart = scan->lineStart + v;
        scan->valueSame = valueLength == scan->value.size() &&
                          std::string_view(scan->longValue).substr(0, valueLength) == scan->value;
      }
      scan->state = ProfileScanState::KeyFound;
    } else if (blank) {
      scan->sectionContiguous = false;
    } else if (!comment || scan->sectionContiguous) {
      // A new key goes after the last entry, or after comments that directly follow it; comments
      // after a blank line are left to introduce whatever comes next.
      scan->sectionInsertAt = lineEnd;
      scan->sectionInsertEnding = ending;
      scan->sectionContiguous = true;
    }
  }

  scan->anyLine = true;
  scan->lastLineBlank = blank;
  scan->lastLineEnding = ending;
  scan->firstLine = false;
  scan->lineStart = lineEnd;
  scan->lineLength = 0;
  scan->prefixLength = 0;
  scan->droppedBlanks = 0;
  scan->blankRun = 0;
  scan->equalsSeen = false;
  scan->lastByte = 0;
  scan->prefixInspected = false;
  scan->longKeyLine = false;
  scan->longValueBegun = false;
  scan->longValue.clear();
}

}  // namespace

bool IsValidProfileEntry(std::string_view section, std::string_view key, std::string_view value) {
  auto breaks = [](std::string_view s) {
    return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos;
  };
  if (section.empty() || key.empty()) return false;
  if (section.size() > kMaxProfileNameBytes || key.size() > kMaxProfileNameBytes) return false;
  if (value.size() > kMaxProfileValueBytes) return false;
  if (breaks(section) || breaks(key) || breaks(value)) return false;
  if (section.find(']') != std::string_view::npos) return false;
  if (key.find('=') != std::string_view::npos) return false;
  // A name must survive the reader's trimming, and a key must not read as a comment or section.
  if (TrimBlanks(section) != section || TrimBlanks(key) != key) return false;
  return key[0] != ';' && key[0] != '#' && key[0] != '[';
}

void BeginProfileScan(ProfileScan* scan, std::string_view section, std::string_view key,
                      std::string_view value) {
  *scan = ProfileScan();
  scan->section = section;
  scan->key = key;
  scan->value = value;
}

bool ProfileScanDone(const ProfileScan* scan) {
  return scan->state == ProfileScanState::KeyFound || scan->state == ProfileScanState::AfterSection;
}

void FeedProfileScan(ProfileScan* scan, const char* bytes, size_t count) {
  while (count > 0 && !ProfileScanDone(scan)) {
    const void* newline = std::memchr(bytes, '\n', count);
    const size_t n =
        newline ? static_cast<size_t>(static_cast<const char*>(newline) - bytes) : count;
    const size_t keep = GatherPrefix(scan, bytes, n);
    if (n > keep) {
      if (!scan->prefixInspected) InspectFullPrefix(scan);
      if (scan->longKeyLine) FollowLongValue(scan, bytes + keep, n - keep, scan->lineLength + keep);
    }
    if (n > 0) scan->lastByte = bytes[n - 1];
    scan->lineLength += n;
    scan->offset += n;
    if (!newline) break;
    scan->offset += 1;
    FinishLine(scan, true);
    bytes += n + 1;
    count -= n + 1;
  }
}

ProfileEdit FinishProfileScan(ProfileScan* scan) {
  if (!ProfileScanDone(scan) && scan->lineLength > 0) FinishLine(scan, false);
  const std::string eol = LineEnd(scan);
  const std::string entry = scan->key + "=" + scan->value;
  ProfileEdit edit;
  switch (scan->state) {
    case ProfileScanState::KeyFound:
      edit.insertAt = scan->valueStart;
      edit.resumeAt = scan->valueEnd;
      edit.text = scan->value;
      edit.unchanged = scan->valueSame;
      break;
    case ProfileScanState::InSection:
    case ProfileScanState::AfterSection:
      edit.insertAt = edit.resumeAt = scan->sectionInsertAt;
      // After an unterminated last line the entry goes on a line of its own, and the file keeps
      // ending without a line break.
      edit.text = scan->sectionInsertEnding == ProfileLineEnding::Terminated
                      ? entry + eol
                      : BreakAfter(scan, scan->sectionInsertEnding) + entry;
      break;
    case ProfileScanState::BeforeSection:
      edit.insertAt = edit.resumeAt = scan->offset;
      edit.text += BreakAfter(scan, scan->lastLineEnding);
      if (scan->anyLine && !scan->lastLineBlank) edit.text += eol;
      edit.text += "[" + scan->section + "]" + eol + entry + eol;
      break;
  }
  return edit;
}
