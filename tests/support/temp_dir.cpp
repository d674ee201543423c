/*
 * Gives each TempDir a newly created directory of its own and deletes it with its contents on
 * destruction. Reads and writes go through File, so names are relative to that directory.
 * ScopedWorkingDirectory changes the current directory of the whole process, so such scopes must
 * end in reverse order.
 */
#include "support/temp_dir.h"

#include <stdlib.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
#if defined(_WIN32)
  // No mkdtemp: random names until one is new.
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const std::string name = "quavelox-test-" + std::to_string(random());
    const auto candidate = std::filesystem::temp_directory_path() / name;
    // False when the name already exists, so another run's directory is never taken over.
    if (std::filesystem::create_directory(candidate)) path_ = candidate.string();
  }
  if (path_.empty()) throw std::runtime_error("no temporary directory could be made");
#else
  std::string tmpl = (std::filesystem::temp_directory_path() / "quavelox-test-XXXXXX").string();
  // mkdtemp replaces the X's in place and therefore needs a writable buffer.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::vector<unsigned char>& bytes) const {
  std::ofstream out(File(name), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void TempDir::Write(const std::string& name, const std::string& text) const {
  std::ofstream out(File(name), std::ios::binary);
  out << text;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& dir) {
  // Saved before the change, as the destructor needs it.
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}
