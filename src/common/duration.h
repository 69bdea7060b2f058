// Durations: a signed 64-bit count of nanoseconds, with the program's text form and parser.
//
// Text form: "0s" for zero; below one second a single unit ("ns", "µs", "ms") with a
// decimal fraction without trailing zeros (1.5µs); from one second on hours, minutes and
// seconds (1h0m0s, 1m30s, 1.5s); a leading "-" when negative.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantrel {

using Duration = std::chrono::nanoseconds;

std::string DurationString(Duration d);

// Parses an optional sign and one or more terms of a decimal number and a unit ("ns",
// "us", "µs", "μs", "ms", "s", "m", "h"), as in 300ms, -1.5h or 2h45m; "0" needs no unit.
// Fails on empty text, a missing or unknown unit, or a value outside the int64 range.
Result<Duration> ParseDuration(std::string_view s);

}  // namespace vantrel
