// The report's sample run, shared by the report and output tests: as root with
// -n '^exampled$' -s TERM --conns, one process (PID 4242, UID and GID 1000, groups 27 and
// 1000, listening on TCP port 8080, started 2024-03-05T13:07:09Z).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "args/args.h"
#include "report/report.h"
#include "survey/proc_info.h"

namespace vantrel::testing {

inline std::chrono::system_clock::time_point SampleStart() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1709644029));
}

inline RegexArg SampleRegex(std::string_view text) {
  RegexArg re;
  if (auto err = re.UnmarshalFlag(text)) {  // a fault of the test itself
    std::fprintf(stderr, "sample expression does not compile: %s\n", err->text().c_str());
    std::abort();
  }
  return re;
}

inline Args SampleArgs() {
  Args a;
  a.Fmt = "json";
  a.OutFileMode = 0640;
  a.FilterName = SampleRegex("^exampled$");
  a.IncludeConns = true;
  a.Signal = SigArg{15};
  return a;
}

inline std::shared_ptr<ProcConn> SampleConn() {
  auto c = std::make_shared<ProcConn>();
  c->Local = "0.0.0.0";
  c->LocalPort = 8080;
  c->Remote = "0.0.0.0";
  c->RemotePort = 0;
  c->ConnectionType = "STREAM";
  c->Status = "LISTEN";
  return c;
}

inline std::shared_ptr<ProcInfo> SampleProcess() {
  auto p = std::make_shared<ProcInfo>();
  p->Cmd = "exampled --listen 8080";
  p->Name = "exampled";
  p->Bin = "/usr/sbin/exampled";
  p->PID = 4242;
  p->Start = SampleStart();
  p->UIDs = ProcUIDs{{1000}, {1000}, {1000}, {1000}};
  p->GIDs = ProcGIDs{{1000}, {1000}, {1000}, {1000}};
  p->AssociatedGIDs = {27, 1000};
  p->Connections = std::vector<std::shared_ptr<ProcConn>>{SampleConn()};
  return p;
}

// A run that leaves most things absent or empty: -p 100 -p 200 -a 90m -A 1500ms -n '' -N '\d+'
// -e true -r, no signal, no --conns; a kernel thread (empty command line, no executable,
// no start time, no IDs, no groups) and a process whose texts need quoting or escaping,
// with a connection whose local port and connection type are absent.
inline Args EdgeArgs() {
  Args a;
  a.ExcludePids = std::vector<int32_t>{100, 200};
  a.MinAge = std::chrono::minutes(90);
  a.MaxAge = std::chrono::milliseconds(1500);
  a.FilterName = SampleRegex("");
  a.NoFilterName = SampleRegex("\\d+");
  a.FilterBin = SampleRegex("true");
  a.ForceAllowNonRoot = true;
  return a;
}

inline ProcList EdgeProcesses() {
  auto kthread = std::make_shared<ProcInfo>();
  kthread->Cmd = "";
  kthread->Name = "kthreadd";
  kthread->PID = 2;

  auto p = std::make_shared<ProcInfo>();
  p->Cmd = "run \"x\" <a&b> #1: \\d";
  p->Name = "true";
  p->Bin = "/opt/a b/bin";
  p->PID = 7;
  p->Start = SampleStart();
  p->UIDs = ProcUIDs{{0}, {1}, {2}, {3}};
  p->GIDs = ProcGIDs{{4}, {5}, {6}, {7}};
  p->AssociatedGIDs = {0};
  auto c = std::make_shared<ProcConn>();
  c->Local = "::";
  c->Remote = "::1";
  c->RemotePort = 0;
  c->Status = "";
  p->Connections = std::vector<std::shared_ptr<ProcConn>>{c};
  return {kthread, p};
}

// Sets the local time zone for the lifetime of the object (Europe/Berlin gives the sample
// start time the offset +01:00).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace vantrel::testing
