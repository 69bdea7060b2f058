// What each stage reads of the run's settings: the scan a filter record, the report a
// header record, both taken from Args once, by the driver, after the parse.
//
// The fields keep the names they have in Args; a stage that takes one of these records
// cannot come to depend on an option it has no business with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "args/args.h"

namespace vantrel {

// The criteria a process is selected by: what the scan applies, and what the report's
// filter section shows of them.
struct Selection {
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
};

// What the scan takes.
struct ScanFilter : Selection {
  // A run that signals reads the records through process folders that it keeps open for
  // the signal, so that the signal reaches the very process that was read.
  bool keep_folders = false;
};

// What the report writes besides the records: its filter section.
struct ReportHeader : Selection {
  std::optional<SigArg> Signal;
  std::optional<std::string> Reviewed;  // written only when given
};

ScanFilter ScanFilterOf(const Args& args);
ReportHeader ReportHeaderOf(const Args& args);

}  // namespace vantrel
