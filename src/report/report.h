// The report document and its six encodings.
//
// `Procs` only refers to the run's records; encoding reads them and changes nothing. The
// format value picks the encoder: "json" and "cjson" (indented and condensed JSON), "xml"
// and "cxml" (indented and condensed XML), "yml" and "toml". JSON and XML documents end
// without a line break, YAML and TOML documents with one.
//
// Every encoding keeps an absent value apart from a present empty one, and hands back
// every text as that same text wherever the format can hold it (JSON and XML replace bytes
// that are not UTF-8 with U+FFFD, as TOML does; YAML escapes them as \xNN).
//
// The keys of every field, and the kind of value that says how it is written, are in the
// report's schema (report/schema.h).
//
// Thread-safety: pure functions over const records; any number may run at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args/stage_records.h"
#include "common/result.h"
#include "common/time_text.h"
#include "survey/proc_info.h"

namespace vantrel {

using ProcList = std::vector<std::shared_ptr<ProcInfo>>;

struct Procs {
  // The name of the XML root element; never written as a value.
  static constexpr std::string_view XMLName = "stats";
  const ReportHeader* Filter = nullptr;                // always set
  const std::optional<ProcList>* Processes = nullptr;  // absent when nothing was selected
  // A run with --wait: the PIDs of the signalled processes still running when the waiting
  // ended, written after the process list (schema::kRemainingList). Null: not written.
  const std::vector<int32_t>* Remaining = nullptr;
  // The zone that times are written in; always set.
  const Zone* zone = nullptr;
};

// Encodes the run's report in format `fmt`, with the filter section `header` and its times in
// `zone`; `remaining` as Procs::Remaining. Fails only for a format value that names no encoder,
// which the option parser never lets through.
Result<std::string> encodeReport(std::string_view fmt, const ReportHeader& header,
                                 const std::optional<ProcList>& procs, const Zone& zone,
                                 const std::vector<int32_t>* remaining = nullptr);

// The error-level message the driver logs when the encoder of `fmt` fails, with the error
// for its %v ("main: Reecived error marshaling to JSON: %v"); empty for an unknown format.
std::string_view ReportFailureMessage(std::string_view fmt);

// The encoders behind the format values.
std::string EncodeJson(const Procs& doc, bool indent);
std::string EncodeXml(const Procs& doc, bool indent);
std::string EncodeYaml(const Procs& doc);
std::string EncodeToml(const Procs& doc);

}  // namespace vantrel
