// Text forms of points in time, in a zone that the caller hands over: the host's local zone
// (TZ, /etc/localtime) is read in linux/ (System::LocalZone), so that these texts are pure
// and a test can write them in a zone of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

using TimePoint = std::chrono::system_clock::time_point;

// A whole second as a zone reads it: the date and time of its calendar and clock there, the
// offset from UTC and the zone's abbreviation.
struct ZoneTime {
  int64_t year = 1970;
  int month = 1;             // 1 to 12
  int day = 1;               // 1 to 31
  int hour = 0;              // 0 to 23
  int minute = 0;            // 0 to 59
  int second = 0;            // 0 to 59; 60 in a zone that counts leap seconds
  int64_t offset = 0;        // seconds east of UTC
  std::string abbreviation;  // "CET"; empty where the zone has none
};

// The zone the local texts are written in. Thread-safety: At may be called from many
// threads at once.
class Zone {
 public:
  virtual ~Zone() = default;
  // How the second `seconds` after the epoch reads in this zone.
  virtual ZoneTime At(int64_t seconds) const = 0;
};

// The second `seconds` after the epoch in UTC: offset 0, abbreviation "UTC".
ZoneTime UtcTime(int64_t seconds);

// "2024/03/05 14:07:09": the fatal line and log file headers.
std::string LogDateTime(const Zone& zone, TimePoint t);

// "Mar  5 14:07:09": syslog time stamps.
std::string SyslogStamp(const Zone& zone, TimePoint t);

// "2024-03-05 14:07:09 +0100 CET": creation times in scan messages. A non-zero fraction of a
// second is written after the seconds, without trailing zeros. Where the zone has no
// abbreviation, the offset stands in its place.
std::string ScanTimeText(const Zone& zone, TimePoint t);

// "2024-03-05T14:07:09+01:00" (or "Z" for a zero offset), the fraction as above: reports.
// A zone whose offset is not a whole number of minutes, or lies beyond ±23:59, has no
// offset that RFC 3339 can write: such a time is written in UTC, with "Z".
std::string Rfc3339(const Zone& zone, TimePoint t);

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
