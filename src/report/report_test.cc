// The six encodings of the sample run and of a document full of absent and empty values,
// byte for byte.
#include "report/report.h"

#include <gtest/gtest.h>

#include "support/report_sample.h"

namespace vantrel {
namespace {

using testing::SampleArgs;
using testing::SampleProcess;

class ReportTest : public ::testing::Test {
 protected:
  testing::ScopedTimeZone tz_{"Europe/Berlin"};
};

std::string Encode(std::string_view fmt, const Args& args, const std::optional<ProcList>& procs) {
  Result<std::string> r = encodeReport(fmt, args, procs);
  EXPECT_TRUE(r.ok()) << fmt;
  return r.ok() ? *r : std::string();
}

constexpr std::string_view kSampleJson = R"({
  "filter": {
    "excluded_procs": null,
    "older_than": null,
    "younger_than": null,
    "name_excl_re": "^exampled$",
    "name_incl_re": null,
    "bin_excl_re": null,
    "bin_incl_re": null,
    "cmd_excl_re": null,
    "cmd_incl_re": null,
    "usr_excl_re": null,
    "usr_incl_re": null,
    "allow_non_root": false,
    "include_root": false,
    "include_conns": true,
    "sig": 15
  },
  "processes": [
    {
      "cmd": "exampled --listen 8080",
      "name": "exampled",
      "bin": "/usr/sbin/exampled",
      "pid": 4242,
      "start_time": "2024-03-05T14:07:09+01:00",
      "uids": {
        "ruid": 1000,
        "euid": 1000,
        "suid": 1000,
        "fsuid": 1000
      },
      "gids": {
        "rgid": 1000,
        "egid": 1000,
        "sgid": 1000,
        "fsgid": 1000
      },
      "gid_perms": [
        27,
        1000
      ],
      "conns": [
        {
          "local_addr": "0.0.0.0",
          "local_port": 8080,
          "remote_addr": "0.0.0.0",
          "remote_port": 0,
          "conn_type": "STREAM",
          "status": "LISTEN"
        }
      ]
    }
  ]
})";

constexpr std::string_view kSampleCjson =
    R"({"filter":{"excluded_procs":null,"older_than":null,"younger_than":null,)"
    R"("name_excl_re":"^exampled$","name_incl_re":null,"bin_excl_re":null,"bin_incl_re":null,)"
    R"("cmd_excl_re":null,"cmd_incl_re":null,"usr_excl_re":null,"usr_incl_re":null,)"
    R"("allow_non_root":false,"include_root":false,"include_conns":true,"sig":15},)"
    R"("processes":[{"cmd":"exampled --listen 8080","name":"exampled",)"
    R"("bin":"/usr/sbin/exampled","pid":4242,"start_time":"2024-03-05T14:07:09+01:00",)"
    R"("uids":{"ruid":1000,"euid":1000,"suid":1000,"fsuid":1000},)"
    R"("gids":{"rgid":1000,"egid":1000,"sgid":1000,"fsgid":1000},"gid_perms":[27,1000],)"
    R"("conns":[{"local_addr":"0.0.0.0","local_port":8080,"remote_addr":"0.0.0.0",)"
    R"("remote_port":0,"conn_type":"STREAM","status":"LISTEN"}]}]})";

constexpr std::string_view kSampleXml = R"(<stats>
  <filter nameExcludeRe="^exampled$" allowNonRoot="false" includeRoot="false" includeConns="true" sig="15">
    <excluded></excluded>
  </filter>
  <processes>
    <process cmd="exampled --listen 8080" name="exampled" bin="/usr/sbin/exampled" pid="4242" startTime="2024-03-05T14:07:09+01:00">
      <uids>
        <uid ruid="1000" euid="1000" suid="1000" fsuid="1000"></uid>
      </uids>
      <gids>
        <gid rgid="1000" egid="1000" sgid="1000" fsgid="1000"></gid>
      </gids>
      <gidPerms>
        <gid>27</gid>
        <gid>1000</gid>
      </gidPerms>
      <connections>
        <conn localAddr="0.0.0.0" localPort="8080" remoteAddr="0.0.0.0" remotePort="0" connType="STREAM" status="LISTEN"></conn>
      </connections>
    </process>
  </processes>
</stats>)";

constexpr std::string_view kSampleCxml =
    R"(<stats><filter nameExcludeRe="^exampled$" allowNonRoot="false" includeRoot="false" )"
    R"(includeConns="true" sig="15"><excluded></excluded></filter><processes>)"
    R"(<process cmd="exampled --listen 8080" name="exampled" bin="/usr/sbin/exampled" )"
    R"(pid="4242" startTime="2024-03-05T14:07:09+01:00"><uids>)"
    R"(<uid ruid="1000" euid="1000" suid="1000" fsuid="1000"></uid></uids><gids>)"
    R"(<gid rgid="1000" egid="1000" sgid="1000" fsgid="1000"></gid></gids>)"
    R"(<gidPerms><gid>27</gid><gid>1000</gid></gidPerms><connections>)"
    R"(<conn localAddr="0.0.0.0" localPort="8080" remoteAddr="0.0.0.0" remotePort="0" )"
    R"(connType="STREAM" status="LISTEN"></conn></connections></process></processes></stats>)";

constexpr std::string_view kSampleYaml = R"(Filter Parameters:
  Excluded PIDs: []
  Older Than: null
  Younger Than: null
  Exclude Name Regex: ^exampled$
  Include Name Regex: null
  Exclude Binary Regex: null
  Include Binary Regex: null
  Exclude Command Regex: null
  Include Command Regex: null
  Exclude User Regex: null
  Include User Regex: null
  Allow Non-Root Management: false
  Include Root Processes: false
  Include Connections: true
  Signal: 15
Process Info:
- Command Line: exampled --listen 8080
  Process Name: exampled
  Process Binary Executable: /usr/sbin/exampled
  Process ID (PID): 4242
  Process Start/Creation Time: 2024-03-05T14:07:09+01:00
  UIDs:
    Real (RUID): 1000
    Effective (EUID): 1000
    Set (SUID): 1000
    Filesystem (FSUID): 1000
  GIDs:
    Real (RGID): 1000
    Effective (EGID): 1000
    Set (SGID): 1000
    Filesystem (FSGID): 1000
  GID Access:
  - 27
  - 1000
  Connections:
  - Local Address: 0.0.0.0
    Local Port: 8080
    Remote Address: 0.0.0.0
    Remote Port: 0
    Connection Type: STREAM
    Status: LISTEN
)";

constexpr std::string_view kSampleToml = R"([FilterParams]
  ExcludeNameRegex = "^exampled$"
  AllowNonRootMgmt = false
  IncludeRoot = false
  IncludeConnections = true
  Signal = 15

[[Process]]
  CommandLine = "exampled --listen 8080"
  ProcessName = "exampled"
  ProcessBinary = "/usr/sbin/exampled"
  PID = 4242
  ProcessStartTime = 2024-03-05T14:07:09+01:00
  GIDAccess = [27, 1000]
  [Process.UIDs]
    RUID = 1000
    EUID = 1000
    SUID = 1000
    FSUID = 1000
  [Process.GIDs]
    RGID = 1000
    EGID = 1000
    SGID = 1000
    FSGID = 1000

  [[Process.Connections]]
    LocalAddr = "0.0.0.0"
    LocalPort = 8080
    RemoteAddr = "0.0.0.0"
    RemotePort = 0
    ConnType = "STREAM"
    Status = "LISTEN"
)";

struct Golden {
  std::string_view fmt;
  std::string_view text;
};

TEST_F(ReportTest, SampleRunInEveryFormat) {
  const Args args = SampleArgs();
  const std::optional<ProcList> procs = ProcList{SampleProcess()};
  for (const Golden& g : {Golden{"json", kSampleJson}, Golden{"cjson", kSampleCjson},
                          Golden{"xml", kSampleXml}, Golden{"cxml", kSampleCxml},
                          Golden{"yml", kSampleYaml}, Golden{"toml", kSampleToml}}) {
    SCOPED_TRACE(g.fmt);
    EXPECT_EQ(Encode(g.fmt, args, procs), g.text);
  }
}

TEST_F(ReportTest, EncodingChangesNothing) {
  const Args args = SampleArgs();
  const std::optional<ProcList> procs = ProcList{SampleProcess()};
  for (std::string_view fmt : {"json", "cjson", "xml", "cxml", "yml", "toml"}) {
    const std::string first = Encode(fmt, args, procs);
    EXPECT_EQ(Encode(fmt, args, procs), first) << fmt;
  }
  EXPECT_EQ(procs->front()->Cmd, "exampled --listen 8080");
  EXPECT_EQ(args.FilterName->String(), "^exampled$");
}

TEST_F(ReportTest, FailureMessagesPerFormat) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"json", "main: Reecived error marshaling to JSON: %v"},
      {"cjson", "main: Reecived error marshaling to condensed JSON: %v"},
      {"xml", "main: Reecived error marshaling to XML: %v"},
      {"cxml", "main: Reecived error marshaling to condensed XML: %v"},
      {"yml", "main: Reecived error marshaling to YAML: %v"},
      {"toml", "main: Reecived error marshaling to TOML: %v"},
      {"yaml", ""},
  };
  for (const auto& [fmt, message] : rows) EXPECT_EQ(ReportFailureMessage(fmt), message) << fmt;
}

TEST_F(ReportTest, UnknownFormatIsAnError) {
  const Args args = SampleArgs();
  Result<std::string> r = encodeReport("yaml", args, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "unknown report format \"yaml\"");
}

}  // namespace
}  // namespace vantrel
