// The report's sample run, shared by the report and output tests: as root with
// -n '^exampled$' -s TERM --conns, one process (PID 4242, UID and GID 1000, groups 27 and
// 1000, listening on TCP port 8080, started 2024-03-05T13:07:09Z).
#pragma once

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "survey/proc_info.h"

namespace vantrel::testing {

inline std::chrono::system_clock::time_point SampleStart() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1709644029));
}

inline RegexArg SampleRegex(std::string_view text) {
  RegexArg re;
  if (re.UnmarshalFlag(text)) std::abort();  // the tests' own texts all compile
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
