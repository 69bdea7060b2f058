// The account database over arbitrary passwd and group files.
//
// Input: a UID to look up, then the passwd text and the group text (texts cut as in
// fuzz_input.h). The files are handed over as memory files, read through their
// /proc/self/fd paths like any other path.
//
// Checks, besides never crashing: a lookup gives the first usable line of its ID (at least
// seven fields for passwd, four for group; a name that is not empty and does not begin
// with "+" or "-"; numeric ID fields; the ID field equal to the decimal text of the ID),
// with that line's fields, and gives nothing when there is no such line.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "linux/accounts.h"
#include "support/plain_text.h"

namespace {

using vantrel::testing::AllDigits;
using vantrel::testing::Split;

// A memory file holding `content`, closed on destruction.
class MemFile {
 public:
  explicit MemFile(std::string_view content) : fd_(memfd_create("vantrel-fuzz", MFD_CLOEXEC)) {
    FUZZ_CHECK(fd_ >= 0, "memfd_create");
    size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = write(fd_, content.data() + done, content.size() - done);
      FUZZ_CHECK(n > 0, "write");
      done += static_cast<size_t>(n);
    }
  }
  ~MemFile() { close(fd_); }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// The fields of the first usable line whose ID field reads `id`, the plain way.
std::optional<std::vector<std::string_view>> Reference(std::string_view text, bool passwd,
                                                       std::string_view id) {
  for (std::string_view line : Split(text, '\n')) {
    if (line.empty() || line[0] == '#') continue;
    auto f = Split(line, ':');
    if (f.size() < (passwd ? 7u : 4u)) continue;
    if (f[0].empty() || f[0][0] == '+' || f[0][0] == '-') continue;
    if (!AllDigits(f[2]) || (passwd && !AllDigits(f[3]))) continue;
    if (f[2] == id) return f;
  }
  return std::nullopt;
}

// The value of a field of decimal digits, the plain way: its number, or the largest 32-bit
// value when the number has more than 32 bits.
uint32_t IdValue(std::string_view digits) {
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  digits.remove_prefix(first);
  constexpr std::string_view kMax = "4294967295";
  if (digits.size() > kMax.size() || (digits.size() == kMax.size() && digits > kMax)) {
    return UINT32_MAX;
  }
  return static_cast<uint32_t>(std::stoul(std::string(digits)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantrel::fuzz::Input in(data, size);
  const uint32_t id = in.Byte() < 128 ? in.Byte() : in.Number<uint32_t>();
  const std::string passwd = in.Text();
  const std::string group = in.Text();
  const MemFile pf(passwd), gf(group);

  vantrel::AccountDbOptions o;
  o.passwd_path = pf.path();
  o.group_path = gf.path();
  o.self_uid = 0xFFFFFFFEu;  // nobody in the input, unless the input says so
  const vantrel::AccountDb db(o);

  const std::string key = std::to_string(id);
  const auto user = db.LookupUid(id);
  const auto want_user = Reference(passwd, true, key);
  FUZZ_CHECK(user.has_value() == want_user.has_value(), "uid " + key);
  if (user) {
    const auto& f = *want_user;
    FUZZ_CHECK(
        user->name == f[0] && user->uid == id && user->gid == IdValue(f[3]) && user->home == f[5],
        "account of uid " + key);
    // The name finds an account of that name (the first line of that name).
    const auto by_name = db.LookupName(user->name);
    FUZZ_CHECK(by_name && by_name->name == user->name, user->name);
  }
  const auto grp = db.LookupGid(id);
  const auto want_group = Reference(group, false, key);
  FUZZ_CHECK(grp.has_value() == want_group.has_value(), "gid " + key);
  if (grp) FUZZ_CHECK(grp->name == (*want_group)[0] && grp->gid == id, "group of gid " + key);
  return 0;
}
