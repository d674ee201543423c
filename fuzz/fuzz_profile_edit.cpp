// Fuzz target: arbitrary bytes as an existing settings file. The planned edit must not depend on
// how the file is chunked, must stay inside the file, and the edited file must read back the
// entry, so that writing it again changes nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/profile_edit.h"

namespace {

struct Entry {
  const char* section;
  const char* key;
  const char* value;
};

const Entry kEntries[] = {
    {"Volume", "Volume", "100"},  {"Volume", "Mute", "-1"}, {"Reverb", "Gain", "0"},
    {"Reverb", "Delay", "32767"}, {"a", "b", ""},           {"S p", "k k", "x = y"},
};

ProfileEdit Plan(const Entry& e, std::string_view file, size_t chunk) {
  ProfileScan scan;
  BeginProfileScan(&scan, e.section, e.key, e.value);
  for (size_t at = 0; at < file.size(); at += chunk) {
    FeedProfileScan(&scan, file.data() + at, std::min(chunk, file.size() - at));
  }
  return FinishProfileScan(&scan);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Entry& entry = kEntries[data[0] % (sizeof kEntries / sizeof kEntries[0])];
  const size_t chunk = 1 + data[0] / 8;
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);

  const ProfileEdit whole = Plan(entry, file, file.size() + 1);
  const ProfileEdit chunked = Plan(entry, file, chunk);
  if (whole.insertAt != chunked.insertAt || whole.resumeAt != chunked.resumeAt ||
      whole.text != chunked.text || whole.unchanged != chunked.unchanged) {
    std::abort();
  }
  if (whole.insertAt > whole.resumeAt || whole.resumeAt > file.size()) std::abort();

  std::string edited(file.substr(0, whole.insertAt));
  edited += whole.text;
  edited += file.substr(whole.resumeAt);
  if (whole.unchanged && edited != file) std::abort();
  if (!Plan(entry, edited, edited.size() + 1).unchanged) std::abort();
  return 0;
}
