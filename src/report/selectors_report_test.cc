// What the selection options add to a report's filter section: each given option with the
// values as given, after the reviewed path, and nothing of an option that was not given
// (the golden texts of report_test.cc hold that).
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "linux/system.h"
#include "report/report.h"
#include "support/report_readback.h"
#include "support/report_sample.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

using nlohmann::json;
using testing::ReadBack;

// The sample run with every selection option given, --newest for the pair of switches.
Args SelectorArgs() {
  // The sample brings what the goldens show ahead of the reviewed path: the name expression
  // ^exampled$, connections on and signal 15. A change to the sample therefore changes all six
  // goldens below.
  Args a = testing::SampleArgs();
  a.Reviewed = "/var/tmp/review.json";
  a.Parent = std::vector<int32_t>{1, 4242};
  a.Tree = std::vector<int32_t>{4242};
  a.Pgroup = std::vector<int32_t>{0};
  a.Session = std::vector<int32_t>{0, 77};
  // "136:5" needs quotes in YAML: YAML 1.1 reads a plain 136:5 as a base 60 integer, 136 * 60 + 5
  // = 8165. "pts/3" can stay plain, so the pair covers both ways of writing an entry.
  a.Terminal = std::vector<std::string>{"pts/3", "136:5"};
  // The IDs are texts, so "0" keeps its quotes in JSON, YAML and TOML, while the 0 given to
  // Pgroup, a list of numbers, is written bare.
  a.Uid = std::vector<std::string>{"0", "www-data"};
  a.Ruid = std::vector<std::string>{"1000"};
  a.Gid = std::vector<std::string>{"adm"};
  a.State = "DZ";
  // The backslash tests escaping: JSON and TOML write it doubled, XML and YAML write it once.
  a.Cgroup = testing::SampleRegex(R"(^/system\.slice/)");
  a.Unit = std::vector<std::string>{"nginx", "session-2.scope"};
  // NsFile stays unset beside this, as Oldest does beside Newest, so the goldens also hold that
  // neither key appears.
  a.Ns = 1;
  a.NsList = "net,pid";
  a.Newest = true;
  a.Pidfile = std::vector<std::string>{"/run/nginx.pid"};
  return a;
}

// Two ways of being absent meet here: an older filter such as older_than is written as null, while
// ns_file and oldest have no key at all. The keys stand in the order of kFilterFields, and
// "processes" is null because Encode passes no process list.
constexpr std::string_view kJson = R"({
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
    "sig": 15,
    "reviewed": "/var/tmp/review.json",
    "parent_pids": [
      1,
      4242
    ],
    "tree_pids": [
      4242
    ],
    "process_groups": [
      0
    ],
    "sessions": [
      0,
      77
    ],
    "terminals": [
      "pts/3",
      "136:5"
    ],
    "effective_uids": [
      "0",
      "www-data"
    ],
    "real_uids": [
      "1000"
    ],
    "real_gids": [
      "adm"
    ],
    "run_states": "DZ",
    "cgroup_re": "^/system\\.slice/",
    "units": [
      "nginx",
      "session-2.scope"
    ],
    "ns_pid": 1,
    "ns_list": "net,pid",
    "newest": true,
    "pid_files": [
      "/run/nginx.pid"
    ]
  },
  "processes": null
})";

// The same values as kJson with no blanks between tokens. Adjacent literals are joined by the
// compiler, so the breaks between the pieces are not part of the text.
constexpr std::string_view kCjson =
    R"({"filter":{"excluded_procs":null,"older_than":null,"younger_than":null,)"
    R"("name_excl_re":"^exampled$","name_incl_re":null,"bin_excl_re":null,"bin_incl_re":null,)"
    R"("cmd_excl_re":null,"cmd_incl_re":null,"usr_excl_re":null,"usr_incl_re":null,)"
    R"("allow_non_root":false,"include_root":false,"include_conns":true,"sig":15,)"
    R"("reviewed":"/var/tmp/review.json","parent_pids":[1,4242],"tree_pids":[4242],)"
    R"("process_groups":[0],"sessions":[0,77],"terminals":["pts/3","136:5"],)"
    R"("effective_uids":["0","www-data"],"real_uids":["1000"],"real_gids":["adm"],)"
    R"("run_states":"DZ","cgroup_re":"^/system\\.slice/","units":["nginx","session-2.scope"],)"
    R"("ns_pid":1,"ns_list":"net,pid","newest":true,"pid_files":["/run/nginx.pid"]},)"
    R"("processes":null})";

// Attributes belong to the start tag, so the schema's order splits in two: runStates comes before
// the excluded element although its field is listed far later. The excluded element is written
// even though its list is absent, as kPidList asks; an absent kGivenPids list would leave no
// element.
constexpr std::string_view kXml = R"(<stats>
  <filter nameExcludeRe="^exampled$" allowNonRoot="false" includeRoot="false" includeConns="true" sig="15" reviewed="/var/tmp/review.json" runStates="DZ" cgroupRe="^/system\.slice/" nsPid="1" nsList="net,pid" newest="true">
    <excluded></excluded>
    <parentPids>
      <pid>1</pid>
      <pid>4242</pid>
    </parentPids>
    <treePids>
      <pid>4242</pid>
    </treePids>
    <processGroups>
      <pgid>0</pgid>
    </processGroups>
    <sessions>
      <sid>0</sid>
      <sid>77</sid>
    </sessions>
    <terminals>
      <terminal>pts/3</terminal>
      <terminal>136:5</terminal>
    </terminals>
    <effectiveUids>
      <uid>0</uid>
      <uid>www-data</uid>
    </effectiveUids>
    <realUids>
      <uid>1000</uid>
    </realUids>
    <realGids>
      <gid>adm</gid>
    </realGids>
    <units>
      <unit>nginx</unit>
      <unit>session-2.scope</unit>
    </units>
    <pidFiles>
      <file>/run/nginx.pid</file>
    </pidFiles>
  </filter>
  <processes></processes>
</stats>)";

// One break falls inside a value: "net," ends one piece and "pid" begins the next, which join to
// nsList="net,pid".
constexpr std::string_view kCxml =
    R"(<stats>)"
    R"(<filter nameExcludeRe="^exampled$" allowNonRoot="false" includeRoot="false" includeConns="true" sig="15" reviewed="/var/tmp/review.json" runStates="DZ" cgroupRe="^/system\.slice/" nsPid="1" nsList="net,)"
    R"(pid" newest="true"><excluded></excluded><parentPids><pid>1</pid><pid>4242</pid>)"
    R"(</parentPids><treePids><pid>4242</pid></treePids><processGroups><pgid>0</pgid>)"
    R"(</processGroups><sessions><sid>0</sid><sid>77</sid></sessions><terminals><terminal>pts/3)"
    R"(</terminal><terminal>136:5</terminal></terminals><effectiveUids><uid>0</uid>)"
    R"(<uid>www-data</uid></effectiveUids><realUids><uid>1000</uid></realUids><realGids>)"
    R"(<gid>adm</gid></realGids><units><unit>nginx</unit><unit>session-2.scope</unit></units>)"
    R"(<pidFiles><file>/run/nginx.pid</file></pidFiles></filter><processes></processes></stats>)";

// List entries sit at the same indent as their key. Texts that would read as numbers are quoted
// ("0", "1000"), and the text ends in a newline, which the JSON and XML goldens do not have.
constexpr std::string_view kYaml = R"(Filter Parameters:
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
  Reviewed Report: /var/tmp/review.json
  Parent PIDs:
  - 1
  - 4242
  Tree PIDs:
  - 4242
  Process Groups:
  - 0
  Sessions:
  - 0
  - 77
  Terminals:
  - pts/3
  - "136:5"
  Effective UIDs:
  - "0"
  - www-data
  Real UIDs:
  - "1000"
  Real GIDs:
  - adm
  Run States: DZ
  Cgroup Regex: ^/system\.slice/
  Units:
  - nginx
  - session-2.scope
  Namespace PID: 1
  Namespace List: net,pid
  Newest Only: true
  PID Files:
  - /run/nginx.pid
Process Info: []
)";

// Absent values are left out, so the table begins with ExcludeNameRegex, the first filter that is
// set, and nothing follows the filter table because there is no process list.
constexpr std::string_view kToml = R"([FilterParams]
  ExcludeNameRegex = "^exampled$"
  AllowNonRootMgmt = false
  IncludeRoot = false
  IncludeConnections = true
  Signal = 15
  ReviewedReport = "/var/tmp/review.json"
  ParentPIDs = [1, 4242]
  TreePIDs = [4242]
  ProcessGroups = [0]
  Sessions = [0, 77]
  Terminals = ["pts/3", "136:5"]
  EffectiveUIDs = ["0", "www-data"]
  RealUIDs = ["1000"]
  RealGIDs = ["adm"]
  RunStates = "DZ"
  CgroupRegex = "^/system\\.slice/"
  Units = ["nginx", "session-2.scope"]
  NamespacePID = 1
  NamespaceList = "net,pid"
  NewestOnly = true
  PIDFiles = ["/run/nginx.pid"]
)";

struct Golden {
  std::string_view fmt;
  std::string_view text;
};

constexpr Golden kGoldens[] = {{"json", kJson}, {"cjson", kCjson}, {"xml", kXml},
                               {"cxml", kCxml}, {"yml", kYaml},    {"toml", kToml}};

// One piece of the sample's text per format, and what a variant of the sample writes there.
struct InPlace {
  std::string_view fmt, sample, variant;
};

// The tests of variants build their expected text from the encoder's own output for the sample.
// They show only that one piece changes; that the rest is right rests on
// EverySelectorInEveryFormat, which holds the sample to the goldens.
class SelectorsReportTest : public ::testing::Test {
 protected:
  // Gives the text of a report without a process list. A failed encoding is recorded and gives an
  // empty text, so the caller carries on and its own comparison fails too.
  static std::string Encode(std::string_view fmt, const Args& args) {
    // The header reaches the filters and selection options through pointers, so the arguments must
    // live until the text is built. A temporary SelectorArgs() at the call does, since it lasts to
    // the end of the full expression.
    Result<std::string> r =
        encodeReport(fmt, ReportHeaderOf(args), std::nullopt, HostSystem().LocalZone());
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot be
    // used in a function that returns a string.
    EXPECT_TRUE(r.ok()) << fmt;
    return r.ok() ? *r : std::string();
  }

  // The sample's text with, in each format, its piece replaced by what `variant` writes.
  static void ExpectInPlace(const Args& variant, std::initializer_list<InPlace> rows) {
    for (const InPlace& r : rows) {
      SCOPED_TRACE(r.fmt);
      std::string want = Encode(r.fmt, SelectorArgs());
      // Only the first match is replaced, so each row's piece must carry enough of its
      // surroundings, such as the indent or a closing bracket, to be found at the right place.
      const size_t at = want.find(r.sample);
      // A piece that is not found ends the whole check, later formats included; replace() at npos
      // would throw std::out_of_range.
      ASSERT_NE(at, std::string::npos) << want;
      want.replace(at, r.sample.size(), r.variant);
      EXPECT_EQ(Encode(r.fmt, variant), want);
    }
  }

  // As a member it is in place before a test's body runs and until the body ends, so each
  // LocalZone() call in Encode falls within its life.
  testing::ScopedTimeZone tz_{"Europe/Berlin"};
};

TEST_F(SelectorsReportTest, EverySelectorInEveryFormat) {
  for (const Golden& g : kGoldens) {
    SCOPED_TRACE(g.fmt);
    EXPECT_EQ(Encode(g.fmt, SelectorArgs()), g.text);
  }
}

// --oldest is written as --newest is, in its place.
TEST_F(SelectorsReportTest, OldestInPlaceOfNewest) {
  Args oldest = SelectorArgs();
  // Each switch is written whenever it is true, so leaving this one set would write both keys. The
  // two fields are neighbours in kFilterFields, which is why one replaced piece per format is
  // enough.
  oldest.Newest = false;
  oldest.Oldest = true;
  ExpectInPlace(oldest, {
                            {"json", "    \"newest\": true,\n", "    \"oldest\": true,\n"},
                            {"cjson", "\"newest\":true,", "\"oldest\":true,"},
                            {"xml", " newest=\"true\">", " oldest=\"true\">"},
                            {"cxml", " newest=\"true\">", " oldest=\"true\">"},
                            {"yml", "  Newest Only: true\n", "  Oldest Only: true\n"},
                            {"toml", "  NewestOnly = true\n", "  OldestOnly = true\n"},
                        });
}

// --ns with a namespace file is written in place of the PID, as given.
TEST_F(SelectorsReportTest, ANamespaceFileInPlaceOfAPid) {
  Args file = SelectorArgs();
  // The PID and the file are separate fields, each written when set, so the PID has to be cleared
  // for the file to take its place. They too are neighbours in the schema.
  file.Ns.reset();
  file.NsFile = "/run/netns/blue";
  ExpectInPlace(file,
                {
                    {"json", "    \"ns_pid\": 1,\n", "    \"ns_file\": \"/run/netns/blue\",\n"},
                    {"cjson", "\"ns_pid\":1,", "\"ns_file\":\"/run/netns/blue\","},
                    {"xml", " nsPid=\"1\"", " nsFile=\"/run/netns/blue\""},
                    {"cxml", " nsPid=\"1\"", " nsFile=\"/run/netns/blue\""},
                    {"yml", "  Namespace PID: 1\n", "  Namespace File: /run/netns/blue\n"},
                    {"toml", "  NamespacePID = 1\n", "  NamespaceFile = \"/run/netns/blue\"\n"},
                });
}

// Texts that a format or its readers like to get wrong, as values of the text lists and of
// the texts, read back with a well-kept parser of each format to exactly what was given.
const std::vector<std::string> kHardTexts = {
    "",
    "pts/3",
    "true",
    "123",
    "null",
    "~",
    "- x",
    "a: b",
    "#c",
    "[x]",
    "x,y",
    " lead",
    "trail ",
    "\t",
    "a\nb",
    "a\n",
    "\n a",
    "a\r\nb",
    "\"q\"",
    "'q'",
    "<&>",
    "caf\u00e9",
    "bad \xff utf-8",
    "\x01\x1b[0m\x7f",
    "\u202eevil\u202c",
    "\u2028",
    "---",
};

// Starts from default arguments rather than the sample, since only the options set here are read
// back. The six text lists share one value, so each hard text passes through each list's key.
Args HardArgs() {
  Args a;
  a.Terminal = a.Uid = a.Ruid = a.Gid = a.Unit = a.Pidfile = kHardTexts;
  // These three are attributes in XML, where a parser turns a bare line break into a blank; the
  // break survives only if written as a character reference. The colon and quotes test YAML and
  // TOML in the same way.
  a.State = "a\nb: \"c\"";
  a.NsList = "\u202e";
  a.NsFile = "/run/netns/a\nb: #\u2028";
  return a;
}

// The selection options of a model's filter section: a JSON object of the values read,
// keyed by the JSON keys.
constexpr std::string_view kListKeys[][5] = {
    // json, xml, xml entry, yaml, toml
    {"terminals", "terminals", "terminal", "Terminals", "Terminals"},
    {"effective_uids", "effectiveUids", "uid", "Effective UIDs", "EffectiveUIDs"},
    {"real_uids", "realUids", "uid", "Real UIDs", "RealUIDs"},
    {"real_gids", "realGids", "gid", "Real GIDs", "RealGIDs"},
    {"units", "units", "unit", "Units", "Units"},
    {"pid_files", "pidFiles", "file", "PID Files", "PIDFiles"},
};
// There is no entry column here, so YAML is column 2 and TOML column 3, against 3 and 4 in
// kListKeys. The readers index both tables by number.
constexpr std::string_view kTextKeys[][4] = {
    {"run_states", "runStates", "Run States", "RunStates"},
    {"ns_list", "nsList", "Namespace List", "NamespaceList"},
    {"ns_file", "nsFile", "Namespace File", "NamespaceFile"},
};

// Each text goes through CarriedText for the format, because not every format can hold every text:
// XML 1.0, for one, has no way to write the character U+0001.
json Expected(ReadBack f) {
  const Args a = HardArgs();
  json want = json::object();
  json list = json::array();
  for (const std::string& t : kHardTexts) list.push_back(testing::CarriedText(t, f));
  for (const auto& k : kListKeys) want[std::string(k[0])] = list;
  want["run_states"] = testing::CarriedText(*a.State, f);
  want["ns_list"] = testing::CarriedText(*a.NsList, f);
  want["ns_file"] = testing::CarriedText(*a.NsFile, f);
  return want;
}

// An absent key becomes null, which differs from the expected list or text and so shows in the
// comparison. Only the nine keys of the two tables are taken; the other filter fields play no
// part.
json FromJson(const std::string& doc) {
  const json filter = json::parse(doc).at("filter");
  json got = json::object();
  for (const auto& k : kListKeys) got[std::string(k[0])] = filter.value(std::string(k[0]), json());
  for (const auto& k : kTextKeys) got[std::string(k[0])] = filter.value(std::string(k[0]), json());
  return got;
}

json FromXml(const std::string& doc) {
  pugi::xml_document x;
  // Texts of blanks alone are values here, which a default parse would drop; the blanks that
  // indent the elements are then texts too, between the entries that are read.
  EXPECT_TRUE(x.load_buffer(doc.data(), doc.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                            pugi::encoding_utf8));
  // pugixml gives an empty node for a child that is not there, so an absent section ends in empty
  // lists and a failed comparison, not a crash.
  const pugi::xml_node filter = x.child("stats").child("filter");
  json got = json::object();
  for (const auto& k : kListKeys) {
    json list = json::array();
    const std::string entry(k[2]);
    // Asking for children by name passes over the text nodes that the indentation leaves between
    // the entries.
    for (const auto& e : filter.child(std::string(k[1]).c_str()).children(entry.c_str())) {
      // An element without text gives "", so the empty first entry of kHardTexts keeps its place
      // in the list.
      list.push_back(e.text().get());
    }
    got[std::string(k[0])] = list;
  }
  for (const auto& k : kTextKeys) {
    // An absent attribute also reads as "", so HardArgs must give non-empty texts for a lost one
    // to be noticed.
    got[std::string(k[0])] = filter.attribute(std::string(k[1]).c_str()).value();
  }
  return got;
}

json FromToml(const std::string& doc) {
  const toml::table t = toml::parse(doc);
  const toml::table& filter = *t["FilterParams"].as_table();
  json got = json::object();
  for (const auto& k : kListKeys) {
    json list = json::array();
    if (const toml::array* a = filter[k[4]].as_array()) {
      // An entry of another type gives no string: 123 written without quotes would parse as an
      // integer and turn up as "not a text" in the failure.
      for (const auto& e : *a) list.push_back(e.value<std::string>().value_or("not a text"));
    }
    got[std::string(k[0])] = list;
  }
  for (const auto& k : kTextKeys) {
    got[std::string(k[0])] = filter[k[3]].value<std::string>().value_or("not a text");
  }
  return got;
}

// Has PyYAML read the document in a child process and takes the result back as JSON. The directory
// stays in scope until the child has read the file.
json FromYaml(const std::string& doc) {
  const testing::TestDir dir;
  const std::string path = dir.Write("report.yml", doc);
  // The script stands in single quotes for the shell and so uses only double quotes itself.
  // safe_load turns a plain 123, true or ~ into a number, a boolean or null, which exposes a text
  // that lacks its quotes. json.dumps escapes non-ASCII characters, so the pipe carries plain
  // ASCII.
  const std::string cmd =
      "/usr/bin/python3 -c 'import json, sys, yaml; "
      "print(json.dumps(yaml.safe_load(open(sys.argv[1]))[\"Filter Parameters\"]))' " +
      path;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // pclose waits for the child and gives its status; a Python error, such as a document that
    // does not parse, makes it non-zero.
    EXPECT_EQ(pclose(p), 0) << cmd;
  }
  // With exceptions off, empty or broken output gives a discarded value, which is not an object.
  // The text returned next can never equal the expected object, so the row fails with a readable
  // reason.
  const json filter = json::parse(out, nullptr, false);
  if (!filter.is_object()) return "PyYAML gave no mapping";
  json got = json::object();
  for (const auto& k : kListKeys) got[std::string(k[0])] = filter.value(std::string(k[3]), json());
  for (const auto& k : kTextKeys) got[std::string(k[0])] = filter.value(std::string(k[2]), json());
  return got;
}

TEST_F(SelectorsReportTest, HardTextsReadBack) {
  const Args args = HardArgs();
  // The indented and compact forms share a reader and an expected value, since they may differ
  // only in blanks between tokens.
  const struct {
    std::string_view fmt;
    ReadBack f;
    json (*read)(const std::string&);
  } rows[] = {
      {"json", ReadBack::kJson, FromJson}, {"cjson", ReadBack::kJson, FromJson},
      {"xml", ReadBack::kXml, FromXml},    {"cxml", ReadBack::kXml, FromXml},
      {"toml", ReadBack::kToml, FromToml}, {"yml", ReadBack::kYaml, FromYaml},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.fmt);
    const json got = r.read(Encode(r.fmt, args));
    const json want = Expected(r.f);
    // On failure the message is a JSON Patch from the expected to the read values, naming just the
    // entries that differ instead of printing both objects whole.
    EXPECT_TRUE(got == want) << json::diff(want, got).dump();
  }
}

}  // namespace
}  // namespace vantrel
