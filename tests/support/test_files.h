// Test-only helpers for files on disk: a private temporary folder, removed with everything
// in it at the end of the test, and the read of a whole file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrel::testing {

// A fresh folder under $TMPDIR (or /tmp), made only for its owner.
class TestDir {
 public:
  TestDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << tmpl;
    path_ = tmpl;
  }
  ~TestDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` in this folder.
  std::string Sub(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Writes `text` to `name` in this folder, replacing the file's contents in place.
  std::string Write(std::string_view name, std::string_view text) const {
    const std::string p = Sub(name);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) ADD_FAILURE() << "cannot write " << p;
    return p;
  }

 private:
  std::string path_;
};

// A TestDir for a death test in the "threadsafe" style. Its child runs the test again from
// the start and ends without destructors, so a folder of its own would stay behind: the
// parent makes the folder and hands its path on through the environment, the child works in
// it, and only the parent removes it.
class DeathTestDir {
 public:
  DeathTestDir() {
    if (const char* inherited = std::getenv(kVariable)) {
      path_ = inherited;
      return;
    }
    own_.emplace();
    path_ = own_->path();
    ::setenv(kVariable, path_.c_str(), 1);
  }
  ~DeathTestDir() {
    if (own_) ::unsetenv(kVariable);
  }
  DeathTestDir(const DeathTestDir&) = delete;
  DeathTestDir& operator=(const DeathTestDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Sub(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  static constexpr const char* kVariable = "VANTREL_TEST_DEATH_DIR";
  std::optional<TestDir> own_;
  std::string path_;
};

// The whole contents of the file at `path`; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vantrel::testing
