#include "common/path.h"

namespace vantrel {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] is fixed: the root, or leading ".." elements
  if (rooted) {
    out = "/";
    r = 1;
    dotdot = 1;
  }
  auto is_end = [&](size_t i) { return i == n || path[i] == '/'; };
  while (r < n) {
    if (path[r] == '/' || (path[r] == '.' && is_end(r + 1))) {
      ++r;  // an empty element or "."
    } else if (path[r] == '.' && path[r + 1] == '.' && is_end(r + 2)) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        // Nothing left to go up from: a relative path keeps its leading "..".
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
      // Above the root is the root.
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      while (r < n && path[r] != '/') out += path[r++];
    }
  }
  if (out.empty()) return ".";
  return out;
}

}  // namespace vantrel
