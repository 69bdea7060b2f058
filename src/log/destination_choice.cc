/*
 * Settles on one destination by probing the machine in a fixed order and stopping at the first
 * kind that fits. ChooseDestination asks for a journal, then for the status of the syslog path,
 * then has FirstUsableLogFile try the candidate files, and falls back to the standard streams. A
 * file is tried by really opening it, so probing can leave new folders and an empty log file on
 * disk. Just the path survives the trial; the descriptor is closed before the FileDestination is
 * built.
 */
#include "log/destination_choice.h"

#include <cerrno>

#include "linux/canonical_path.h"
#include "log/journal_destination.h"
#include "log/line_destination.h"
#include "log/syslog_destination.h"

namespace vantrel {
namespace {

bool OpenForAppend(const std::string& path, const System& sys) {
  Result<Fd> fd = OpenLogFile(path, sys);
  return fd.ok() && !fd->Close();
}

// "/var/log/x" gives "/var/log", "/var" gives "/" and a bare name gives ".". Both "/" and "." are
// their own parents, which is what ends the recursion in MakeDirectories.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

MaybeError MakeDirectories(const std::string& dir, mode_t mode, const System& sys) {
  if (Result<FileStatus> st = sys.StatusOfPath(dir)) {
    if (st->kind == FileKind::kDirectory) return std::nullopt;
    return Error::FromErrno(ENOTDIR, "mkdir " + dir);
  }
  const std::string parent = ParentOf(dir);
  if (parent != dir) {
    if (MaybeError err = MakeDirectories(parent, mode, sys)) return err;
  }
  if (MaybeError err = sys.MakeDirectory(dir, mode)) {
    // Someone else may have made it meanwhile; only a directory will do.
    Result<FileStatus> st = sys.StatusOfPath(dir);
    if (st && st->kind == FileKind::kDirectory) return std::nullopt;
    return err->WithContext("mkdir " + dir);
  }
  return std::nullopt;
}

mode_t LogFolderMode(const System& sys) { return sys.Geteuid() == 0 ? 0755 : 0777; }

std::optional<std::string> FirstUsableLogFile(const std::vector<std::string>& candidates,
                                              const AccountDb& accounts, const System& sys) {
  const mode_t folder_mode = LogFolderMode(sys);
  for (const auto& candidate : candidates) {
    Result<std::string> path = CanonicalizePath(candidate, accounts);
    if (!path.ok()) continue;
    // A path that already exists, whatever it is, skips the directory step and is left for the
    // open to judge. MakeDirectories returns an error or nothing, so a true value here means the
    // folder could not be had.
    if (!sys.StatusOfPath(*path) && MakeDirectories(ParentOf(*path), folder_mode, sys)) {
      continue;
    }
    if (OpenForAppend(*path, sys)) return *path;
  }
  return std::nullopt;
}

Result<std::unique_ptr<Destination>> ChooseDestination(bool debug, const HeaderSetting& header,
                                                       const std::vector<std::string>& candidates,
                                                       const AccountDb& accounts,
                                                       const LogPaths& paths,
                                                       const FatalExit& fatal, const System& sys) {
  if (JournalReachable(paths.journal_socket)) {
    return std::unique_ptr<Destination>(
        std::make_unique<JournalDestination>(debug, paths.journal_socket, fatal, sys));
  }
  Result<FileStatus> st = sys.StatusOfPath(paths.dev_log);
  if (st) {
    // A regular file at the syslog path is no error: the choice just moves on to the candidates.
    if (st->kind != FileKind::kRegular) {
      return std::unique_ptr<Destination>(
          std::make_unique<SyslogDestination>(debug, paths.syslog_sockets, fatal, sys));
    }
  } else if (st.error().sys_errno() != ENOENT && st.error().sys_errno() != ENOTDIR) {
    // The path is there (a dangling link counts as absent) but cannot be examined.
    return st.error().WithContext("stat " + paths.dev_log);
  }
  if (auto path = FirstUsableLogFile(candidates, accounts, sys)) {
    return std::unique_ptr<Destination>(
        std::make_unique<FileDestination>(debug, header, std::move(*path), sys));
  }
  return std::unique_ptr<Destination>(std::make_unique<StreamDestination>(debug, header, sys));
}

}  // namespace vantrel
