/*
 * Picks an encoder by format value from one constant table and runs it on a Procs assembled from
 * the arguments. Both public functions search the table through Find, so a new row makes a format
 * known to encoding and to its failure message together. Matching is exact and case-sensitive, and
 * the only error produced here is the one for an unknown format.
 */
#include "report/report.h"

#include <array>

namespace vantrel {
namespace {

struct Encoding {
  std::string_view fmt;
  // A plain function pointer: the capture-less lambdas below convert to it and fix the indent
  // flag, giving JSON and XML the same signature as the others.
  std::string (*encode)(const Procs&);
  std::string_view failure_message;
};

// "Reecived" is spelt so on purpose: log searches and alerts match these messages as they are.
constexpr std::array<Encoding, 6> kEncodings{{
    {"json", [](const Procs& d) { return EncodeJson(d, true); },
     "main: Reecived error marshaling to JSON: %v"},
    {"cjson", [](const Procs& d) { return EncodeJson(d, false); },
     "main: Reecived error marshaling to condensed JSON: %v"},
    {"xml", [](const Procs& d) { return EncodeXml(d, true); },
     "main: Reecived error marshaling to XML: %v"},
    {"cxml", [](const Procs& d) { return EncodeXml(d, false); },
     "main: Reecived error marshaling to condensed XML: %v"},
    {"yml", EncodeYaml, "main: Reecived error marshaling to YAML: %v"},
    {"toml", EncodeToml, "main: Reecived error marshaling to TOML: %v"},
}};

const Encoding* Find(std::string_view fmt) {
  for (const auto& e : kEncodings) {
    if (e.fmt == fmt) return &e;
  }
  return nullptr;
}

}  // namespace

Result<std::string> encodeReport(std::string_view fmt, const ReportHeader& header,
                                 const std::optional<ProcList>& procs, const Zone& zone,
                                 const std::vector<int32_t>* remaining) {
  const Encoding* e = Find(fmt);
  if (e == nullptr) return Error("unknown report format \"" + std::string(fmt) + "\"");
  // Borrows addresses of the arguments, which have to live only until encode returns its own
  // string.
  const Procs doc{&header, &procs, remaining, &zone};
  return e->encode(doc);
}

std::string_view ReportFailureMessage(std::string_view fmt) {
  const Encoding* e = Find(fmt);
  return e == nullptr ? std::string_view() : e->failure_message;
}

}  // namespace vantrel
