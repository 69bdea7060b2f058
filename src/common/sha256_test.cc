#include "common/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

TEST(Sha256, StandardVectors) {
  const struct {
    std::string text;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      // Lengths around the block's end, where the padding needs a second block.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sha256::HexOf(c.text), c.hex) << c.text.size() << " bytes";
  }
}

// One million 'a' fed in uneven pieces: pieces that straddle blocks, and empty ones, hash
// as the whole text does.
TEST(Sha256, PiecesHashAsTheWhole) {
  const std::string million(1'000'000, 'a');
  Sha256 h;
  size_t at = 0;
  for (size_t step = 0; at < million.size(); ++step) {
    const size_t n = std::min(million.size() - at, (step * 37) % 1000);
    h.Update(std::string_view(million).substr(at, n));
    at += n;
  }
  EXPECT_EQ(Sha256::Hex(h.Final()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace vantrel
