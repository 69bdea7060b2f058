// For the targets that fuzz a reader of files: the input written to a real file, and a System
// that hands the file's bytes out in reads of chosen sizes, as a read of any file may be
// short. Test-only.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "linux/system.h"

namespace vantrel::fuzz {

// The real system, but the i-th read gives at most sizes[i % n] bytes (0: as many as asked).
// One file is read at a time: the count of reads is not shared between threads.
class PieceSystem final : public System {
 public:
  explicit PieceSystem(std::vector<size_t> sizes) : sizes_(std::move(sizes)) {
    if (sizes_.empty()) sizes_.push_back(0);
  }

  // Sizes from the input's front: a count (1 to 4) and then that many bytes, each a size.
  static PieceSystem From(Input& in) {
    std::vector<size_t> sizes(in.Byte() % 4 + 1);
    for (size_t& s : sizes) s = in.Byte();
    return PieceSystem(std::move(sizes));
  }

  uint32_t Getuid() const override { return ::getuid(); }
  uint32_t Geteuid() const override { return ::geteuid(); }
  uint32_t Getegid() const override { return ::getegid(); }
  int32_t Getpid() const override { return ::getpid(); }
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }

  Result<size_t> Read(int fd, char* buf, size_t size) const override {
    const size_t cap = sizes_[reads_++ % sizes_.size()];
    return System::Read(fd, buf, cap == 0 ? size : std::min(size, cap));
  }

 private:
  std::vector<size_t> sizes_;
  mutable size_t reads_ = 0;
};

// A folder of this process's own, made on first use and removed when the process ends.
class ScratchDir {
 public:
  static const std::string& Path() {
    static const ScratchDir dir;
    return dir.path_;
  }

  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

 private:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  std::string path_;
};

// Writes `bytes` to the file `name` in the scratch folder, in place of what it held; its path.
inline std::string WriteScratchFile(std::string_view name, std::string_view bytes) {
  const std::string path = ScratchDir::Path() + "/" + std::string(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
  return path;
}

}  // namespace vantrel::fuzz
