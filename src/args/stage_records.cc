/*
 * Builds the scan's and the report's records from one Args; the selectors stay at their defaults
 * here, and a run with Wait but no Signal keeps its folders while signals stays false.
 */
#include "args/stage_records.h"

namespace vantrel {

bool TellsOfRootLeftOut(const Args& args) {
  return args.List || args.Count || args.Pids || args.Echo || args.RequireMatch;
}

bool OutputsShowRecords(const Args& args) {
  return args.Fmt || args.List || args.Echo || args.Wait;
}

ScanFilter ScanFilterOf(const Args& args) {
  ScanFilter f{args};
  f.keep_folders = args.Signal.has_value() || args.Wait.has_value();
  f.count_root_left_out = TellsOfRootLeftOut(args);
  f.signals = args.Signal.has_value();
  f.whole_records = OutputsShowRecords(args);
  return f;
}

ReportHeader ReportHeaderOf(const Args& args) {
  return ReportHeader{&args, &args, args.Signal, args.Reviewed};
}

}  // namespace vantrel
