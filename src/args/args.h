// Args: everything the program was told, from its command line and environment.
//
// Filled once by the option parser (cli/options.h) and read-only afterwards; every stage
// takes it by const reference. An absent optional means the option was given neither on
// the command line nor in its environment variable, which is not the same as a present
// empty value (an absent PID list is not an empty one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "args/regex_arg.h"
#include "args/sig_arg.h"
#include "common/duration.h"

namespace vantrel {

struct Args {
  bool Version = false;
  bool DetailVersion = false;
  bool DoDebug = false;
  std::optional<std::string> Fmt;  // one of json, cjson, xml, cxml, yml, toml
  std::optional<std::string> OutFile;
  uint32_t OutFileMode = 0;  // the parse stores the default, octal 640
  std::optional<uint64_t> OutUid;
  std::optional<uint64_t> OutGid;
  std::optional<std::vector<int32_t>> ExcludePids;
  std::optional<Duration> MinAge;
  std::optional<Duration> MaxAge;
  std::optional<RegexArg> FilterName;
  std::optional<RegexArg> NoFilterName;
  std::optional<RegexArg> FilterBin;
  std::optional<RegexArg> NoFilterBin;
  std::optional<RegexArg> FilterCmd;
  std::optional<RegexArg> NoFilterCmd;
  std::optional<RegexArg> FilterUsr;
  std::optional<RegexArg> NoFilterUsr;
  bool ForceAllowNonRoot = false;
  bool ForceAllowRoot = false;
  bool IncludeConns = false;
  std::optional<SigArg> Signal;
  // The follow-up options. A run that sets none of them behaves exactly as one without them.
  std::optional<Duration> Wait;         // positive; only with Signal
  std::optional<SigArg> Escalate;       // only with Wait
  std::optional<std::string> Reviewed;  // the path of an earlier report, as given
};

}  // namespace vantrel
