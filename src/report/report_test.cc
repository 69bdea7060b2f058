// The six encodings of the sample run and of a document full of absent and empty values,
// byte for byte.
#include "report/report.h"

#include <gtest/gtest.h>

#include "linux/system.h"
#include "support/report_sample.h"

namespace vantrel {
namespace {

using testing::SampleArgs;
using testing::SampleProcess;

// Pins the local zone, since start times are written in it: the sample's instant appears as
// 14:07:09+01:00 in Berlin's winter time. A test may override it with a ScopedTimeZone of its own.
class ReportTest : public ::testing::Test {
 protected:
  testing::ScopedTimeZone tz_{"Europe/Berlin"};
};

// Asks HostSystem for the zone at each call, so it follows the ScopedTimeZone in force. On failure
// it records the format and returns an empty string, so the calling test runs on.
std::string Encode(std::string_view fmt, const Args& args, const std::optional<ProcList>& procs) {
  Result<std::string> r = encodeReport(fmt, ReportHeaderOf(args), procs, HostSystem().LocalZone());
  EXPECT_TRUE(r.ok()) << fmt;
  return r.ok() ? *r : std::string();
}

// The sample sets one filter expression; the other expressions, the excluded PIDs and the two ages
// are absent and show as null, not as missing keys. The signal is written as its number, and the
// start time is a string because JSON has no date type. The text ends at the closing brace, with
// no line break.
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

// The same document as kSampleJson without layout. The adjacent raw literals join with nothing
// between them, so the line ends in this source add no byte; the two spaces left belong to the
// command line text.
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

// Absent filter values have no attribute at all, as XML has no null. The excluded list is an
// element and stays, empty, even though the list is absent. Elements without content are written
// with a start and an end tag, not in the short form.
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

// The same elements and attributes as kSampleXml. Whitespace between elements is gone, while the
// single space before an attribute and those inside values have to stay.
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

// Absent values show as null, except the excluded PIDs: that absent list is written as [], where
// JSON has null. List items put their dash in the column of the key that owns them, and a record's
// later fields line up with the first one after the dash. The document ends with a line break.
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

// TOML has no null, so absent fields are left out and five remain in FilterParams. GIDAccess
// stands ahead of UIDs and GIDs, unlike in the other formats, because a key after a table header
// belongs to that table: written after [Process.GIDs], it would become part of the GIDs. The start
// time is a native date-time and has no quotes.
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

constexpr std::string_view kEdgeJson = R"({
  "filter": {
    "excluded_procs": [
      100,
      200
    ],
    "older_than": 5400000000000,
    "younger_than": 1500000000,
    "name_excl_re": "",
    "name_incl_re": "\\d+",
    "bin_excl_re": "true",
    "bin_incl_re": null,
    "cmd_excl_re": null,
    "cmd_incl_re": null,
    "usr_excl_re": null,
    "usr_incl_re": null,
    "allow_non_root": true,
    "include_root": false,
    "include_conns": false,
    "sig": null
  },
  "processes": [
    {
      "cmd": "",
      "name": "kthreadd",
      "bin": null,
      "pid": 2,
      "start_time": null,
      "uids": null,
      "gids": null,
      "gid_perms": [],
      "conns": null
    },
    {
      "cmd": "run \"x\" \u003ca\u0026b\u003e #1: \\d",
      "name": "true",
      "bin": "/opt/a b/bin",
      "pid": 7,
      "start_time": "2024-03-05T14:07:09+01:00",
      "uids": {
        "ruid": 0,
        "euid": 1,
        "suid": 2,
        "fsuid": 3
      },
      "gids": {
        "rgid": 4,
        "egid": 5,
        "sgid": 6,
        "fsgid": 7
      },
      "gid_perms": [
        0
      ],
      "conns": [
        {
          "local_addr": "::",
          "remote_addr": "::1",
          "remote_port": 0,
          "conn_type": null,
          "status": ""
        }
      ]
    }
  ]
})";

// Inside a raw literal a backslash stands for itself, so \\d+ here is two backslashes in the
// report, the JSON form of the expression \d+.
constexpr std::string_view kEdgeCjson =
    R"({"filter":{"excluded_procs":[100,200],"older_than":5400000000000,)"
    R"("younger_than":1500000000,"name_excl_re":"","name_incl_re":"\\d+","bin_excl_re":"true",)"
    R"("bin_incl_re":null,"cmd_excl_re":null,"cmd_incl_re":null,"usr_excl_re":null,)"
    R"("usr_incl_re":null,"allow_non_root":true,"include_root":false,"include_conns":false,)"
    R"("sig":null},"processes":[{"cmd":"","name":"kthreadd","bin":null,"pid":2,)"
    R"("start_time":null,"uids":null,"gids":null,"gid_perms":[],"conns":null},)"
    R"({"cmd":"run \"x\" \u003ca\u0026b\u003e #1: \\d","name":"true","bin":"/opt/a b/bin",)"
    R"("pid":7,"start_time":"2024-03-05T14:07:09+01:00","uids":{"ruid":0,"euid":1,"suid":2,)"
    R"("fsuid":3},"gids":{"rgid":4,"egid":5,"sgid":6,"fsgid":7},"gid_perms":[0],)"
    R"("conns":[{"local_addr":"::","remote_addr":"::1","remote_port":0,"conn_type":null,)"
    R"("status":""}]}]})";

// An empty text keeps its attribute, as cmd does in the first process, while an absent one such as
// bin has none, which is how the two stay apart. That process has no uids or gids element, but its
// absent connections still give an empty element, like its empty group list. Backslashes need no
// escape in XML, so \d is unchanged.
constexpr std::string_view kEdgeXml = R"(<stats>
  <filter olderThan="5400000000000" youngerThan="1500000000" nameExcludeRe="" nameIncludeRe="\d+" binExcludeRe="true" allowNonRoot="true" includeRoot="false" includeConns="false">
    <excluded>
      <pid>100</pid>
      <pid>200</pid>
    </excluded>
  </filter>
  <processes>
    <process cmd="" name="kthreadd" pid="2">
      <gidPerms></gidPerms>
      <connections></connections>
    </process>
    <process cmd="run &#34;x&#34; &lt;a&amp;b&gt; #1: \d" name="true" bin="/opt/a b/bin" pid="7" startTime="2024-03-05T14:07:09+01:00">
      <uids>
        <uid ruid="0" euid="1" suid="2" fsuid="3"></uid>
      </uids>
      <gids>
        <gid rgid="4" egid="5" sgid="6" fsgid="7"></gid>
      </gids>
      <gidPerms>
        <gid>0</gid>
      </gidPerms>
      <connections>
        <conn localAddr="::" remoteAddr="::1" remotePort="0" status=""></conn>
      </connections>
    </process>
  </processes>
</stats>)";

// Carries the values of kEdgeXml; the first process shows that condensing does not drop empty
// elements.
constexpr std::string_view kEdgeCxml =
    R"(<stats>)"
    R"(<filter olderThan="5400000000000" youngerThan="1500000000" nameExcludeRe="" nameIncludeRe="\d+" binExcludeRe="true" allowNonRoot="true" includeRoot="false" includeConns="false">)"
    R"(<excluded><pid>100</pid><pid>200</pid></excluded></filter><processes>)"
    R"(<process cmd="" name="kthreadd" pid="2"><gidPerms></gidPerms><connections></connections>)"
    R"(</process>)"
    R"(<process cmd="run &#34;x&#34; &lt;a&amp;b&gt; #1: \d" name="true" bin="/opt/a b/bin" pid="7" startTime="2024-03-05T14:07:09+01:00">)"
    R"(<uids><uid ruid="0" euid="1" suid="2" fsuid="3"></uid></uids><gids>)"
    R"(<gid rgid="4" egid="5" sgid="6" fsgid="7"></gid></gids><gidPerms><gid>0</gid></gidPerms>)"
    R"(<connections><conn localAddr="::" remoteAddr="::1" remotePort="0" status=""></conn>)"
    R"(</connections></process></processes></stats>)";

// Ages are duration texts here, not nanosecond counts. Quotes appear where a plain scalar would be
// read differently: true would be a boolean, an empty text null, and in the command line a # after
// a space would start a comment. Once quoted, that text needs its backslash doubled, while the
// unquoted \d+ keeps a single one.
constexpr std::string_view kEdgeYaml = R"(Filter Parameters:
  Excluded PIDs:
  - 100
  - 200
  Older Than: 1h30m0s
  Younger Than: 1.5s
  Exclude Name Regex: ""
  Include Name Regex: \d+
  Exclude Binary Regex: "true"
  Include Binary Regex: null
  Exclude Command Regex: null
  Include Command Regex: null
  Exclude User Regex: null
  Include User Regex: null
  Allow Non-Root Management: true
  Include Root Processes: false
  Include Connections: false
  Signal: null
Process Info:
- Command Line: ""
  Process Name: kthreadd
  Process Binary Executable: null
  Process ID (PID): 2
  Process Start/Creation Time: null
  UIDs: null
  GIDs: null
  GID Access: []
  Connections: []
- Command Line: "run \"x\" <a&b> #1: \\d"
  Process Name: "true"
  Process Binary Executable: /opt/a b/bin
  Process ID (PID): 7
  Process Start/Creation Time: 2024-03-05T14:07:09+01:00
  UIDs:
    Real (RUID): 0
    Effective (EUID): 1
    Set (SUID): 2
    Filesystem (FSUID): 3
  GIDs:
    Real (RGID): 4
    Effective (EGID): 5
    Set (SGID): 6
    Filesystem (FSGID): 7
  GID Access:
  - 0
  Connections:
  - Local Address: "::"
    Remote Address: "::1"
    Remote Port: 0
    Connection Type: null
    Status: ""
)";

// Absent values leave no trace, such as Signal or the first process's binary, start time and IDs,
// while present but empty ones stay as an empty string or []. The tables under a [[Process]]
// header attach to the latest such header, so the order of the blocks carries meaning.
constexpr std::string_view kEdgeToml = R"([FilterParams]
  ExcludedPIDs = [100, 200]
  OlderThan = "1h30m0s"
  YoungerThan = "1.5s"
  ExcludeNameRegex = ""
  IncludeNameRegex = "\\d+"
  ExcludeBinaryRegex = "true"
  AllowNonRootMgmt = true
  IncludeRoot = false
  IncludeConnections = false

[[Process]]
  CommandLine = ""
  ProcessName = "kthreadd"
  PID = 2
  GIDAccess = []

[[Process]]
  CommandLine = "run \"x\" <a&b> #1: \\d"
  ProcessName = "true"
  ProcessBinary = "/opt/a b/bin"
  PID = 7
  ProcessStartTime = 2024-03-05T14:07:09+01:00
  GIDAccess = [0]
  [Process.UIDs]
    RUID = 0
    EUID = 1
    SUID = 2
    FSUID = 3
  [Process.GIDs]
    RGID = 4
    EGID = 5
    SGID = 6
    FSGID = 7

  [[Process.Connections]]
    LocalAddr = "::"
    RemoteAddr = "::1"
    RemotePort = 0
    Status = ""
)";

struct Golden {
  std::string_view fmt;
  std::string_view text;
};

TEST_F(ReportTest, SampleRunInEveryFormat) {
  const Args args = SampleArgs();
  const std::optional<ProcList> procs = ProcList{SampleProcess()};
  for (const Golden& g :
       {Golden{"json", kSampleJson}, Golden{"cjson", kSampleCjson}, Golden{"xml", kSampleXml},
        Golden{"cxml", kSampleCxml}, Golden{"yml", kSampleYaml}, Golden{"toml", kSampleToml}}) {
    SCOPED_TRACE(g.fmt);
    // Compares whole documents, so key order, indentation and the presence or absence of a final
    // line break count as much as the values.
    EXPECT_EQ(Encode(g.fmt, args, procs), g.text);
  }
}

// Absent and empty values differ in every format: absent texts, times, IDs and ports are
// left out or null, empty texts and lists are written as empty.
TEST_F(ReportTest, AbsentAndEmptyValuesInEveryFormat) {
  const Args args = testing::EdgeArgs();
  // Two processes: the first is mostly absent or empty values, the second holds zeros and texts
  // that need escaping.
  const std::optional<ProcList> procs = testing::EdgeProcesses();
  for (const Golden& g :
       {Golden{"json", kEdgeJson}, Golden{"cjson", kEdgeCjson}, Golden{"xml", kEdgeXml},
        Golden{"cxml", kEdgeCxml}, Golden{"yml", kEdgeYaml}, Golden{"toml", kEdgeToml}}) {
    SCOPED_TRACE(g.fmt);
    EXPECT_EQ(Encode(g.fmt, args, procs), g.text);
  }
}

TEST_F(ReportTest, NoProcessSelected) {
  const Args args = SampleArgs();
  // An optional without a list, which is not the same as a list without entries.
  const std::optional<ProcList> none;
  const std::string json = Encode("json", args, none);
  // Comparing the tail is enough here: the filter section is the one the sample run already checks
  // in full.
  EXPECT_TRUE(json.ends_with("  },\n  \"processes\": null\n}")) << json;
  EXPECT_TRUE(Encode("cjson", args, none).ends_with("\"sig\":15},\"processes\":null}"));
  EXPECT_TRUE(
      Encode("xml", args, none).ends_with("  </filter>\n  <processes></processes>\n</stats>"));
  EXPECT_TRUE(Encode("cxml", args, none).ends_with("</filter><processes></processes></stats>"));
  EXPECT_TRUE(Encode("yml", args, none).ends_with("  Signal: 15\nProcess Info: []\n"));
  // Compared in full: TOML writes nothing for absent processes, so the report is the filter
  // section alone.
  EXPECT_EQ(Encode("toml", args, none),
            "[FilterParams]\n  ExcludeNameRegex = \"^exampled$\"\n  AllowNonRootMgmt = false\n"
            "  IncludeRoot = false\n  IncludeConnections = true\n  Signal = 15\n");
}

// The time text follows the local zone: "Z" where the offset is zero, the offset otherwise.
TEST_F(ReportTest, StartTimeInTheLocalZone) {
  const Args args = SampleArgs();
  const std::optional<ProcList> procs = ProcList{SampleProcess()};
  {
    // The block ends this zone before the next one is set. Berlin's 14:07:09+01:00 is the same
    // instant as 13:07:09Z.
    testing::ScopedTimeZone utc("UTC");
    EXPECT_NE(Encode("cjson", args, procs).find("\"start_time\":\"2024-03-05T13:07:09Z\""),
              std::string::npos);
    EXPECT_NE(Encode("toml", args, procs).find("ProcessStartTime = 2024-03-05T13:07:09Z\n"),
              std::string::npos);
  }
  // New York is still on winter time on that day, five hours behind UTC: 13:07:09 becomes
  // 08:07:09-05:00.
  testing::ScopedTimeZone ny("America/New_York");
  EXPECT_NE(Encode("cxml", args, procs).find("startTime=\"2024-03-05T08:07:09-05:00\""),
            std::string::npos);
  EXPECT_NE(Encode("yml", args, procs).find("Creation Time: 2024-03-05T08:07:09-05:00\n"),
            std::string::npos);
}

TEST_F(ReportTest, EncodingChangesNothing) {
  const Args args = SampleArgs();
  const std::optional<ProcList> procs = ProcList{SampleProcess()};
  for (std::string_view fmt : {"json", "cjson", "xml", "cxml", "yml", "toml"}) {
    // A second encoding that differs would mean the first one altered the records or left state
    // behind.
    const std::string first = Encode(fmt, args, procs);
    EXPECT_EQ(Encode(fmt, args, procs), first) << fmt;
  }
  // Equal outputs alone would miss a change made by an earlier pass and then kept, so two inputs
  // are checked against their known values.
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
  // The last row names no encoder, as the format value is yml and not yaml; its message is an
  // empty view.
  for (const auto& [fmt, message] : rows) EXPECT_EQ(ReportFailureMessage(fmt), message) << fmt;
}

TEST_F(ReportTest, UnknownFormatIsAnError) {
  const Args args = SampleArgs();
  Result<std::string> r =
      encodeReport("yaml", ReportHeaderOf(args), std::nullopt, HostSystem().LocalZone());
  // Fatal, because the next line reads the error, which a successful result would not have.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "unknown report format \"yaml\"");
}

}  // namespace
}  // namespace vantrel
