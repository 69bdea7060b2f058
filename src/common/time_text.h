// Text forms of points in time, in the host's local zone (TZ, /etc/localtime).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

using TimePoint = std::chrono::system_clock::time_point;

// "2024/03/05 14:07:09": the fatal line and log file headers.
std::string LogDateTime(TimePoint t);

// "Mar  5 14:07:09": syslog time stamps.
std::string SyslogStamp(TimePoint t);

// "2024-03-05 14:07:09 +0100 CET": creation times in scan messages. A non-zero fraction of a
// second is written after the seconds, without trailing zeros. Where the zone has no
// abbreviation, the offset stands in its place.
std::string ScanTimeText(TimePoint t);

// "2024-03-05T14:07:09+01:00" (or "Z" for a zero offset), the fraction as above: reports.
// A zone whose offset is not a whole number of minutes, or lies beyond ±23:59, has no
// offset that RFC 3339 can write: such a time is written in UTC, with "Z".
std::string Rfc3339(TimePoint t);

// Reads an RFC 3339 date and time back ("2024-03-05T14:07:09+01:00", "...Z", either letter
// in lower case too, a fraction allowed) as seconds since the epoch, the fraction cut away;
// nothing when the text is none or names a date or time that does not exist.
std::optional<int64_t> Rfc3339Seconds(std::string_view text);

// Seconds since the epoch of a date and time of the Gregorian calendar at a UTC offset of
// `offset_minutes`; nothing for a date or time that does not exist, or an offset of a day
// or more. Leap seconds are not counted, as the epoch seconds do not count them.
std::optional<int64_t> EpochSeconds(int year, int month, int day, int hour, int minute, int second,
                                    int offset_minutes);

}  // namespace vantrel
