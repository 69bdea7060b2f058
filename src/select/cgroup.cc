/*
 * Turns the text of a cgroup file into paths, and a path into a systemd unit name. One strict
 * parser reads the whole text and gives the paths of both hierarchies or nothing; the choice of
 * hierarchy and the path lookup both go through it, so one malformed line discards the file for
 * either. The hierarchy found from one file is an argument to the lookup in another, and the path
 * that gives is what the unit search takes. Paths and units come back as views, so the text must
 * outlive them.
 */
#include "select/cgroup.h"

#include <cstdint>

#include "common/quote.h"

namespace vantrel {
namespace {

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The suffix alone is no unit name: ".service" fails the strict size test, while "a.service"
// passes.
bool IsUnitName(std::string_view name) {
  for (std::string_view suffix : {".service", ".scope", ".socket"}) {
    if (name.size() > suffix.size() && EndsWith(name, suffix)) return true;
  }
  return false;
}

bool ListsSystemd(std::string_view controllers) {
  while (true) {
    size_t comma = controllers.find(',');
    // Whole entries are compared, so "name=systemd2" does not match. On the last entry comma is
    // npos and substr takes all that remains.
    if (controllers.substr(0, comma) == "name=systemd") return true;
    if (comma == std::string_view::npos) return false;
    controllers.remove_prefix(comma + 1);
  }
}

// A hierarchy ID: decimal digits, small enough for the kernel's int.
std::optional<int64_t> ReadId(std::string_view s) {
  // At most ten digits keep the sum at 9999999999 or below, well inside int64_t, so the loop
  // cannot overflow.
  if (s.empty() || s.size() > 10) return std::nullopt;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

struct CgroupPaths {
  std::optional<std::string_view> unified, systemd;
};

// Both paths of a file as the kernel writes it, or nothing at all (see CgroupPath).
std::optional<CgroupPaths> ReadCgroupFile(std::string_view text) {
  CgroupPaths paths;
  std::optional<int64_t> previous_id;
  // One line feed ends the file; an empty line anywhere else is no line of the kernel's.
  if (EndsWith(text, "\n")) text.remove_suffix(1);
  // Empty text, or a lone line feed, is a readable file with neither path set, not a failure.
  if (text.empty()) return paths;
  while (true) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The path may hold colons of its own: only the first two separate fields.
    size_t first = line.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::optional<int64_t> id = ReadId(line.substr(0, first));
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string_view path = line.substr(second + 1);
    // IDs must strictly fall: 12, 11, 1, 0 passes, while a second 0 after 0 fails because equal
    // counts as out of order.
    if (!id || (previous_id && *id >= *previous_id)) return std::nullopt;
    if ((*id == 0) != controllers.empty()) return std::nullopt;
    if (path.empty() || path[0] != '/') return std::nullopt;
    previous_id = id;
    if (*id == 0) {
      paths.unified = path;
    } else if (ListsSystemd(controllers)) {
      paths.systemd = path;
    }
    if (end == std::string_view::npos) return paths;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<CgroupHierarchy> HostCgroupHierarchy(std::string_view own_cgroup_file) {
  std::optional<CgroupPaths> paths = ReadCgroupFile(own_cgroup_file);
  if (!paths) return std::nullopt;
  if (paths->unified) return CgroupHierarchy::kUnified;
  if (paths->systemd) return CgroupHierarchy::kSystemd;
  return std::nullopt;
}

std::optional<std::string_view> CgroupPath(std::string_view cgroup_file,
                                           CgroupHierarchy hierarchy) {
  std::optional<CgroupPaths> paths = ReadCgroupFile(cgroup_file);
  if (!paths) return std::nullopt;
  return hierarchy == CgroupHierarchy::kUnified ? paths->unified : paths->systemd;
}

std::optional<std::string_view> CgroupUnit(std::string_view path) {
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view component = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (component.empty() || EndsWith(component, ".slice")) continue;
    if (IsUnitName(component)) return component;
    // The first component that is neither empty nor a slice decides:
    // "/system.slice/mygroup/nginx.service" stops at mygroup with no unit.
    return std::nullopt;
  }
  return std::nullopt;
}

Result<std::string> ParseUnitName(std::string_view text) {
  if (text.empty() || text.find('/') != std::string_view::npos) {
    return Error("unit: parsing " + QuoteText(text) +
                 ": expected a unit name such as nginx.service, session-3.scope or nginx "
                 "(a name without .service, .scope or .socket means .service)");
  }
  if (IsUnitName(text)) return std::string(text);
  return std::string(text) + ".service";
}

}  // namespace vantrel
