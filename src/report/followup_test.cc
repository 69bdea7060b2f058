// What the follow-up options add to a report: the reviewed report's path in the filter
// section (--reviewed), and the PIDs still running after the list of processes (--wait).
// Without them nothing changes; the golden texts of report_test.cc hold that.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "linux/system.h"
#include "report/report.h"
#include "support/report_sample.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

using nlohmann::json;

constexpr std::string_view kReviewed = "/var/tmp/review #1.json";

// Each addition as the text it adds, and as it stands in its place.
struct Case {
  std::string_view fmt;
  std::string_view reviewed;        // added by --reviewed
  std::string_view reviewed_place;  // ... where it stands: at the end of the filter section
  std::string_view remaining;       // added by --wait when PIDs 4242 and 5151 remain
  std::string_view none_remaining;  // ... when none remains; both follow the process list
  std::string_view close;           // what ends the document after them
};

constexpr Case kCases[] = {
    {"json", ",\n    \"reviewed\": \"/var/tmp/review #1.json\"",
     "    \"sig\": 15,\n    \"reviewed\": \"/var/tmp/review #1.json\"\n  },\n",
     ",\n  \"remaining\": [\n    4242,\n    5151\n  ]", ",\n  \"remaining\": []", "\n}"},
    {"cjson", ",\"reviewed\":\"/var/tmp/review #1.json\"",
     "\"sig\":15,\"reviewed\":\"/var/tmp/review #1.json\"},", ",\"remaining\":[4242,5151]",
     ",\"remaining\":[]", "}"},
    {"xml", " reviewed=\"/var/tmp/review #1.json\"",
     " sig=\"15\" reviewed=\"/var/tmp/review #1.json\">\n    <excluded></excluded>\n",
     "\n  <remaining>\n    <pid>4242</pid>\n    <pid>5151</pid>\n  </remaining>",
     "\n  <remaining></remaining>", "\n</stats>"},
    {"cxml", " reviewed=\"/var/tmp/review #1.json\"",
     " sig=\"15\" reviewed=\"/var/tmp/review #1.json\"><excluded></excluded>",
     "<remaining><pid>4242</pid><pid>5151</pid></remaining>", "<remaining></remaining>",
     "</stats>"},
    {"yml", "  Reviewed Report: \"/var/tmp/review #1.json\"\n",
     "  Signal: 15\n  Reviewed Report: \"/var/tmp/review #1.json\"\nProcess Info:\n",
     "Remaining PIDs:\n- 4242\n- 5151\n", "Remaining PIDs: []\n", ""},
    {"toml", "  ReviewedReport = \"/var/tmp/review #1.json\"\n",
     "  Signal = 15\n  ReviewedReport = \"/var/tmp/review #1.json\"\n\n[[Process]]\n",
     "\n[Remaining]\n  PIDs = [4242, 5151]\n", "\n[Remaining]\n  PIDs = []\n", ""},
};

// `text` without the first occurrence of `part`; empty when it has none.
std::string Without(std::string text, std::string_view part) {
  const size_t at = text.find(part);
  if (at == std::string::npos) return "";
  return text.erase(at, part.size());
}

// The two additions of a YAML report as PyYAML reads them: [reviewed path, remaining PIDs].
json PyYamlAdditions(const std::string& doc) {
  const testing::TestDir dir;
  const std::string path = dir.Write("report.yml", doc);
  const std::string cmd =
      "/usr/bin/python3 -c 'import json, sys, yaml; d = yaml.safe_load(open(sys.argv[1])); "
      "print(json.dumps([d[\"Filter Parameters\"][\"Reviewed Report\"], d[\"Remaining "
      "PIDs\"]]))' " +
      path;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
  }
  return json::parse(out, nullptr, false);
}

class FollowUpReportTest : public ::testing::Test {
 protected:
  static std::string Encode(std::string_view fmt, const Args& args,
                            const std::vector<int32_t>* remaining) {
    const std::optional<ProcList> procs = ProcList{testing::SampleProcess()};
    Result<std::string> r =
        encodeReport(fmt, ReportHeaderOf(args), procs, HostSystem().LocalZone(), remaining);
    EXPECT_TRUE(r.ok()) << fmt;
    return r.ok() ? *r : std::string();
  }

  static Args ReviewedArgs() {
    Args a = testing::SampleArgs();
    a.Reviewed = std::string(kReviewed);
    return a;
  }

  testing::ScopedTimeZone tz_{"Europe/Berlin"};
};

TEST_F(FollowUpReportTest, ReviewedPathEndsTheFilterSection) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fmt);
    const std::string with = Encode(c.fmt, ReviewedArgs(), nullptr);
    EXPECT_NE(with.find(c.reviewed_place), std::string::npos) << with;
    // It is the only difference from the same run without --reviewed.
    EXPECT_EQ(Without(with, c.reviewed), Encode(c.fmt, testing::SampleArgs(), nullptr));
  }
}

TEST_F(FollowUpReportTest, RemainingPidsEndTheDocument) {
  const std::vector<int32_t> left = {4242, 5151};
  const std::vector<int32_t> none;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fmt);
    const std::string without = Encode(c.fmt, testing::SampleArgs(), nullptr);
    ASSERT_TRUE(without.ends_with(c.close));
    const std::string head = without.substr(0, without.size() - c.close.size());
    EXPECT_EQ(Encode(c.fmt, testing::SampleArgs(), &left),
              head + std::string(c.remaining) + std::string(c.close));
    EXPECT_EQ(Encode(c.fmt, testing::SampleArgs(), &none),
              head + std::string(c.none_remaining) + std::string(c.close));
  }
}

// The additions read back with the reference parsers as a text and a list of numbers.
TEST_F(FollowUpReportTest, AdditionsReadBack) {
  const std::vector<int32_t> left = {4242, 5151};
  const Args args = ReviewedArgs();
  for (std::string_view fmt : {"json", "cjson"}) {
    const json doc = json::parse(Encode(fmt, args, &left));
    EXPECT_EQ(doc["filter"]["reviewed"], kReviewed) << fmt;
    EXPECT_EQ(doc["remaining"], json({4242, 5151})) << fmt;
    EXPECT_EQ(doc.size(), 3u) << fmt;
  }
  for (std::string_view fmt : {"xml", "cxml"}) {
    const std::string text = Encode(fmt, args, &left);
    pugi::xml_document x;
    ASSERT_TRUE(x.load_buffer(text.data(), text.size())) << fmt;
    EXPECT_EQ(std::string(x.child("stats").child("filter").attribute("reviewed").value()),
              kReviewed);
    std::vector<int> pids;
    for (const auto& p : x.child("stats").child("remaining").children("pid")) {
      pids.push_back(p.text().as_int());
    }
    EXPECT_EQ(pids, (std::vector<int>{4242, 5151})) << fmt;
  }
  {
    const toml::table t = toml::parse(Encode("toml", args, &left));
    EXPECT_EQ(t["FilterParams"]["ReviewedReport"].value<std::string>(), kReviewed);
    const toml::array* pids = t["Remaining"]["PIDs"].as_array();
    ASSERT_NE(pids, nullptr);
    ASSERT_EQ(pids->size(), 2u);
    EXPECT_EQ((*pids)[0].value<int64_t>(), 4242);
    EXPECT_EQ((*pids)[1].value<int64_t>(), 5151);
    EXPECT_EQ(t["Process"].as_array()->size(), 1u);
  }
  EXPECT_EQ(PyYamlAdditions(Encode("yml", args, &left)),
            json::array({kReviewed, json::array({4242, 5151})}));
}

}  // namespace
}  // namespace vantrel
