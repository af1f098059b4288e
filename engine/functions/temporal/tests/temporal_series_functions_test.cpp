// Sequences, date and time joined, durations, time zones, session-aligned bars, volume
// bars, session windows and frequency buckets.
#include <cstdlib>
#include <ctime>

#include "engine/functions/temporal/time_zone.h"
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::temporal_series_functions_test {

using script::test_support::ScriptTest;
// Adds nothing to ScriptTest but a suite name. The value tables below pair a script with the type
// and text its result must have; the error tables pair a script with message text.
class TemporalSeries : public ScriptTest {};

TEST_F(TemporalSeries, SequencesAndJoinedValues) {
  // The end is included only when a step lands on it: by 2d, both 2024.01.05 and 2024.01.06 as end
  // stop at 01.05. Month steps count from the start and not from the previous element, so after
  // 02.29 the series returns to 03.31. An end before the start gives an empty vector.
  // concatDateTime takes its result type from the precision of the time, and a null date stays
  // null.
  expectValues({
      {"temporalSeq(2024.01.01, 2024.01.05, 2d)", "DATE[] [2024.01.01,2024.01.03,2024.01.05]"},
      {"temporalSeq(2024.01.01, 2024.01.06, 2d)", "DATE[] [2024.01.01,2024.01.03,2024.01.05]"},
      {"temporalSeq(2024.01.31, 2024.05.31, 1M)", "DATE[] [2024.01.31,2024.02.29,2024.03.31,2024.04.30,2024.05.31]"},
      {"temporalSeq(09:30:00, 10:00:00, \"10m\")", "SECOND[] [09:30:00,09:40:00,09:50:00,10:00:00]"},
      {"temporalSeq(2024.01.02T09:30:00.000, 2024.01.02T09:30:00.002, 1)", "TIMESTAMP[] [2024.01.02T09:30:00.000,2024.01.02T09:30:00.001,2024.01.02T09:30:00.002]"},
      {"size(temporalSeq(2024.01.05, 2024.01.01, 1d))", "INT 0"},
      {"concatDateTime(2024.01.02, 09:30:00)", "DATETIME 2024.01.02T09:30:00"},
      {"concatDateTime(2024.01.02, 09:30:00.250)", "TIMESTAMP 2024.01.02T09:30:00.250"},
      {"concatDateTime(2024.01.02 2024.01.03, 13:30m)", "DATETIME[] [2024.01.02T13:30:00,2024.01.03T13:30:00]"},
      {"concatDateTime([2024.01.02, 00d], 09:30:00.000000001)", "NANOTIMESTAMP[] [2024.01.02T09:30:00.000000001,]"},
      {"duration(\"5m\")", "DURATION 5m"},
      {"duration(\"-3d\") == -3d", "BOOL true"},
  });
  // A minute step has no meaning for a DATE, and a step of 0 would never reach the end, so both
  // are refused. Vectors of 2 and 3 elements can't be paired.
  expectErrors({{"temporalSeq(2024.01.01, 2024.01.05, 1m)", "Can't move a DATE"},
                {"temporalSeq(2024.01.01, 2024.01.05, 0)", "temporalSeq: step must be positive."},
                {"concatDateTime(2024.01.02 2024.01.03, 09:30:00 10:00:00 11:00:00)", "must have the same length"},
                {"duration(\"5x\")", "duration: '5x' is not a duration"}});
}

// Reference values from Python's zoneinfo over the same zone database.
TEST_F(TemporalSeries, TimeZonesFollowTransitionsAndRules) {
  // In the gap, 02:30 takes the standard offset of -5 hours and gives 07:30 UTC, the same instant
  // as 03:30 daylight time. In the overlap, 01:30 takes -4 hours and gives 05:30, not 06:30. The
  // 1900 row expects 8:05:43 east of UTC, so offsets must keep their odd seconds.
  expectValues({
      {"convertTZ(2024.03.10T01:30:00, \"America/New_York\", \"UTC\")", "DATETIME 2024.03.10T06:30:00"},
      {"convertTZ(2024.03.10T03:30:00, \"America/New_York\", \"UTC\")", "DATETIME 2024.03.10T07:30:00"},
      {"convertTZ(2024.03.10T02:30:00, \"America/New_York\", \"UTC\")", "DATETIME 2024.03.10T07:30:00"},  // in the gap
      {"convertTZ(2024.11.03T01:30:00, \"America/New_York\", \"UTC\")", "DATETIME 2024.11.03T05:30:00"},  // the earlier of two
      {"convertTZ(2024.07.01T12:00:00.123, \"UTC\", \"Asia/Shanghai\")", "TIMESTAMP 2024.07.01T20:00:00.123"},
      {"convertTZ(2100.07.01T12:00:00.000, \"America/New_York\", \"UTC\")", "TIMESTAMP 2100.07.01T16:00:00.000"},  // by the zone's rule
      {"convertTZ([2100.01.01T00:00:00.000, 2100.07.01T00:00:00.000], \"UTC\", \"Australia/Sydney\")",
       "TIMESTAMP[] [2100.01.01T11:00:00.000,2100.07.01T10:00:00.000]"},
      {"convertTZ(1900.01.01T00:00:00.000, \"UTC\", \"Asia/Shanghai\")", "TIMESTAMP 1900.01.01T08:05:43.000"},
      {"convertTZ(2024.01.02T10:00:00.000000001, \"UTC\", \"UTC\")", "NANOTIMESTAMP 2024.01.02T10:00:00.000000001"},
  });
  // The first name is well formed and fails only when no file is found; the next two are refused
  // before a path is built. A plain DATE has no clock time to shift.
  expectErrors({{"convertTZ(2024.01.01T00:00:00, \"Nowhere/City\", \"UTC\")", "Unknown time zone 'Nowhere/City'."},
                {"convertTZ(2024.01.01T00:00:00, \"../../etc/passwd\", \"UTC\")", "is not a valid time zone name."},
                {"convertTZ(2024.01.01T00:00:00, \"/etc/localtime\", \"UTC\")", "is not a valid time zone name."},
                {"convertTZ(2024.01.01, \"UTC\", \"UTC\")", "convertTZ needs a time of day"}});
}

TEST_F(TemporalSeries, LocalTimeFollowsTheProcessZone) {
  // The text is copied because setenv may invalidate the pointer that getenv returned.
  const char* saved = std::getenv("TZ");
  std::string savedValue = saved ? saved : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  // July is 4 hours behind UTC and January 5, so the vector row needs an offset for each element.
  // The round trip falls on the day the clocks change, but after the gap.
  expectValues({
      {"localtime(2024.07.01T16:00:00)", "DATETIME 2024.07.01T12:00:00"},
      {"gmtime(2024.07.01T12:00:00.500)", "TIMESTAMP 2024.07.01T16:00:00.500"},
      {"gmtime(2024.01.15T12:00:00 2024.07.15T12:00:00)", "DATETIME[] [2024.01.15T17:00:00,2024.07.15T16:00:00]"},
      {"gmtime(localtime(2024.03.10T12:34:56))", "DATETIME 2024.03.10T12:34:56"},
  });
  // A variable that was not set must be removed again: an empty TZ means UTC, not the system's
  // default zone.
  if (saved) setenv("TZ", savedValue.c_str(), 1);
  else unsetenv("TZ");
  // Later tests in this process would otherwise keep the New York rules already loaded.
  tzset();
}

TEST_F(TemporalSeries, PosixRulesOfZoneFiles) {
  tz::PosixRule r;
  // POSIX counts hours west, so 5 becomes -18000 seconds. EDT has no offset of its own and gets
  // one hour more than standard time, -14400.
  ASSERT_TRUE(tz::parsePosixRule("EST5EDT,M3.2.0,M11.1.0", r));
  EXPECT_EQ(r.stdOffset, -5 * 3600);
  EXPECT_EQ(r.dstOffset, -4 * 3600);
  // Angle brackets allow digits and signs in the name. The minus covers the minutes too, so -3:30
  // means 12600 seconds east.
  ASSERT_TRUE(tz::parsePosixRule("<+0330>-3:30", r));
  EXPECT_EQ(r.stdOffset, 3 * 3600 + 1800);
  EXPECT_FALSE(r.hasDst);
  ASSERT_TRUE(tz::parsePosixRule("AEST-10AEDT,M10.1.0,M4.1.0/3", r));
  EXPECT_EQ(r.offsetAt(4102444800LL), 11 * 3600);  // 2100.01.01 UTC: summer in Sydney
  // In order: no name, a name of one letter, no offset, month 13, and a start date without an end
  // date.
  for (const char* bad : {"", "E5", "EST", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.2.0"}) EXPECT_FALSE(tz::parsePosixRule(bad, r)) << bad;
  // The magic bytes are right, but the text is shorter than the 44-byte header.
  EXPECT_THROW(tz::TimeZone::fromZoneFile("bad", "TZif2 short"), RuntimeException);
}

TEST_F(TemporalSeries, BarsAlignedToSessions) {
  // Bars count from the latest session start at or before the value: 12:00 is five bars of 30
  // minutes after 09:30. For 02:15 that start is 21:00 of the day before; 5h15m holds two whole
  // bars of 2 hours, which gives 01:00. The last argument decides whether a value exactly on the
  // session end joins the bar before it (11:00) or opens its own (11:30).
  expectValues({
      // two sessions; a value between them belongs to the morning one
      {"dailyAlignedBar(09:31:00 10:05:00 13:14:00 12:00:00, 09:30:00 13:00:00, 30m)",
       "SECOND[] [09:30:00,10:00:00,13:00:00,12:00:00]"},
      // a night session from 21:00: bars of 2 hours count from 21:00 over midnight
      {"dailyAlignedBar(2024.01.02T02:15:00 2024.01.02T21:30:00, 09:00:00 21:00:00, 2H)",
       "DATETIME[] [2024.01.02T01:00:00,2024.01.02T21:00:00]"},
      {"dailyAlignedBar(2024.01.02T09:35:00.000, 09:30:00.000, 5m)", "TIMESTAMP 2024.01.02T09:35:00.000"},
      {"dailyAlignedBar(11:30:00 11:29:59, 09:30:00, 30m, 11:30:00, true)", "SECOND[] [11:00:00,11:00:00]"},
      {"dailyAlignedBar(11:30:00, 09:30:00, 30m, 11:30:00, false)", "SECOND 11:30:00"},
  });
  expectErrors({{"dailyAlignedBar(09:31:00, 13:00:00 09:30:00, 30m)", "timeOffset must be one or more ascending times of day"},
                {"dailyAlignedBar(09:31:00, 09:30:00, 30m, 11:30:00 15:00:00)", "timeEnd needs one end per session start"},
                {"dailyAlignedBar(09:31:00, 09:30:00, 0)", "dailyAlignedBar: n must be positive."}});
}

TEST_F(TemporalSeries, VolumeBarsAndSessionWindows) {
  // A bar closes once its sum reaches the interval: 1+2+3=6, then 4+5=9, then 1 is left over. The
  // labels are running totals before (0, 6, 15) or after (6, 15, 16) the bar. An interval of 0.5
  // is a share of the total 16, so bars close at 8. A null volume adds nothing. In sessionWindow a
  // gap above the limit starts a new session, and a null is skipped when gaps are measured.
  expectValues({
      {"volumeBar(1 2 3 4 5 1, 5)", "INT[] [0,0,0,1,1,2]"},
      {"volumeBar(1 2 3 4 5 1, 5, \"left\")", "DOUBLE[] [0,0,0,6,6,15]"},
      {"volumeBar(1 2 3 4 5 1, 5, \"right\")", "DOUBLE[] [6,6,6,15,15,16]"},
      {"volumeBar(1 2 3 4 5 1, 0.5)", "INT[] [0,0,0,0,1,1]"},
      {"volumeBar(1 00i 9, 5)", "INT[] [0,0,0]"},
      {"sessionWindow(1 2 5 6 10, 2)", "INT[] [1,1,5,5,10]"},
      {"sessionWindow(1 00i 2 9, 2)", "INT[] [1,,1,9]"},
      {"sessionWindow(09:00:00 09:00:30 09:05:00, 1m)", "SECOND[] [09:00:00,09:00:00,09:05:00]"},
  });
  expectErrors({{"volumeBar(1 2, 0)", "volumeBar: interval must be positive."},
                {"volumeBar(1 2, 1, \"middle\")", "label must be"},
                {"sessionWindow(5 1, 2)", "sessionWindow expects ascending values."}});
}

TEST_F(TemporalSeries, FrequencyBuckets) {
  // Clock frequencies and D round down and keep the input type; the calendar ones return a DATE.
  // 2024.05.17 is a Friday: W moves forward to Sunday 05.19 and W-MON to Monday 05.20, while B
  // moves Saturday 05.18 back to Friday. M and A give the period's last day, MS and QS its first.
  expectValues({
      {"transFreq(2024.05.17T10:07:00, \"5min\")", "DATETIME 2024.05.17T10:05:00"},
      {"transFreq(2024.05.17T10:07:00.000 2024.05.17T23:59:59.999, \"2H\")", "TIMESTAMP[] [2024.05.17T10:00:00.000,2024.05.17T22:00:00.000]"},
      {"transFreq(2024.05.17T10:07:00, \"D\")", "DATETIME 2024.05.17T00:00:00"},
      {"transFreq(2024.05.17, \"M\")", "DATE 2024.05.31"},
      {"transFreq(2024.05.17, \"MS\")", "DATE 2024.05.01"},
      {"transFreq(2024.05.17T10:07:00, \"W\")", "DATE 2024.05.19"},
      {"transFreq(2024.05.17, \"W-MON\")", "DATE 2024.05.20"},
      {"transFreq(2024.05.17, \"QS\")", "DATE 2024.04.01"},
      {"transFreq(2024.05.17, \"A\")", "DATE 2024.12.31"},
      {"transFreq(2024.05.18, \"B\")", "DATE 2024.05.17"},
  });
  // A DATE counts whole days, so a bucket of minutes can't be expressed in it.
  expectErrors({{"transFreq(2024.05.17, \"2M\")", "a calendar frequency takes no multiple"},
                {"transFreq(2024.05.17, \"fortnight\")", "unknown frequency 'fortnight'"},
                {"transFreq(2024.05.17, \"5min\")", "the frequency is finer than the unit of DATE"}});
}

}  // namespace vlm::temporal_series_functions_test
