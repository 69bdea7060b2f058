// The report encoders over random records and texts.
//
// Input: the filter settings and up to four processes, their numbers, IDs, times and
// connections drawn from the front of the input and their texts cut from the rest (see
// fuzz_input.h), so that texts carry any byte: line feeds, NUL and other controls, quotes,
// markup characters and invalid UTF-8.
//
// Checks: each of the six encodings is well-formed to its reference parser (nlohmann-json,
// pugixml, toml++, libyaml) and reads back to exactly the values written, or to the
// replacements the format requires (support/report_readback.h says which); the indented
// and condensed forms of JSON and XML read back alike; encoding twice gives the same bytes.
#include <toml++/toml.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "linux/system.h"
#include "report/report.h"
#include "support/report_readback.h"
#include "yaml_model.h"

namespace {

using nlohmann::json;
using vantrel::fuzz::Input;
using vantrel::testing::ReadBack;

// With the bit clear nothing is drawn from the input, so a missing text leaves its bytes to the
// fields after it. The shift binds tighter than the mask: bits 0x14 with bit 2 gives 5 & 1, so a
// text is drawn.
std::optional<std::string> MaybeText(Input& in, uint8_t bits, int bit) {
  if ((bits >> bit & 1) == 0) return std::nullopt;
  return in.Text();
}

// UnmarshalFlag gives an error as a true value, so `out` is set only when the text is accepted. A
// refused text has still been drawn from the input and leaves `out` unset, and the run goes on
// without that filter.
void MaybeRegex(Input& in, uint8_t bits, int bit, std::optional<vantrel::RegexArg>& out) {
  if ((bits >> bit & 1) == 0) return;
  vantrel::RegexArg re;
  if (!re.UnmarshalFlag(in.Text())) out = std::move(re);
}

// The order of the draws decides what each input byte means, so moving one gives saved inputs
// another meaning. A first byte of 35 (1 + 2 + 32) sets the excluded PIDs, the minimum age and the
// connections flag.
vantrel::Args MakeArgs(Input& in) {
  vantrel::Args a;
  const uint8_t bits = in.Byte();
  if (bits & 1) {
    // Set before the count is drawn, so that a count of 0 gives a list that is present but empty,
    // a different case from no list.
    a.ExcludePids.emplace();
    for (int n = in.Byte() % 4; n > 0; --n) a.ExcludePids->push_back(in.Number<int32_t>());
  }
  if (bits & 2) a.MinAge = vantrel::Duration(in.Number<int64_t>());
  if (bits & 4) a.MaxAge = vantrel::Duration(in.Number<int64_t>());
  a.ForceAllowNonRoot = bits & 8;
  a.ForceAllowRoot = bits & 16;
  a.IncludeConns = bits & 32;
  if (bits & 64) a.Signal = vantrel::SigArg{in.Number<int64_t>()};
  // A second byte holds one bit for each of the eight expressions, so any mix of them can occur.
  const uint8_t re_bits = in.Byte();
  MaybeRegex(in, re_bits, 0, a.FilterName);
  MaybeRegex(in, re_bits, 1, a.NoFilterName);
  MaybeRegex(in, re_bits, 2, a.FilterBin);
  MaybeRegex(in, re_bits, 3, a.NoFilterBin);
  MaybeRegex(in, re_bits, 4, a.FilterCmd);
  MaybeRegex(in, re_bits, 5, a.NoFilterCmd);
  MaybeRegex(in, re_bits, 6, a.FilterUsr);
  MaybeRegex(in, re_bits, 7, a.NoFilterUsr);
  return a;
}

// Six bits make each field present or absent independently of the others, including mixes such as
// a port without its address.
std::shared_ptr<vantrel::ProcConn> MakeConn(Input& in) {
  auto c = std::make_shared<vantrel::ProcConn>();
  const uint8_t bits = in.Byte();
  if (bits & 1) c->LocalPort = in.Number<uint16_t>();
  if (bits & 2) c->RemotePort = in.Number<uint16_t>();
  c->Local = MaybeText(in, bits, 2);
  c->Remote = MaybeText(in, bits, 3);
  c->ConnectionType = MaybeText(in, bits, 4);
  c->Status = MaybeText(in, bits, 5);
  return c;
}

// Bits 0 to 3 choose the start time, the user IDs, the group IDs and the connections; bits 4 to 6
// choose the three texts. The PID is drawn regardless and may be zero or negative.
std::shared_ptr<vantrel::ProcInfo> MakeProcess(Input& in) {
  auto p = std::make_shared<vantrel::ProcInfo>();
  const uint8_t bits = in.Byte();
  p->PID = in.Number<int32_t>();
  if (bits & 1) {
    // Creation times come from the boot time and whole seconds since: 1970 to 2200.
    const int64_t s = static_cast<int64_t>(in.Number<uint32_t>()) * 2;
    // The draw is widened to 64 bits before it is doubled, so it cannot wrap. The largest value,
    // 4294967295 * 2 = 8589934590 seconds, still fits a signed 64-bit count of nanoseconds.
    p->Start = std::chrono::system_clock::time_point(std::chrono::seconds(s));
  }
  if (bits & 2) {
    // Braced lists are evaluated from left to right, so the four draws have a fixed order; as
    // plain function arguments they would not.
    p->UIDs = vantrel::ProcUIDs{{in.Number<uint32_t>()},
                                {in.Number<uint32_t>()},
                                {in.Number<uint32_t>()},
                                {in.Number<uint32_t>()}};
  }
  if (bits & 4) {
    p->GIDs = vantrel::ProcGIDs{{in.Number<uint32_t>()},
                                {in.Number<uint32_t>()},
                                {in.Number<uint32_t>()},
                                {in.Number<uint32_t>()}};
  }
  // No presence bit here: the list holds 0 to 3 entries.
  for (int n = in.Byte() % 4; n > 0; --n) p->AssociatedGIDs.push_back(in.Number<uint32_t>());
  if (bits & 8) {
    p->Connections.emplace();
    for (int n = in.Byte() % 3; n > 0; --n) p->Connections->push_back(MakeConn(in));
  }
  p->Cmd = MaybeText(in, bits, 4);
  p->Name = MaybeText(in, bits, 5);
  p->Bin = MaybeText(in, bits, 6);
  return p;
}

// Any encoding error counts as a fault here, so this suits only formats that must accept every
// record. The yml encoding, which may refuse an expression, is called directly instead.
std::string Encode(std::string_view fmt, const vantrel::Args& args,
                   const std::optional<vantrel::ProcList>& procs) {
  auto r = vantrel::encodeReport(fmt, vantrel::ReportHeaderOf(args), procs,
                                 vantrel::HostSystem().LocalZone());
  FUZZ_CHECK(r.ok(), std::string(fmt) + " fails: " + r.error().text());
  std::string doc = std::move(r).value();
  auto again = vantrel::encodeReport(fmt, vantrel::ReportHeaderOf(args), procs,
                                     vantrel::HostSystem().LocalZone());
  FUZZ_CHECK(again.ok() && again.value() == doc, std::string(fmt) + " is not deterministic");
  return doc;
}

// Prints the document and both models before aborting, since the abort is what marks the input as
// failing.
void Compare(const json& got, const json& want, std::string_view fmt, const std::string& doc) {
  if (got == want) return;
  std::fprintf(stderr,
               "%.*s read back differently\n--- document:\n%s\n--- got:\n%s\n--- want:\n%s\n",
               static_cast<int>(fmt.size()), fmt.data(), doc.c_str(), got.dump(1).c_str(),
               want.dump(1).c_str());
  std::abort();
}

// With exceptions turned off, a syntax error gives a discarded value, which the check reports
// along with the document. The model is then built from the text, not from this tree.
json FromJson(const std::string& doc) {
  json j = json::parse(doc, nullptr, false);
  FUZZ_CHECK(!j.is_discarded(), "JSON does not parse:\n" + doc);
  return vantrel::testing::ModelFromJson(doc);
}

// The size is passed along, so a NUL byte does not cut the document short, and naming UTF-8 turns
// off the guessing of the encoding.
json FromXml(const std::string& doc) {
  pugi::xml_document x;
  const pugi::xml_parse_result r =
      x.load_buffer(doc.data(), doc.size(), pugi::parse_default, pugi::encoding_utf8);
  FUZZ_CHECK(r, std::string("XML does not parse: ") + r.description() + " at " +
                    std::to_string(r.offset) + "\n" + doc);
  return vantrel::testing::ModelFromXml(doc);
}

// The parse is run only for its exception, which becomes a failed check that shows the line and
// the document.
json FromToml(const std::string& doc) {
  try {
    (void)toml::parse(doc);
  } catch (const toml::parse_error& e) {
    FUZZ_CHECK(false, std::string("TOML does not parse: ") + std::string(e.description()) +
                          " at line " + std::to_string(e.source().begin.line) + "\n" + doc);
  }
  return vantrel::testing::ModelFromToml(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Times are written in the local zone: one with an offset and daylight saving time.
  static const bool zone = [] {
    // Runs once per process, before the first report is encoded, and replaces any TZ already set,
    // so results do not depend on the machine's zone.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return true;
  }();
  (void)zone;

  Input in(data, size);
  const vantrel::Args args = MakeArgs(in);
  std::optional<vantrel::ProcList> procs;
  const uint8_t count = in.Byte();
  // Bit 2 says whether there is a list and the low two bits give its length: 6 gives two
  // processes, 4 an empty list and 3 no list at all.
  if (count & 4) {
    procs.emplace();
    for (int n = count % 4; n > 0; --n) procs->push_back(MakeProcess(in));
  }

  const std::string json_doc = Encode("json", args, procs);
  const json want_json = vantrel::testing::ExpectedModel(args, procs, ReadBack::kJson);
  Compare(FromJson(json_doc), want_json, "json", json_doc);
  const std::string cjson_doc = Encode("cjson", args, procs);
  // Compared with the same model as the indented form, which ties the two forms to each other.
  Compare(FromJson(cjson_doc), want_json, "cjson", cjson_doc);

  const json want_xml = vantrel::testing::ExpectedModel(args, procs, ReadBack::kXml);
  const std::string xml_doc = Encode("xml", args, procs);
  Compare(FromXml(xml_doc), want_xml, "xml", xml_doc);
  const std::string cxml_doc = Encode("cxml", args, procs);
  Compare(FromXml(cxml_doc), want_xml, "cxml", cxml_doc);

  const std::string toml_doc = Encode("toml", args, procs);
  FUZZ_CHECK(toml_doc.ends_with('\n'), toml_doc);
  Compare(FromToml(toml_doc), vantrel::testing::ExpectedModel(args, procs, ReadBack::kToml), "toml",
          toml_doc);

  auto yml = vantrel::encodeReport("yml", vantrel::ReportHeaderOf(args), procs,
                                   vantrel::HostSystem().LocalZone());
  if (!yml.ok()) {
    // Only an expression that is no well-formed YAML may fail the YAML encoding.
    bool any_regex = false;
    for (const auto* re :
         {&args.FilterName, &args.NoFilterName, &args.FilterBin, &args.NoFilterBin, &args.FilterCmd,
          &args.NoFilterCmd, &args.FilterUsr, &args.NoFilterUsr}) {
      any_regex = any_regex || re->has_value();
    }
    FUZZ_CHECK(any_regex, "yml fails: " + yml.error().text());
    // A refused expression ends the run as a pass; the other five encodings have been checked by
    // now.
    return 0;
  }
  const std::string yaml_doc = std::move(yml).value();
  FUZZ_CHECK(yaml_doc.ends_with('\n'), yaml_doc);
  std::string error;
  const auto got = vantrel::fuzz::ModelFromYamlLib(yaml_doc, error);
  FUZZ_CHECK(got.has_value(), "YAML does not read back: " + error + "\n" + yaml_doc);
  Compare(*got, vantrel::testing::ExpectedModel(args, procs, ReadBack::kYaml), "yml", yaml_doc);
  return 0;
}
