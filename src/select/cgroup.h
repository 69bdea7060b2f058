// Control groups: a process's cgroup path from the text of its cgroup file, the systemd
// unit that path belongs to, and a unit named on the command line.
//
// A cgroup file holds one line per hierarchy, "ID:CONTROLLERS:PATH". The path of a process
// is the unified hierarchy's (the line "0::PATH"); on a host without it, the path in the
// systemd hierarchy (the line whose controller list names "name=systemd"). Which of the two
// a host has is a property of the host, read once from the program's own cgroup file, not
// from each process's: the file does not escape line feeds, and a cgroup's name (which the
// owner of a delegated subtree chooses) may hold one, followed by a made-up line.
// Paths are taken as the file gives them: inside a cgroup namespace they start at that
// namespace's root.
//
// Pure functions; any number may run at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantrel {

enum class CgroupHierarchy {
  kUnified,  // the "0::" line
  kSystemd,  // the "name=systemd" line, on hosts without the unified hierarchy
};

// The hierarchy that names processes' cgroups on this host, from the program's own cgroup
// file: the unified one when the file has its line, otherwise the systemd one when it has
// that, otherwise nothing (no process has a cgroup path then).
std::optional<CgroupHierarchy> HostCgroupHierarchy(std::string_view own_cgroup_file);

// The process's path in `hierarchy`, a view into `cgroup_file`, or nothing when the file
// has no such line or is not as the kernel writes it. The kernel writes each hierarchy once,
// by descending ID, ending with ID 0 (the unified one, without controllers), and every path
// starts with "/"; a file that breaks any of this holds a name with a line feed, and none
// of its lines can be trusted.
std::optional<std::string_view> CgroupPath(std::string_view cgroup_file, CgroupHierarchy hierarchy);

// The systemd unit of a cgroup path: after the slices at its start ("-.slice",
// "system.slice", "user-1000.slice", ...), the first component, when it ends in ".service",
// ".scope" or ".socket". Nothing for a path with no such component there ("/",
// "/system.slice"); "/init.scope/x" gives "init.scope". Components below a unit are never
// a unit of their own: they belong to whoever the unit hands its subtree to (a user's
// service manager, a container), who may name them at will, so that
// "/user.slice/user-1000.slice/user@1000.service/app.slice/nginx.service" is a process of
// user@1000.service, not of the host's nginx.service.
std::optional<std::string_view> CgroupUnit(std::string_view path);

// A unit name from the command line: kept when it ends in ".service", ".scope" or
// ".socket", otherwise ".service" is appended ("nginx" is "nginx.service"). Empty text,
// or a text with a "/" (which no path component holds), fails.
Result<std::string> ParseUnitName(std::string_view text);

}  // namespace vantrel
