#include "linux/file_head.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "linux/fd.h"
#include "linux/open_file.h"

namespace vantrel {

Result<FileHead> ReadFileHead(const System& sys, const std::string& path, size_t limit,
                              const PathTrust* trust) {
  OpenPolicy policy;
  policy.regular_only = true;
  policy.trust = trust;
  Result<Fd> opened = OpenFile(sys, path, policy);
  if (!opened) return std::move(opened).error();
  // The owner of what was opened, not of whatever the path names by now.
  Result<struct stat> st = sys.Stat(opened->get());
  if (!st) return st.error().WithContext("stat " + path);
  FileHead head;
  head.owner = st->st_uid;
  // One byte beyond the limit tells a first line that is longer from one that just fits.
  char buf[512];
  while (head.text.size() <= limit && head.text.find('\n') == std::string::npos) {
    const size_t want = std::min(sizeof buf, limit + 1 - head.text.size());
    Result<size_t> n = sys.Read(opened->get(), buf, want);
    if (!n) return n.error().WithContext("read " + path);
    if (*n == 0) break;
    head.text.append(buf, *n);
  }
  const size_t line_feed = head.text.find('\n');
  if (line_feed != std::string::npos && line_feed < limit) {
    head.text.resize(line_feed + 1);
  } else if (head.text.size() > limit) {
    head.text.resize(limit);
    head.cut = true;
  }
  return head;
}

}  // namespace vantrel
