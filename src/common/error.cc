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
  return Error(Text());
}

}  // namespace vantrel
