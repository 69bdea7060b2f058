// Build identity: which build this program is.
//
// Ten strings fixed when the program is built (the release tag, the commit, how far the tree
// was from the tag, whether it had uncommitted changes, when, where and by whom it was
// built, and the source-control system) become one `BuildInfo` record. The record carries a
// short version text that is a semantic version wherever the strings allow, and renders the
// detailed version text (`Detail`) and its closing build lines (`Meta`).
//
// This module depends on nothing else of the program. `Version` never fails to produce a
// record; its error (a plain text) reports a build string that could not be read, and only
// when the short text is no semantic version (see `VersionFrom`).
//
// Thread-safety: a record is immutable once built and may be read from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The keys of the build strings, in the order of the record's fields they feed.
inline constexpr std::array<std::string_view, 10> kBuildStringKeys = {
    "sourceControl", "tag",  "hash", "shortHash", "postTagCommits",
    "dirty",         "time", "user", "sudoUser",  "host"};

// Whole seconds in UTC. The zero time, January 1 of year 1 at midnight, stands for "no
// readable build time"; a nanosecond clock cannot reach that far back.
using BuildTimePoint = std::chrono::sys_seconds;
inline constexpr BuildTimePoint kZeroBuildTime{std::chrono::seconds(-62'135'596'800)};

// "2024-03-05 14:07:09 +0000 UTC".
std::string BuildTimeText(BuildTimePoint t);

class BuildInfo;

struct VersionResult {
  std::shared_ptr<const BuildInfo> info;  // always set
  std::optional<std::string> error;
};

// The record of the strings compiled into this build.
VersionResult Version();

// The record of the strings in `raw`, under the keys of kBuildStringKeys; a missing key
// reads as an empty string and other keys are ignored.
//
// A non-blank post-tag count or build time is read as a signed decimal integer, exactly as
// written (surrounding blanks make it fail); a failed reading leaves its field at zero. The
// error returned is that of the later of the two readings that ran, where a successful
// build-time reading clears the count's; and there is none when the short text is a
// semantic version.
VersionResult VersionFrom(const std::map<std::string, std::string>& raw);

// The build-identity record. Fields that the build strings feed directly, then the version
// numbers of the short text.
class BuildInfo {
 public:
  std::string TagVersion;  // release tag; empty when the build has none
  uint64_t PostTagCommits = 0;
  std::string CommitHash;
  std::string CommitId;  // abbreviated commit hash
  std::string BuildUser;
  std::string RealBuildUser;  // the user behind sudo at build time
  BuildTimePoint BuildTime = kZeroBuildTime;
  std::string BuildHost;
  bool Dirty = false;
  std::string SourceControl;
  // The version numbers of the short text; all 0 when it is no semantic version.
  uint64_t Major = 0;
  uint64_t Minor = 0;
  uint64_t Patch = 0;
  std::string Pre;    // pre-release part of the short text, without its "-"
  std::string Build;  // build part of the short text, without its "+"

  bool IsDefined() const { return isDefined; }
  // The ten build strings under their keys.
  const std::map<std::string, std::string>& Raw() const { return raw; }

  // The short version text, e.g. "v0.1.3-abc1234+2.dirty".
  const std::string& Short() const { return short_; }
  // The detailed multi-line version text, ending in a newline.
  std::string Detail() const;
  // The build lines that close the detailed text (user, time, host), ending in a newline.
  std::string Meta() const;

 private:
  friend VersionResult VersionFrom(const std::map<std::string, std::string>& raw);

  bool isDefined = false;
  std::map<std::string, std::string> raw;
  std::string short_;  // "short" is taken by the language
};

}  // namespace vantrel
