// The tree's layering, read from the sources: every #include under src/ stays inside what its
// folder may use, and only platform/ includes an operating-system header; the tool's folders and
// the Python module stand on the engine's folders they name, in their own order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What each folder of src/ may include besides itself, units.h and the standard library.
// platform < bank < synth < mix < engine < embed (the embedding API, over engine records of its
// own) < host (in-process hosts, outside the shared library); midifile stands on platform alone.
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"platform", {}},
    {"bank", {"platform"}},
    {"synth", {"platform", "bank"}},
    {"mix", {"platform"}},
    {"midifile", {"platform"}},
    {"engine", {"platform", "bank", "synth", "mix", "midifile"}},
    {"host", {"platform", "engine", "embed"}},
    {"embed", {"platform", "bank", "synth", "mix", "engine"}},
};

// What each folder of tools/quavelox/ (and python/) may include besides itself, units.h and
// the public headers. The tool's own folders: cli < banks < import, cli < song < live, and the
// mains above them all. Of the engine: the bank's file format (banks/ and import/ write banks),
// the tables a bank listing and check compute with (synth/), the merged stream (midifile/), the
// in-process hosts (host/), and the exported engine's state where play and live drive it.
const std::map<std::string, std::set<std::string>> kToolMayInclude = {
    {"cli", {}},
    {"banks", {"cli", "bank", "synth", "platform"}},
    {"import", {"cli", "banks", "bank"}},
    // song/ names a stem's General MIDI program with banks/'s table.
    {"song", {"cli", "host", "engine", "midifile", "platform", "synth", "banks"}},
    // live/ renders through an embedded engine of its own, as song/ does.
    {"live", {"cli", "song", "host", "engine", "mix", "platform"}},
    {"", {"cli", "banks", "import", "song", "live"}},  // the mains
};
// The Python module renders songs as the tool does, over the embedding API.
const std::set<std::string> kPythonMayInclude = {"song", "midifile", "platform"};
// The public header: engine/ defines the exports, host/ calls them.
const std::set<std::string> kMayIncludePublicHeader = {"engine", "host"};
// Compiler intrinsics: not the operating system's.
const std::set<std::string> kIntrinsicHeaders = {"immintrin.h", "emmintrin.h"};

struct Include {
  std::string file;
  int line;
  std::string name;
  bool angle;
};

std::vector<Include> IncludesUnder(const fs::path& root) {
  const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<Include> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    std::ifstream in(entry.path());
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
      ++line;
      std::smatch m;
      if (std::regex_search(text, m, include)) {
        found.push_back({fs::relative(entry.path(), root).generic_string(), line, m[2].str(),
                         m[1].str() == "<"});
      }
    }
  }
  return found;
}

// The folder of src/ a path lies in ("platform" for platform/posix/files.cpp), or "" at the top.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

TEST(Layering, NoIncludeClimbsTheLayers) {
  const std::vector<Include> includes = IncludesUnder(QUAVELOX_SOURCE_DIR "/src");
  ASSERT_GT(includes.size(), 100u) << "the sources were not found";
  for (const Include& inc : includes) {
    const std::string from = FolderOf(inc.file);
    const std::string where = inc.file + ":" + std::to_string(inc.line) + ": " + inc.name;
    if (inc.angle) {
      // Standard C++ headers have neither a directory nor ".h"; anything else is the system's.
      const bool system = inc.name.find('/') != std::string::npos ||
                          (inc.name.size() > 2 && inc.name.ends_with(".h"));
      if (system && from != "platform" && !kIntrinsicHeaders.count(inc.name)) {
        ADD_FAILURE() << where << ": only platform/ may include an operating-system header";
      }
      continue;
    }
    if (inc.name == "units.h") continue;
    if (inc.name == "quavelox.h") {
      EXPECT_TRUE(kMayIncludePublicHeader.count(from)) << where << ": exports live in engine/";
      continue;
    }
    if (inc.name == "quavelox_engine.h") {
      EXPECT_TRUE(from == "embed" || from == "host")
          << where << ": the embedding API lives in embed/";
      continue;
    }
    if (from.empty()) {
      ADD_FAILURE() << where << ": a top-level header includes nothing of the engine";
      continue;
    }
    const std::string to = FolderOf(inc.name);
    ASSERT_TRUE(kMayInclude.count(from)) << inc.file << ": a folder the layering does not name";
    EXPECT_TRUE(to == from || kMayInclude.at(from).count(to))
        << where << ": " << from << "/ may not include " << to << "/";
  }
}

// The folders of tools/quavelox/ and python/ include only what they are given above; the
// public headers are open to all.
TEST(Layering, TheToolAndTheModuleStandOnWhatTheyName) {
  struct Tree {
    const char* root;
    bool tool;  // else the Python module, one folder
  };
  for (const Tree& tree : {Tree{QUAVELOX_SOURCE_DIR "/tools/quavelox", true},
                           Tree{QUAVELOX_SOURCE_DIR "/python", false}}) {
    const std::vector<Include> includes = IncludesUnder(tree.root);
    ASSERT_FALSE(includes.empty()) << tree.root << ": the sources were not found";
    for (const Include& inc : includes) {
      if (inc.angle || inc.name == "units.h" || inc.name == "quavelox.h" ||
          inc.name == "quavelox_engine.h") {
        continue;
      }
      const std::string to = FolderOf(inc.name);
      const std::string where = std::string(tree.root) + "/" + inc.file + ":" +
                                std::to_string(inc.line) + ": " + inc.name;
      if (!tree.tool) {
        EXPECT_TRUE(to.empty() || kPythonMayInclude.count(to))
            << where << ": the module may not include " << to << "/";
        continue;
      }
      const std::string from = FolderOf(inc.file);
      ASSERT_TRUE(kToolMayInclude.count(from)) << where << ": a folder the layering does not name";
      EXPECT_TRUE(to == from || kToolMayInclude.at(from).count(to))
          << where << ": " << (from.empty() ? "a main" : from + "/") << " may not include " << to
          << "/";
    }
  }
}

}  // namespace
