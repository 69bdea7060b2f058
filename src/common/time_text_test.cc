#include "common/time_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "linux/system.h"
#include "support/fake_system.h"

namespace vantrel {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TimePoint At(int64_t unix_seconds, int64_t nanos = 0) {
  return TimePoint(
      std::chrono::duration_cast<TimePoint::duration>(seconds(unix_seconds) + nanoseconds(nanos)));
}

// What a report's time reads back as: the whole second at or before `t`.
int64_t WholeSeconds(TimePoint t) {
  return std::chrono::floor<seconds>(t).time_since_epoch().count();
}

// Runs a test in a chosen local zone, read as the host's, and puts the process's zone back
// afterwards.
class TimeTextTest : public ::testing::Test {
 protected:
  const Zone& zone_ = HostSystem().LocalZone();

  void SetUp() override {
    if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) {
      GTEST_SKIP() << "no time zone data in /usr/share/zoneinfo (Debian package tzdata)";
    }
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

struct Case {
  const char* zone;
  TimePoint t;
  const char* log;     // LogDateTime
  const char* syslog;  // SyslogStamp
  const char* scan;    // ScanTimeText
  const char* rfc;     // Rfc3339
};

TEST_F(TimeTextTest, Table) {
  const Case cases[] = {
      {"Europe/Berlin", At(1709644029), "2024/03/05 14:07:09", "Mar  5 14:07:09",
       "2024-03-05 14:07:09 +0100 CET", "2024-03-05T14:07:09+01:00"},
      {"Europe/Berlin", At(1719828000), "2024/07/01 12:00:00", "Jul  1 12:00:00",
       "2024-07-01 12:00:00 +0200 CEST", "2024-07-01T12:00:00+02:00"},
      // The last second before the change to summer time, and the first after it.
      {"Europe/Berlin", At(1711846799), "2024/03/31 01:59:59", "Mar 31 01:59:59",
       "2024-03-31 01:59:59 +0100 CET", "2024-03-31T01:59:59+01:00"},
      {"Europe/Berlin", At(1711846800), "2024/03/31 03:00:00", "Mar 31 03:00:00",
       "2024-03-31 03:00:00 +0200 CEST", "2024-03-31T03:00:00+02:00"},
      // Local midnight is in another day and year than UTC's.
      {"Europe/Berlin", At(1735689599), "2025/01/01 00:59:59", "Jan  1 00:59:59",
       "2025-01-01 00:59:59 +0100 CET", "2025-01-01T00:59:59+01:00"},
      {"Europe/Berlin", At(1734220799, 500'000'000), "2024/12/15 00:59:59", "Dec 15 00:59:59",
       "2024-12-15 00:59:59.5 +0100 CET", "2024-12-15T00:59:59.5+01:00"},
      {"UTC", At(1709644029), "2024/03/05 13:07:09", "Mar  5 13:07:09",
       "2024-03-05 13:07:09 +0000 UTC", "2024-03-05T13:07:09Z"},
      {"UTC", At(1709644029, 1), "2024/03/05 13:07:09", "Mar  5 13:07:09",
       "2024-03-05 13:07:09.000000001 +0000 UTC", "2024-03-05T13:07:09.000000001Z"},
      {"UTC", At(1709644029, 123'456'780), "2024/03/05 13:07:09", "Mar  5 13:07:09",
       "2024-03-05 13:07:09.12345678 +0000 UTC", "2024-03-05T13:07:09.12345678Z"},
      // Before the epoch the fraction still counts forward from the whole second.
      {"UTC", At(0, -500'000'000), "1969/12/31 23:59:59", "Dec 31 23:59:59",
       "1969-12-31 23:59:59.5 +0000 UTC", "1969-12-31T23:59:59.5Z"},
      {"Asia/Kolkata", At(1709644029), "2024/03/05 18:37:09", "Mar  5 18:37:09",
       "2024-03-05 18:37:09 +0530 IST", "2024-03-05T18:37:09+05:30"},
      {"America/St_Johns", At(1709644029), "2024/03/05 09:37:09", "Mar  5 09:37:09",
       "2024-03-05 09:37:09 -0330 NST", "2024-03-05T09:37:09-03:30"},
      // A zone whose abbreviation is its offset.
      {"America/Sao_Paulo", At(1709644029), "2024/03/05 10:07:09", "Mar  5 10:07:09",
       "2024-03-05 10:07:09 -0300 -03", "2024-03-05T10:07:09-03:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.scan);
    UseZone(c.zone);
    EXPECT_EQ(LogDateTime(zone_, c.t), c.log);
    EXPECT_EQ(SyslogStamp(zone_, c.t), c.syslog);
    EXPECT_EQ(ScanTimeText(zone_, c.t), c.scan);
    EXPECT_EQ(Rfc3339(zone_, c.t), c.rfc);
    EXPECT_EQ(Rfc3339Seconds(c.rfc), WholeSeconds(c.t));
  }
}

// A zone with no name of its own, written as a POSIX rule: the offset stands in for it.
TEST_F(TimeTextTest, ZoneWithoutAbbreviation) {
  UseZone("<+0545>-5:45");
  EXPECT_EQ(ScanTimeText(zone_, At(1709644029)), "2024-03-05 18:52:09 +0545 +0545");
  EXPECT_EQ(Rfc3339(zone_, At(1709644029)), "2024-03-05T18:52:09+05:45");
}

// Offsets RFC 3339 cannot write: seconds in the offset, or 24 hours and more. The report's
// time is then the same instant in UTC; the other texts keep the local time.
TEST_F(TimeTextTest, OffsetsWithoutAnRfc3339FormAreWrittenInUtc) {
  const struct {
    const char* zone;
    TimePoint t;
    const char* rfc;
    const char* log;
  } cases[] = {
      {"XXX-1:30:30", At(1709644029), "2024-03-05T13:07:09Z", "2024/03/05 14:37:39"},
      {"XXX+1:30:30", At(1709644029, 250'000'000), "2024-03-05T13:07:09.25Z",
       "2024/03/05 11:36:39"},
      {"XXX-24:59:59", At(1709644029), "2024-03-05T13:07:09Z", "2024/03/06 14:07:08"},
      {"XXX+24:59:59", At(1709644029), "2024-03-05T13:07:09Z", "2024/03/04 12:07:10"},
      {"XXX-24", At(1709644029), "2024-03-05T13:07:09Z", "2024/03/06 13:07:09"},
      // The edges that still have a form.
      {"XXX-23:59", At(1709644029), "2024-03-06T13:06:09+23:59", "2024/03/06 13:06:09"},
      {"XXX+23:59", At(1709644029), "2024-03-04T13:08:09-23:59", "2024/03/04 13:08:09"},
      {"XXX-0:00:30", At(0, -500'000'000), "1969-12-31T23:59:59.5Z", "1970/01/01 00:00:29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    UseZone(c.zone);
    EXPECT_EQ(Rfc3339(zone_, c.t), c.rfc);
    EXPECT_EQ(Rfc3339Seconds(c.rfc), WholeSeconds(c.t));
    EXPECT_EQ(LogDateTime(zone_, c.t), c.log);
  }
}

// The texts in a zone that is none of the host's, and UTC's calendar over the whole range
// of a time point, checked against the reading of the texts.
TEST(TimeText, FixedZone) {
  const testing::FixedZone zone(-(3 * 3600 + 30 * 60), "NST");
  EXPECT_EQ(LogDateTime(zone, At(1709644029)), "2024/03/05 09:37:09");
  EXPECT_EQ(SyslogStamp(zone, At(1709644029)), "Mar  5 09:37:09");
  EXPECT_EQ(ScanTimeText(zone, At(1709644029, 5)), "2024-03-05 09:37:09.000000005 -0330 NST");
  EXPECT_EQ(Rfc3339(zone, At(1709644029)), "2024-03-05T09:37:09-03:30");
  const testing::FixedZone unnamed(3600, "");
  EXPECT_EQ(ScanTimeText(unnamed, At(0)), "1970-01-01 01:00:00 +0100 +0100");
}

TEST(TimeText, UtcCalendar) {
  for (int64_t s = -9'223'372'036; s < 9'223'372'036; s += 86'399 * 397) {
    const ZoneTime z = UtcTime(s);
    EXPECT_EQ(EpochSeconds(static_cast<int>(z.year), z.month, z.day, z.hour, z.minute, z.second, 0),
              s)
        << s;
  }
  const ZoneTime leap = UtcTime(1'709'164'800 - 1);  // the last second of 2024-02-28
  EXPECT_EQ(leap.month, 2);
  EXPECT_EQ(leap.day, 28);
  EXPECT_EQ(UtcTime(1'709'164'800).day, 29);
  EXPECT_EQ(UtcTime(-1).year, 1969);
  EXPECT_EQ(UtcTime(-1).second, 59);
}

// The reading of the texts, and of texts that are none: the fraction is cut, not rounded,
// and only the forms RFC 3339 allows are taken.
TEST(Rfc3339Seconds, Forms) {
  const struct {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2023-11-14T22:13:20Z", 1'700'000'000},
      {"2023-11-15T03:43:20+05:30", 1'700'000'000},
      {"2023-11-14T17:13:20-05:00", 1'700'000'000},
      {"2023-11-14t22:13:20.999999999z", 1'700'000'000},
      {"2024-02-29T00:00:00Z", 1'709'164'800},
      {"1969-12-31T23:59:59Z", -1},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2023-11-14T24:00:00Z", std::nullopt},
      {"2023-11-14T22:13:60Z", std::nullopt},
      {"2023-11-14T22:13:20", std::nullopt},
      {"2023-11-14 22:13:20Z", std::nullopt},
      {"2023-11-14T22:13:20.Z", std::nullopt},
      {"2023-11-14T22:13:20+0100", std::nullopt},
      {"2023-11-14T22:13:20+24:00", std::nullopt},
      {"2023-11-14T22:13:20Zjunk", std::nullopt},
      {"23-11-14T22:13:20Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rfc3339Seconds(c.text), c.seconds) << c.text;
  }
}

}  // namespace
}  // namespace vantrel
