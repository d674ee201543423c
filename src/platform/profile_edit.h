// The ini edit behind the settings-file writer, worked out from the file's bytes alone: which
// byte range of the old file to replace with which text so that [section] key=value holds and
// every other line stays byte for byte. Fed in chunks, so a file of any size or line length is
// scanned in bounded memory; the caller copies the bytes around the edit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Longest section or key name accepted; a line is classified from its first kProfileInspectBytes
// bytes, with blank runs before its first '=' cut short, which always hold a matching name
// however far it is indented or padded.
constexpr size_t kMaxProfileNameBytes = 255;
constexpr size_t kMaxProfileValueBytes = 4096;
constexpr size_t kProfileInspectBytes = 1024;

enum class ProfileScanState { BeforeSection, InSection, AfterSection, KeyFound };

// How a line ends; only the file's last line can lack its line break.
enum class ProfileLineEnding { Terminated, Unterminated, UnterminatedAfterCr };

struct ProfileScan {
  std::string section, key, value;
  ProfileScanState state = ProfileScanState::BeforeSection;
  uint64_t offset = 0;  // bytes fed so far
  // The line being gathered.
  uint64_t lineStart = 0;
  uint64_t lineLength = 0;  // bytes before its '\n'
  char prefix[kProfileInspectBytes];
  size_t prefixLength = 0;
  uint64_t droppedBlanks = 0;  // blanks of the line left out of the prefix
  size_t blankRun = 0;
  bool equalsSeen = false;
  char lastByte = 0;
  bool firstLine = true;
  // A line of the target key longer than its prefix: its value is followed past the prefix,
  // through any blanks after '=', so the value's start is known and it can be compared.
  bool prefixInspected = false;
  bool longKeyLine = false;
  bool longValueBegun = false;
  uint64_t longValueOffset = 0;  // from lineStart
  std::string longValue;         // its first kMaxProfileValueBytes bytes
  // The file so far.
  bool eolKnown = false;
  bool crlf = false;
  bool anyLine = false;
  bool lastLineBlank = false;
  ProfileLineEnding lastLineEnding = ProfileLineEnding::Terminated;
  // The target section: where a missing key goes (after its last entry, or its header).
  uint64_t sectionInsertAt = 0;
  ProfileLineEnding sectionInsertEnding = ProfileLineEnding::Terminated;
  bool sectionContiguous = false;  // no blank line since the header or the last entry
  // The key's value bytes, when found.
  uint64_t valueStart = 0, valueEnd = 0;
  bool valueSame = false;
};

struct ProfileEdit {
  uint64_t insertAt = 0;  // old bytes [0, insertAt) are kept
  uint64_t resumeAt = 0;  // then text, then old bytes [resumeAt, end)
  std::string text;
  bool unchanged = false;  // the file already says this; nothing to write
};

// Names must be non-empty, at most kMaxProfileNameBytes, without line breaks; a section name
// without ']', a key without '='; a value without line breaks.
bool IsValidProfileEntry(std::string_view section, std::string_view key, std::string_view value);

void BeginProfileScan(ProfileScan* scan, std::string_view section, std::string_view key,
                      std::string_view value);
void FeedProfileScan(ProfileScan* scan, const char* bytes, size_t count);
// True once the rest of the file can't change the edit; feeding more is harmless.
bool ProfileScanDone(const ProfileScan* scan);
ProfileEdit FinishProfileScan(ProfileScan* scan);
