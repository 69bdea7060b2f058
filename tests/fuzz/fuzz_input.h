// Turns a fuzzer's bytes into values: numbers and choices from the front, texts from the
// rest. Test-only; shared by the fuzz targets so that they need no compiler-specific header
// and build with g++ as well (the corpus replay).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return rest_.empty(); }
  std::string_view rest() const { return rest_; }

  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  template <class T>
  T Number() {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | static_cast<T>(Byte()));
    return v;
  }

  bool Bool() { return (Byte() & 1) != 0; }

  // A text that ends at the next byte 0xFF (or at the end): 0xFF never occurs in UTF-8, so
  // a text can carry any other byte, NUL and invalid sequences included.
  std::string Text() {
    const size_t end = rest_.find('\xFF');
    std::string t(rest_.substr(0, end));
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return t;
  }

 private:
  std::string_view rest_;
};

}  // namespace vantrel::fuzz
