// The four readers behind parseReviewedReport, and what they share. Internal to the reader.
//
// Each reader takes the whole text and returns the listed processes, or an Error whose text
// begins with the format's name and says where ("JSON, processes[2].pid: ...", "YAML, line
// 4, column 3: ..."). None lets an exception out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "scan/reviewed.h"

namespace vantrel::reviewed {

using Entries = std::vector<ReviewedProcs::Entry>;

Result<Entries> ReadJson(std::string_view text);
Result<Entries> ReadXml(std::string_view text);
Result<Entries> ReadYaml(std::string_view text);
Result<Entries> ReadToml(std::string_view text);

// How deep a reader follows nested values it does not need before it gives up: the reports
// nest five levels, so anything near this is no report, and a bound keeps a crafted file from
// costing the parsers unbounded memory.
inline constexpr int kMaxDepth = 64;

// A PID as the XML and YAML reports write it: decimal digits, 1 to 2147483647.
std::optional<int32_t> PidFromText(std::string_view text);
// A PID as JSON and TOML carry it: an integer in the same range.
std::optional<int32_t> PidFromInteger(int64_t value);

// Seconds since the epoch of a date and time in a UTC offset; nothing for an impossible one.
std::optional<int64_t> EpochSeconds(int year, int month, int day, int hour, int minute, int second,
                                    int offset_minutes);

// An RFC 3339 date and time ("2024-03-05T14:07:09+01:00", "...Z", a fraction allowed and
// cut to whole seconds); nothing when the text is none.
std::optional<int64_t> Rfc3339Seconds(std::string_view text);

// "line 3, column 7" of byte `offset` in `text`, both counted from 1.
std::string LineColumn(std::string_view text, size_t offset);

// A value from the file, fit for a message: quoted with escapes, long ones cut.
std::string Shown(std::string_view value);

}  // namespace vantrel::reviewed
