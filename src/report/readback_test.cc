// Every report reads back, with a well-kept parser of its format, to exactly the values
// that were written: the sample and edge runs, a table of hard texts, and expressions.
#include <gtest/gtest.h>

#include "linux/system.h"
#include "report/report.h"
#include "support/report_readback.h"
#include "support/report_sample.h"

namespace vantrel {
namespace {

using nlohmann::json;
using testing::ReadBack;

// Texts that formats and readers like to get wrong.
const std::string_view kHardTexts[] = {
    "",
    "\"q\"",
    "'q'",
    R"(C:\dir\\x)",
    std::string_view("nul\0byte", 8),
    "\x01\x1b[0m\x7f",
    "exampled --listen 8080\n--verbose",
    "a\n",
    "a\n\n",
    "\n",
    "\n\n",
    " a\nb",
    "\n a",
    "a\r\nb",
    "bad \xff\xfe utf-8 \xe2\x82",
    "<&>",
    "line\u2028separator\u2029",
    "next\u0085line",
    "\u009b31mred\u009b0m \u0080\u009f",
    "\uFEFFbom \uFFFE\uFFFF",
    "caf\u00e9",
    "\u8fdb\u7a0b",
    "\U0001F600",
    "\u202eevil\u202c \u2066x\u2069",
    "zero\u200bwidth\u2060",
    "tag\U000E0001\U000E007F",
    "no\u00a0break",
    "private\ue000 \U0010FFFD",
    "true",
    "no",
    "Off",
    "y",
    "123",
    "0x1f",
    "+0x1f",
    "1.5",
    "1_000",
    "2024-03-05",
    "2024-03-05T14:07:09+01:00",
    "-1:30",
    "1:30.5",
    "null",
    "~",
    "-",
    "- x",
    "? x",
    ": x",
    "=",
    "<<",
    ".inf",
    "-.Inf",
    ".NaN",
    "a\tb",
    "::",
    "::1",
    "fe80::1",
    "0.0.0.0",
    "1.2.3",
    " lead",
    "trail ",
    "a: b",
    "a #b",
    "#c",
    "%x",
    "@x",
    "`x",
    "|x",
    ">x",
    "*x",
    "&x",
    "!x",
    "[x]",
    "{x}",
    "x,y",
    "---",
    "...",
};

// Patterns get a table of their own because they travel as RegexArg, through SampleRegex, and not
// as plain strings. Several, such as true, 123, ~ and null, turn into another type if YAML leaves
// them unquoted, so the value read back would differ.
const std::string_view kExpressions[] = {
    "[a-z]+d", "{a}",         "&a",      "!t",           "true",     "no",         "123",
    "0x1f",    "~",           "a: b",    "a #b",         "- x",      R"("q")",     "'q'",
    R"(\d+)",  "^exampled$",  "",        "^/usr/s?bin/", "(?i)x|y",  "2024-03-05", "null",
    "=",       "<<",          ".inf",    "a\tb",         "a\nb",     "-",          "a:",
    " a",      "#x",          "...",     "a#b",          R"(\"x)",   "a:b",        "x{2}",
    "a,b",     "[[:alpha:]]", "^a$|^b$", "caf\u00e9",    "a\u202eb", "x\u200b",
};

// One run to encode. A procs of nullopt is not the same input as an empty list: JSON writes null
// for the first and [] for the second.
struct Doc {
  std::string name;
  Args args;
  std::optional<ProcList> procs;
};

std::vector<Doc> Docs() {
  std::vector<Doc> docs;
  docs.push_back({"sample", testing::SampleArgs(), ProcList{testing::SampleProcess()}});
  docs.push_back({"edge", testing::EdgeArgs(), testing::EdgeProcesses()});
  docs.push_back({"nothing selected", Args{}, std::nullopt});
  docs.push_back({"empty selection", Args{}, ProcList{}});

  // Creation times at the clock's ends, where a start tick count it cannot hold saturates.
  ProcList far;
  // With a clock that counts nanoseconds in a signed 64-bit integer, the range ends near
  // 9223372036.85 seconds either side of the epoch, so these are the outermost whole seconds; one
  // more would overflow in the conversion to time_point.
  for (int64_t s : {int64_t{9223372036}, int64_t{-9223372036}}) {
    // Needs a record of its own from SampleProcess at each turn, because p is changed in place
    // after the call.
    auto p = testing::SampleProcess();
    p->Start = std::chrono::system_clock::time_point(std::chrono::seconds(s));
    far.push_back(p);
  }
  docs.push_back({"clock ends", testing::SampleArgs(), far});

  // One process per hard text, the text in every text field.
  ProcList hard;
  for (std::string_view text : kHardTexts) {
    auto p = testing::SampleProcess();
    // Built from the view's length, so the text with an embedded NUL arrives with its 8 bytes
    // whole.
    p->Cmd = p->Name = p->Bin = std::string(text);
    auto c = std::make_shared<ProcConn>();
    c->Local = c->Remote = c->ConnectionType = c->Status = std::string(text);
    p->Connections = std::vector<std::shared_ptr<ProcConn>>{c};
    hard.push_back(p);
  }
  docs.push_back({"hard texts", testing::SampleArgs(), hard});

  // One run per expression, the expression in every expression field.
  for (std::string_view text : kExpressions) {
    Args a;
    const RegexArg re = testing::SampleRegex(text);
    a.FilterName = a.NoFilterName = a.FilterBin = a.NoFilterBin = re;
    a.FilterCmd = a.NoFilterCmd = a.FilterUsr = a.NoFilterUsr = re;
    // Only the filter section matters here, so procs stays nullopt. The expression goes into the
    // run's name because a failure prints that name.
    docs.push_back({"expression " + std::string(text), a, std::nullopt});
  }
  return docs;
}

class ReadBackTest : public ::testing::Test {
 protected:
  static std::string Encode(std::string_view fmt, const Doc& d) {
    Result<std::string> r =
        encodeReport(fmt, ReportHeaderOf(d.args), d.procs, HostSystem().LocalZone());
    // ASSERT macros need a void function, so a failed encoding is recorded here and the caller
    // carries on with an empty text.
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::string();
  }

  static void ExpectModel(const Doc& d, ReadBack f, const json& got) {
    // The expectation is computed from the inputs and the format, not from the encoder's output,
    // since formats differ in what they can carry.
    const json want = testing::ExpectedModel(d.args, d.procs, f);
    // The patch that would turn what was expected into what was read.
    EXPECT_TRUE(got == want) << d.name << ": " << json::diff(want, got).dump();
  }

  // Fixes the zone for the length of a test, so written times do not depend on the machine's own
  // setting.
  testing::ScopedTimeZone tz_{"Europe/Berlin"};
};

TEST_F(ReadBackTest, Json) {
  for (const Doc& d : Docs()) {
    // Both go through one parser and one model, so indentation must not alter a value.
    for (std::string_view fmt : {"json", "cjson"}) {
      SCOPED_TRACE(fmt);
      ExpectModel(d, ReadBack::kJson, testing::ModelFromJson(Encode(fmt, d)));
    }
  }
}

TEST_F(ReadBackTest, Xml) {
  for (const Doc& d : Docs()) {
    for (std::string_view fmt : {"xml", "cxml"}) {
      SCOPED_TRACE(fmt);
      ExpectModel(d, ReadBack::kXml, testing::ModelFromXml(Encode(fmt, d)));
    }
  }
}

TEST_F(ReadBackTest, Toml) {
  for (const Doc& d : Docs())
    ExpectModel(d, ReadBack::kToml, testing::ModelFromToml(Encode("toml", d)));
}

TEST_F(ReadBackTest, Yaml) {
  const std::vector<Doc> docs = Docs();
  std::vector<std::string> texts;
  // All reports are encoded first and parsed in a single call; models[i] belongs to docs[i] by
  // position alone.
  for (const Doc& d : docs) texts.push_back(Encode("yml", d));
  const std::vector<json> models = testing::ModelsFromYaml(texts);
  // Fatal, because the loop below indexes models by the length of docs.
  ASSERT_EQ(models.size(), docs.size());
  for (size_t i = 0; i < docs.size(); ++i) ExpectModel(docs[i], ReadBack::kYaml, models[i]);
}

// Characters that would make a report show on a terminal other than it reads (a text turned
// around, an invisible one, a line broken where none is) are written escaped, in each
// format's own form, and read back as themselves.
TEST_F(ReadBackTest, UnprintableCharactersAreEscapedInEachFormatsOwnForm) {
  struct Row {
    const char* name;
    std::string_view raw;
    std::string_view json, xml, yaml, toml;  // the escaped forms
  };
  const Row rows[] = {
      {"right-to-left override", "\u202e", R"(\u202e)", "&#x202E;", R"(\u202e)", R"(\u202e)"},
      {"zero width space", "\u200b", R"(\u200b)", "&#x200B;", R"(\u200b)", R"(\u200b)"},
      {"line separator", "\u2028", R"(\u2028)", "&#x2028;", R"(\u2028)", R"(\u2028)"},
      {"byte order mark", "\ufeff", R"(\ufeff)", "&#xFEFF;", R"(\ufeff)", R"(\ufeff)"},
      {"tag character", "\U000E0001", R"(\udb40\udc01)", "&#xE0001;", R"(\U000e0001)",
       R"(\U000e0001)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string text = "gnp." + std::string(r.raw) + "exe";
    auto p = testing::SampleProcess();
    p->Cmd = text;
    const Doc d{r.name, testing::SampleArgs(), ProcList{p}};
    struct Form {
      const char* fmt;
      std::string want;
    };
    // The sample's own command line is an unquoted YAML scalar, but here the quotes are required:
    // YAML reads escapes only inside double quotes.
    const Form forms[] = {
        {"json", "\"cmd\": \"gnp." + std::string(r.json) + "exe\""},
        {"cjson", "\"cmd\":\"gnp." + std::string(r.json) + "exe\""},
        {"xml", "cmd=\"gnp." + std::string(r.xml) + "exe\""},
        {"yml", "Command Line: \"gnp." + std::string(r.yaml) + "exe\"\n"},
        {"toml", "CommandLine = \"gnp." + std::string(r.toml) + "exe\"\n"},
    };
    for (const Form& f : forms) {
      SCOPED_TRACE(f.fmt);
      const std::string doc = Encode(f.fmt, d);
      EXPECT_NE(doc.find(f.want), std::string::npos) << doc;
      // Searches the whole report, so a raw copy next to a correctly escaped one would also fail.
      EXPECT_EQ(doc.find(r.raw), std::string::npos) << "written raw";
    }
    ExpectModel(d, ReadBack::kJson, testing::ModelFromJson(Encode("json", d)));
    ExpectModel(d, ReadBack::kXml, testing::ModelFromXml(Encode("xml", d)));
    ExpectModel(d, ReadBack::kToml, testing::ModelFromToml(Encode("toml", d)));
    const std::vector<json> yaml = testing::ModelsFromYaml({Encode("yml", d)});
    ASSERT_EQ(yaml.size(), 1u);
    ExpectModel(d, ReadBack::kYaml, yaml[0]);
  }
}

// The model's own conversions, so that a fault there cannot hide one in the encoders.
TEST(CarriedTextTest, PerFormat) {
  // 0xFF occurs in no valid UTF-8 sequence and becomes U+FFFD; the control character 0x01
  // survives, as JSON can escape it.
  EXPECT_EQ(testing::CarriedText("a\xff\x01", ReadBack::kJson), "a\uFFFD\x01");
  // XML 1.0 has no way to write 0x01, not even as a character reference, so it is replaced as
  // well.
  EXPECT_EQ(testing::CarriedText("a\xff\x01", ReadBack::kXml), "a\uFFFD\uFFFD");
  EXPECT_EQ(testing::CarriedText("a\xff\x01", ReadBack::kToml), "a\uFFFD\x01");
  EXPECT_EQ(testing::CarriedText("a\xff\x01", ReadBack::kYaml), "a\uFFFD\x01");
  // Tab, line feed and carriage return are the control characters below U+0020 that XML 1.0
  // admits; U+FFFF is excluded although its UTF-8 bytes are well formed.
  EXPECT_EQ(testing::CarriedText("\t\n\r\uFFFF", ReadBack::kXml), "\t\n\r\uFFFD");
}

}  // namespace
}  // namespace vantrel
