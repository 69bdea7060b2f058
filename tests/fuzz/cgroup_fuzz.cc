// Cgroup files: the host's hierarchy (HostCgroupHierarchy), a process's path in it
// (CgroupPath) and the unit of a path (CgroupUnit).
//
// Input: the file.
//
// Checks, besides never crashing: a path is given exactly when the file is as the kernel
// writes it (a plain re-reading of its lines) and has the hierarchy's line, and it is the
// rest of that one line, a view into the file; the host's hierarchy is the one whose path
// the file gives. A unit found in a path (or in the file's text taken as a path) is one
// whole component after nothing but slices, and is found again under one more slice and
// with more components below it; a path without one has none under a slice either.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "select/cgroup.h"
#include "support/plain_text.h"

namespace {

using vantrel::CgroupHierarchy;
using vantrel::testing::AllDigits;
using vantrel::testing::Split;

struct Paths {
  std::optional<std::string_view> unified, systemd;
};

bool IsUnit(std::string_view c) {
  for (std::string_view suffix : {".service", ".scope", ".socket"}) {
    if (c.size() > suffix.size() && c.ends_with(suffix)) return true;
  }
  return false;
}

// The file read line by line: "ID:CONTROLLERS:PATH", IDs falling to 0, controllers only
// where the ID is not 0, paths from "/", one line feed at most at the end. Nothing when any
// line breaks this.
std::optional<Paths> Reference(std::string_view text) {
  Paths paths;
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.empty()) return paths;
  std::optional<uint64_t> previous;
  for (std::string_view line : Split(text, '\n')) {
    const size_t first = line.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view id_text = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (!AllDigits(id_text) || id_text.size() > 10) return std::nullopt;
    const uint64_t id = std::stoull(std::string(id_text));
    if (previous && id >= *previous) return std::nullopt;
    if ((id == 0) != controllers.empty() || !path.starts_with('/')) return std::nullopt;
    previous = id;
    if (id == 0) paths.unified = path;
    for (std::string_view c : Split(controllers, ',')) {
      if (id != 0 && c == "name=systemd") paths.systemd = path;
    }
  }
  return paths;
}

void CheckPath(std::string_view text, std::optional<std::string_view> got,
               std::optional<std::string_view> want, std::string_view what) {
  FUZZ_CHECK(got.has_value() == want.has_value(), what);
  if (!got) return;
  FUZZ_CHECK(*got == *want, what);
  // A view into the file: the rest of one of its lines.
  FUZZ_CHECK(got->data() >= text.data() && got->data() + got->size() <= text.data() + text.size(),
             what);
  const size_t at = static_cast<size_t>(got->data() - text.data());
  const size_t end = at + got->size();
  FUZZ_CHECK(got->find('\n') == std::string_view::npos, what);
  FUZZ_CHECK(end == text.size() || text[end] == '\n', what);
  FUZZ_CHECK(at > 0 && text[at - 1] == ':', what);
}

void CheckUnit(std::string_view path) {
  const std::optional<std::string_view> unit = vantrel::CgroupUnit(path);
  // Views into these texts: they outlive the checks.
  const std::string in_slice = "/extra.slice/" + std::string(path);
  const std::string with_below = std::string(path) + "/app.slice/other.service";
  const std::optional<std::string_view> under_slice = vantrel::CgroupUnit(in_slice);
  FUZZ_CHECK(under_slice.has_value() == unit.has_value(), path);
  if (!unit) return;
  FUZZ_CHECK(*under_slice == *unit, *under_slice);
  FUZZ_CHECK(IsUnit(*unit), *unit);
  FUZZ_CHECK(
      unit->data() >= path.data() && unit->data() + unit->size() <= path.data() + path.size(),
      *unit);
  // A whole component, after nothing but empty components and slices.
  const size_t at = static_cast<size_t>(unit->data() - path.data());
  const size_t end = at + unit->size();
  FUZZ_CHECK(at == 0 || path[at - 1] == '/', *unit);
  FUZZ_CHECK(end == path.size() || path[end] == '/', *unit);
  if (at > 0) {
    for (std::string_view c : Split(path.substr(0, at - 1), '/')) {
      FUZZ_CHECK(c.empty() || c.ends_with(".slice"), c);
    }
  }
  // What lies below the unit is the unit's own: it never names another unit.
  const std::optional<std::string_view> below = vantrel::CgroupUnit(with_below);
  FUZZ_CHECK(below && *below == *unit, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Paths> want = Reference(text);
  const std::optional<std::string_view> unified =
      vantrel::CgroupPath(text, CgroupHierarchy::kUnified);
  const std::optional<std::string_view> systemd =
      vantrel::CgroupPath(text, CgroupHierarchy::kSystemd);
  CheckPath(text, unified, want ? want->unified : std::nullopt, "unified");
  CheckPath(text, systemd, want ? want->systemd : std::nullopt, "systemd");
  const std::optional<CgroupHierarchy> host = vantrel::HostCgroupHierarchy(text);
  if (unified) {
    FUZZ_CHECK(host == CgroupHierarchy::kUnified, "the unified line wins");
  } else if (systemd) {
    FUZZ_CHECK(host == CgroupHierarchy::kSystemd, "the systemd line");
  } else {
    FUZZ_CHECK(!host, "a hierarchy without a path");
  }
  for (std::optional<std::string_view> path : {unified, systemd}) {
    if (path) CheckUnit(*path);
  }
  CheckUnit(text);
  return 0;
}
