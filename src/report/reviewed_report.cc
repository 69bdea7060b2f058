#include "report/reviewed_report.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/quote.h"
#include "linux/canonical_path.h"
#include "linux/open_file.h"
#include "report/reviewed_formats.h"

namespace vantrel {
namespace reviewed {

std::optional<int32_t> PidFromInteger(int64_t value) {
  if (value < 1 || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<int32_t> PidFromText(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return PidFromInteger(value);
}

std::string Shown(std::string_view value) {
  constexpr size_t kMax = 40;
  if (value.size() <= kMax) return QuoteText(value);
  return QuoteText(value.substr(0, kMax)) + "...";
}

std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

Error ValueTooLong(std::string_view format) {
  return Error(std::string(format) + ": a value longer than " +
               std::to_string(kMaxValueBytes >> 20) + " MiB");
}

Error TooManyProcesses(std::string_view format) {
  return Error(std::string(format) + ": more than " + std::to_string(kMaxProcesses) + " processes");
}

Error TooDeep(std::string_view format) {
  return Error(std::string(format) + ": nested deeper than " + std::to_string(kMaxDepth) +
               " levels");
}

// ---- Input ----

namespace {
// What one read of the file asks for.
constexpr size_t kPiece = size_t{64} << 10;
}  // namespace

Input::Input(ReadFn read) : read_(std::move(read)) {}

Input Input::OfText(std::string_view text) {
  return Input([text, at = size_t{0}](char* buf, size_t size) mutable -> Result<size_t> {
    const size_t n = std::min(size, text.size() - at);
    std::copy_n(text.data() + at, n, buf);
    at += n;
    return n;
  });
}

bool Input::Fill() {
  if (eof_ || failure_) return false;
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  const size_t have = buf_.size();
  buf_.resize(have + kPiece);
  Result<size_t> n = read_(buf_.data() + have, kPiece);
  if (!n) {
    buf_.resize(have);
    failure_ = std::move(n).error();
    return false;
  }
  buf_.resize(have + *n);
  if (*n == 0) {
    eof_ = true;
    return false;
  }
  sha_.Update(std::string_view(buf_).substr(have));
  return true;
}

size_t Input::Allowed(size_t size) {
  constexpr size_t kLimit = kMaxValueBytes + kMaxGapBytes;
  const size_t allowed = std::min(size, kLimit - since_value_);
  if (allowed == 0 && size > 0) too_long_ = true;
  return allowed;
}

size_t Input::Read(char* buf, size_t size) {
  // As much as asked for: a parser that is fed whole pieces goes over each byte fewer times.
  size_t done = 0;
  while (done < size && !too_long_) {
    if (pos_ == buf_.size() && !Fill()) break;
    const size_t n = Allowed(std::min(size - done, buf_.size() - pos_));
    if (n == 0) break;
    std::copy_n(buf_.data() + pos_, n, buf + done);
    pos_ += n;
    since_value_ += n;
    done += n;
  }
  return done;
}

int Input::Get() {
  if (pos_ < buf_.size() && since_value_ < kMaxValueBytes + kMaxGapBytes) {
    ++since_value_;
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  char c = 0;
  return Read(&c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
}

void Input::Unget() {
  // The byte Get gave is still in the buffer: a refill happens only before a byte is taken.
  --pos_;
  --since_value_;
}

bool Input::AtEnd() { return pos_ == buf_.size() && !Fill(); }

Result<int> Input::FirstSignificant() {
  // Offsets from pos_: a refill moves what is left to the buffer's start.
  size_t i = 0;
  auto more = [&] {
    if (pos_ + i < buf_.size()) return true;
    if (i > kMaxValueBytes) return false;
    return Fill();
  };
  // A byte order mark first: read up to its length before deciding.
  while (buf_.size() - pos_ < 3 && Fill()) {
  }
  if (buf_.compare(pos_, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (more()) {
    const char c = buf_[pos_ + i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '#') {  // a comment line, to its end
      while (more() && buf_[pos_ + i] != '\n') ++i;
    } else {
      return static_cast<unsigned char>(c);
    }
  }
  if (failure_) return *failure_;
  if (!eof_) {
    return Error("no Vantrel report: more than " + std::to_string(kMaxValueBytes >> 20) +
                 " MiB of blanks and comments before the document");
  }
  return -1;
}

std::string Input::Sha256Hex() {
  Sha256 copy = sha_;
  return Sha256::Hex(copy.Final());
}

}  // namespace reviewed

namespace {

// How every error of the read begins; a report that is not trusted is named in a message
// of its own, without quotes, and no other begins so before the quoted path is added.
constexpr std::string_view kReportWord = "reviewed report ";

// Whom root trusts with the report besides itself.
struct ReviewTrust {
  const AccountDb& accounts;
  std::optional<uint32_t> sudo_uid;
};

// Opens the report for reading, by the same policy as every other file of the program:
// root follows only the links that the safe walk allows, and opens only a file it can
// trust, since the report decides what may be signalled. Without blocking, so that a FIFO
// put in the file's place cannot hold the run, and only a plain file.
Result<Fd> OpenReport(const System& sys, const std::string& path, const ReviewTrust& trust) {
  OpenPolicy policy;
  policy.regular_only = true;
  PathTrust path_trust;
  path_trust.uid = trust.sudo_uid.value_or(0);
  path_trust.private_group = [&trust](uint32_t uid, uint32_t gid) {
    return trust.accounts.IsPrivateGroup(uid, gid);
  };
  path_trust.subject = "reviewed report";  // kReportWord, without the blank
  path_trust.advice = "as root, review from a file that only root, or you through sudo, can change";
  policy.trust = &path_trust;
  Result<Fd> fd = OpenFile(sys, path, policy);
  if (fd) return std::move(*fd);
  const Error& err = fd.error();
  if (err.text().starts_with(kReportWord)) return err;  // says all itself
  // The text without the "<operation> <path>" that the caller's message carries: "open:
  // No such file or directory", "refused to follow the link ...", "not a regular file".
  const size_t cut = err.text().find(" " + path + ": ");
  if (cut == std::string::npos) return err;
  if (err.sys_errno() != 0) return Error::FromErrno(err.sys_errno(), err.text().substr(0, cut));
  return Error(err.text().substr(cut + path.size() + 3), err.kind());
}

// Runs a reader, and turns anything it lets escape (an allocation that failed, above all)
// into an error of its format.
Result<reviewed::Entries> Guarded(std::string_view format,
                                  Result<reviewed::Entries> (*read)(reviewed::Input&),
                                  reviewed::Input& in) {
  try {
    return read(in);
  } catch (const std::exception& e) {
    return Error(std::string(format) + ": " + e.what());
  } catch (...) {
    return Error(std::string(format) + ": unreadable");
  }
}

Result<ReviewedReport> Parse(reviewed::Input& in) {
  struct Reader {
    char first;
    std::string_view format;
    Result<reviewed::Entries> (*read)(reviewed::Input&);
  };
  static constexpr Reader kReaders[] = {
      {'{', "JSON", reviewed::ReadJson},
      {'<', "XML", reviewed::ReadXml},
      {'[', "TOML", reviewed::ReadToml},
  };
  Result<int> first = in.FirstSignificant();
  if (!first) return std::move(first).error();
  if (*first < 0) return Error("no Vantrel report: the file holds nothing");
  const char c = static_cast<char>(*first);
  Reader reader{c, "YAML", reviewed::ReadYaml};
  for (const Reader& r : kReaders) {
    if (r.first == c) reader = r;
  }
  Result<reviewed::Entries> entries = Guarded(reader.format, reader.read, in);
  // The input's own stop explains whatever the parser made of the end it met.
  if (in.failure()) return *in.failure();
  if (in.TooLong()) return reviewed::ValueTooLong(reader.format);
  if (!entries) return std::move(entries).error();
  // The digest must stand for the whole file, not for the part a parser needed.
  if (!in.AtEnd()) return Error(std::string(reader.format) + ": more after the report");
  if (in.failure()) return *in.failure();
  return ReviewedReport{"", reader.format, ReviewedProcs(std::move(*entries)), in.Sha256Hex()};
}

// Reads the report once, in pieces as the parser asks for them, so that memory depends on
// the report's structure and not on its size; what is read is what the digest covers.
// Opened without blocking, so that a FIFO put in the file's place cannot hold the run, and
// refused unless it is a plain file.
Result<ReviewedReport> ReadBounded(const System& sys, const std::string& path,
                                   const ReviewTrust& trust) {
  Result<Fd> opened = OpenReport(sys, path, trust);
  if (!opened) return std::move(opened).error();
  const int fd = opened->get();
  Result<FileStatus> st = sys.StatusOfFd(fd);
  if (!st) return st.error().WithContext("stat");
  if (st->kind != FileKind::kRegular) return Error("not a regular file");
  reviewed::Input in([fd, &sys](char* buf, size_t size) -> Result<size_t> {
    Result<size_t> n = sys.Read(fd, buf, size);
    if (!n) return n.error().WithContext("read");
    return *n;
  });
  Result<ReviewedReport> report = Parse(in);
  if (report) report->owner_uid = st->uid;
  return report;
}

}  // namespace

Result<ReviewedReport> ParseReviewedReport(std::string_view text) {
  reviewed::Input in = reviewed::Input::OfText(text);
  return Parse(in);
}

Result<ReviewedReport> ReadReviewedReport(std::string_view path, const AccountDb& accounts,
                                          const System& sys, std::optional<uint32_t> sudo_uid) {
  auto fail = [&](std::string_view where, const Error& e) {
    // A report that root must not trust is named in a message of its own.
    if (e.text().starts_with(kReportWord)) return e;
    return Error(std::string(kReportWord) + QuoteText(where) + ": " + e.text(), e.kind());
  };
  Result<std::string> canonical = CanonicalizePath(path, accounts);
  if (!canonical) return fail(path, canonical.error());
  Result<ReviewedReport> report = ReadBounded(sys, *canonical, ReviewTrust{accounts, sudo_uid});
  if (!report) return fail(*canonical, report.error());
  report->path = std::move(*canonical);
  return report;
}

}  // namespace vantrel
