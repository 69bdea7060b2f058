/*
 * Checks both directions of the naming: device numbers to names, typed spellings to names, texts
 * that must fail, and a sweep that hands the names TerminalName writes to ParseTerminal and
 * expects them back unchanged. Many of the values sit on either side of a limit, such as minors 63
 * and 64 or majors 143 and 144, where a wrong comparison would show.
 */
#include "select/terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

TEST(TerminalName, FromTheStatDeviceNumber) {
  const struct {
    // As an example, 35077 is 0x8905: major 0x89 = 137 and minor 5, so N = (137 - 136) x 256 + 5 =
    // 261.
    uint32_t tty_nr;
    std::string name;
  } cases[] = {
      {34816, "pts/0"},                           // 136:0
      {34819, "pts/3"},    {1083436, "pts/300"},  // 136:300, the minor's upper bits above the major
      {35077, "pts/261"},                         // 137:5, the second block of 256
      {36863, "pts/2047"},                        // 143:255, the last major of the block
      {34561, "135:1"},                           // just below the block
      {36864, "144:0"},                           // just above it
      {1025, "tty1"},      {1024, "tty0"},
      {1087, "tty63"},     {1088, "ttyS0"},               // 4:64
      {1089, "ttyS1"},     {1049644, "ttyS236"},          // 4:300
      {1281, "5:1"},                                      // the console device
      {1, "0:1"},          {0xffffffff, "4095:1048575"},  // -1 as the kernel would write it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> name = TerminalName(c.tty_nr);
    // An assertion that ends the test, because the next line dereferences the optional.
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, c.name);
  }
  EXPECT_FALSE(TerminalName(0).has_value()) << "0 is no controlling terminal";
}

TEST(ParseTerminal, EveryAcceptedSpellingGivesTheListedName) {
  const struct {
    // `name` is the one spelling that comes out, whatever went in. The largest pts number is (143
    // - 136) x 256 + 1048575 = 1050367, and the largest ttyS number is 1048575 - 64 = 1048511.
    std::string text, name;
  } cases[] = {
      {"pts/3", "pts/3"},
      {"/dev/pts/3", "pts/3"},
      {"136:3", "pts/3"},
      {"137:5", "pts/261"},
      {"136:300", "pts/300"},
      {"pts/03", "pts/3"},
      {"pts/1050367", "pts/1050367"},  // 143 with the largest minor
      {"tty2", "tty2"},
      {"/dev/tty2", "tty2"},
      {"tty02", "tty2"},
      {"tty63", "tty63"},
      {"4:1", "tty1"},
      {"ttyS0", "ttyS0"},
      {"/dev/ttyS0", "ttyS0"},
      {"4:64", "ttyS0"},
      {"ttyS1048511", "ttyS1048511"},
      {"5:1", "5:1"},
      {"0:1", "0:1"},
      {"4095:1048575", "4095:1048575"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> r = ParseTerminal(c.text);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, c.name);
  }
}

TEST(ParseTerminal, NamesNoDeviceCanHaveFail) {
  // The numbers 1050368 and 1048512 are one past their limits, and the twenty nines exceed 64
  // bits, so they would wrap if the range were checked only at the end. "/dev/136:3" fails because
  // a pair is taken only without the prefix. The last text is given its length, since the
  // constructor would otherwise stop at the NUL and build a valid "tty1".
  const std::vector<std::string> texts = {"",
                                          "pts/",
                                          "pts/-1",
                                          "pts/+1",
                                          "pts/1050368",
                                          "pts/99999999999999999999",
                                          "tty",
                                          "tty64",  // minor 64 is ttyS0
                                          "ttyS",
                                          "ttyS1048512",
                                          "ttyS-1",
                                          "0:0",
                                          "4096:0",
                                          "0:1048576",
                                          "136:",
                                          ":3",
                                          ":",
                                          "136:3:1",
                                          "/dev/136:3",
                                          "dev/pts/3",
                                          "/dev//pts/3",
                                          "console",
                                          "/dev/console",
                                          "pts/3 ",
                                          " tty1",
                                          "PTS/3",
                                          "TTY1",
                                          "pts/3\n",
                                          std::string("tty1\0", 5)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Result<std::string> r = ParseTerminal(text);
    // The streamed `*r` is evaluated only when the expectation fails, which is when there is a
    // value to show.
    EXPECT_FALSE(r.ok()) << *r;
  }
  // The escape byte must come out as the four characters \x1b, so that printing the error does not
  // clear the user's screen.
  Result<std::string> r = ParseTerminal("tty\x1b[2J");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "terminal: parsing \"tty\\x1b[2J\": expected pts/N, ttyN (N below 64), ttySN, one of "
            "them after /dev/, or MAJOR:MINOR");
}

// A parsed name must compare equal to the name of the device it stands for, or the
// selector would silently match nothing.
TEST(ParseTerminal, ReadsBackEveryNameTerminalNameWrites) {
  // Going to 300 passes through major 4 and the pts block, and beyond 255, where the major needs
  // more than 8 bits.
  for (uint32_t major = 0; major <= 300; ++major) {
    // 63 and 64 lie on either side of the tty and ttyS split, 255 and 256 on either side of the
    // point where the minor spills into the upper bits.
    for (uint32_t minor : {0U, 1U, 63U, 64U, 255U, 256U, 4097U, 1048575U}) {
      // The same packing as DeviceNumber, which has internal linkage in terminal.cc and cannot be
      // called from here.
      const uint32_t n = (minor & 0xff) | (major << 8) | ((minor & ~0xffU) << 12);
      std::optional<std::string> name = TerminalName(n);
      // Only 0:0 packs to 0 and has no name.
      if (!name) continue;
      SCOPED_TRACE(*name);
      Result<std::string> r = ParseTerminal(*name);
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(*r, *name);
    }
  }
}

}  // namespace
}  // namespace vantrel
