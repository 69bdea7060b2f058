// The reader of reviewed reports (--reviewed) over arbitrary file contents.
//
// Input: the whole file.
//
// Checks, besides never crashing and never letting an exception out: a file is either read
// or refused with a message that names the format and where, or says that it is no report;
// and a file read as JSON is one that nlohmann-json's own tree parser accepts too, with a
// "processes" list as long as the number of processes read (or null when none was).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "report/reviewed_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vantrel::Result<vantrel::ReviewedReport> r = vantrel::ParseReviewedReport(text);
  if (!r.ok()) {
    const std::string& e = r.error().text();
    bool known = e.starts_with("no Vantrel report: ");
    for (std::string_view format : {"JSON", "XML", "YAML", "TOML"}) {
      known = known || e.starts_with(std::string(format) + ": ") ||
              e.starts_with(std::string(format) + ", ");
    }
    FUZZ_CHECK(known, e);
    return 0;
  }
  if (r->format == "JSON") {
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    FUZZ_CHECK(doc.is_object(), "read as a report, but no JSON object to nlohmann-json");
    const nlohmann::json& procs = doc.at("processes");
    FUZZ_CHECK(procs.is_null() ? r->procs.size() == 0 : procs.size() == r->procs.size(),
               "the count of processes differs");
    FUZZ_CHECK(doc.at("filter").is_object(), "no filter object");
  }
  return 0;
}
