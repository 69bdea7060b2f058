#include "args/stage_records.h"

namespace vantrel {
namespace {

Selection SelectionOf(const Args& a) {
  Selection s;
  s.ExcludePids = a.ExcludePids;
  s.MinAge = a.MinAge;
  s.MaxAge = a.MaxAge;
  s.FilterName = a.FilterName;
  s.NoFilterName = a.NoFilterName;
  s.FilterBin = a.FilterBin;
  s.NoFilterBin = a.NoFilterBin;
  s.FilterCmd = a.FilterCmd;
  s.NoFilterCmd = a.NoFilterCmd;
  s.FilterUsr = a.FilterUsr;
  s.NoFilterUsr = a.NoFilterUsr;
  s.ForceAllowNonRoot = a.ForceAllowNonRoot;
  s.ForceAllowRoot = a.ForceAllowRoot;
  s.IncludeConns = a.IncludeConns;
  return s;
}

}  // namespace

bool TellsOfRootLeftOut(const Args& args) {
  return args.List || args.Count || args.Pids || args.Echo || args.RequireMatch;
}

bool OutputsShowRecords(const Args& args) {
  return args.Fmt || args.List || args.Echo || args.Wait;
}

ScanFilter ScanFilterOf(const Args& args) {
  ScanFilter f{SelectionOf(args)};
  f.keep_folders = args.Signal.has_value() || args.Wait.has_value();
  f.count_root_left_out = TellsOfRootLeftOut(args);
  f.signals = args.Signal.has_value();
  f.whole_records = OutputsShowRecords(args);
  return f;
}

ReportHeader ReportHeaderOf(const Args& args) {
  ReportHeader h{SelectionOf(args)};
  h.Signal = args.Signal;
  h.Reviewed = args.Reviewed;
  h.Parent = args.Parent;
  h.Tree = args.Tree;
  h.Pgroup = args.Pgroup;
  h.Session = args.Session;
  h.Terminal = args.Terminal;
  h.Uid = args.Uid;
  h.Ruid = args.Ruid;
  h.Gid = args.Gid;
  h.State = args.State;
  h.Cgroup = args.Cgroup;
  h.Unit = args.Unit;
  h.Ns = args.Ns;
  h.NsFile = args.NsFile;
  h.NsList = args.NsList;
  h.Newest = args.Newest;
  h.Oldest = args.Oldest;
  h.Pidfile = args.Pidfile;
  return h;
}

}  // namespace vantrel
