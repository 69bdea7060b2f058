// Errors as values.
//
// Every fallible operation returns an `Error` (or a `Result<T>`) instead of throwing. An
// error carries a kind, the system error number it came from (0 when none) and its text,
// composed where the failure happened. `ErrorAggregate` collects several errors; its text
// is the members' texts joined by a line feed.
//
// Thread-safety: plain values; an aggregate is not synchronised.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

enum class ErrorKind {
  kOther,
  kPermission,  // EACCES or EPERM
  kNotExist,    // ENOENT, or ESRCH: the process ended while it was being read or signalled
};

// The one place where a system error number becomes a kind.
ErrorKind KindOfErrno(int err);

class Error {
 public:
  // An error of kind `kind` with text `text` and no system error number.
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kOther)
      : kind_(kind), text_(std::move(text)) {}

  // An error from system error number `err`: "<context>: <strerror(err)>", or only the
  // system's text when `context` is empty. Its kind follows `KindOfErrno`.
  static Error FromErrno(int err, std::string_view context = {});

  // The same error with "<context>: " put before its text.
  Error WithContext(std::string_view context) const;

  ErrorKind kind() const { return kind_; }
  int sys_errno() const { return errno_; }
  const std::string& text() const { return text_; }

  bool IsPermission() const { return kind_ == ErrorKind::kPermission; }
  bool IsNotExist() const { return kind_ == ErrorKind::kNotExist; }

  // For an error made from an aggregate: the members' texts, nested aggregates flattened,
  // that `text()` joins with "\n". Empty for any other error. Whoever shows an error on a
  // terminal or in a log line escapes each member and keeps the line feeds between them.
  const std::vector<std::string>& member_texts() const { return members_; }

 private:
  friend class ErrorAggregate;

  ErrorKind kind_;
  int errno_ = 0;
  std::string text_;
  std::vector<std::string> members_;
};

// An operation that can fail but yields nothing else.
using MaybeError = std::optional<Error>;

// An ordered list of errors. Its text is the members' texts joined by "\n".
class ErrorAggregate {
 public:
  void Add(Error e) { errors_.push_back(std::move(e)); }
  bool empty() const { return errors_.empty(); }
  size_t size() const { return errors_.size(); }
  const std::vector<Error>& errors() const { return errors_; }
  std::string Text() const;
  // The aggregate as one error (kind other), or nothing when it is empty.
  MaybeError ToError() const;

 private:
  std::vector<Error> errors_;
};

}  // namespace vantrel
