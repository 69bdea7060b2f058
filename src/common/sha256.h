// Sha256: the SHA-256 digest of a byte stream fed in pieces of any size.
//
// Used where the program must say exactly which bytes it acted on (the reviewed report's
// audit line), so it hashes what was read, as it is read, without keeping it.
//
// Thread-safety: an object is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  Sha256();

  void Update(std::string_view bytes);
  // The digest of everything fed so far. The object is spent afterwards: feed it no more.
  Digest Final();

  // Lower-case hexadecimal, 64 characters.
  static std::string Hex(const Digest& digest);
  // The digest of `bytes` as Hex gives it.
  static std::string HexOf(std::string_view bytes);

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pending_size_ = 0;
  uint64_t total_bytes_ = 0;
};

}  // namespace vantrel
