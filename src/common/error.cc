/*
 * Builds Error values and keeps one rule between them: an error made from an aggregate has a text
 * equal to its member texts joined by line feeds. ToError sets up both sides, and WithContext
 * changes both alike.
 */
#include "common/error.h"

#include <cerrno>
#include <cstring>

namespace vantrel {

ErrorKind KindOfErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return ErrorKind::kPermission;
    case ENOENT:
    case ESRCH:
      return ErrorKind::kNotExist;
    default:
      return ErrorKind::kOther;
  }
}

Error Error::FromErrno(int err, std::string_view context) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  std::string text;
  if (!context.empty()) {
    text.append(context);
    text.append(": ");
  }
  text.append(msg);
  Error e(std::move(text), KindOfErrno(err));
  e.errno_ = err;
  return e;
}

Error Error::WithContext(std::string_view context) const {
  Error e(std::string(context) + ": " + text_, kind_);
  e.errno_ = errno_;
  // An aggregate stays one: the context belongs to its first line.
  e.members_ = members_;
  // The same prefix went into text_, so the joined members still equal it: "scan" on members a and
  // b gives "scan: a" and "b".
  if (!e.members_.empty()) e.members_.front().insert(0, std::string(context) + ": ");
  return e;
}

std::string ErrorAggregate::Text() const {
  std::string out;
  for (size_t i = 0; i < errors_.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(errors_[i].text());
  }
  return out;
}

MaybeError ErrorAggregate::ToError() const {
  if (errors_.empty()) return std::nullopt;
  Error e(Text());
  for (const Error& m : errors_) {
    // A nested aggregate's text is its own members joined, so splicing them in keeps the order and
    // the join that Text() produced.
    if (m.members_.empty()) {
      e.members_.push_back(m.text());
    } else {
      e.members_.insert(e.members_.end(), m.members_.begin(), m.members_.end());
    }
  }
  return e;
}

}  // namespace vantrel
