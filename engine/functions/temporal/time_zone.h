// Time zones of the system's zone database (/usr/share/zoneinfo, or the folder in
// TZDIR): the offset from UTC at any instant, from the zone file's transitions and,
// past the last one, its POSIX rule (such as "EST5EDT,M3.2.0,M11.1.0").
//
// Zone names are checked before any file is opened: letters, digits and "_+-/" only,
// no empty or ".." component and no leading "/", so that a name can never reach a
// file outside the zone folder.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vlm::tz {

// The UTC instant of a local time (local seconds since 1970.01.01 as if on UTC) under
// offsetAt(utcSeconds) -> seconds east of UTC. In a gap (clocks moved forward) the
// offset before the gap applies; in an overlap (clocks moved back) the earlier
// instant is chosen. The offsets in force a day around the moment cover every
// candidate instant.
template <class OffsetAt>
long long utcOfLocal(long long localSeconds, OffsetAt offsetAt) {
  long long before = offsetAt(localSeconds - 86400), after = offsetAt(localSeconds + 86400);
  long long earlier = localSeconds - std::max(before, after), later = localSeconds - std::min(before, after);
  for (long long candidate : {earlier, later})
    if (candidate + offsetAt(candidate) == localSeconds) return candidate;
  return localSeconds - before;
}

// One rule of a POSIX TZ text: standard offset, and a daylight-saving offset with the
// moments it starts and ends (local time).
struct PosixRule {
  long long stdOffset = 0;  // seconds east of UTC
  long long dstOffset = 0;
  bool hasDst = false;
  struct When {
    char kind = 'M';  // 'M' month.week.day, 'J' Julian day 1..365 (no Feb 29), 'N' day 0..365
    int month = 0, week = 0, weekday = 0, day = 0;
    long long time = 7200;  // seconds after local midnight
  } start, end;

  // Offset at a UTC instant.
  long long offsetAt(long long utcSeconds) const;
};

// Parses a POSIX TZ text; false when it is not one.
bool parsePosixRule(const std::string& text, PosixRule& out);

class TimeZone {
 public:
  // The zone of that name (cached); throws RuntimeException naming the zone when the
  // name is not valid or the system has no such zone. "UTC" and "GMT" always exist.
  static std::shared_ptr<const TimeZone> find(const std::string& name);

  // Seconds east of UTC at a UTC instant.
  long long offsetAt(long long utcSeconds) const;
  // The UTC instant of a local time of the zone, as utcOfLocal chooses it.
  long long utcOf(long long localSeconds) const;

  // A zone from the bytes of a zone file (exposed for tests); throws on a bad file.
  static std::shared_ptr<const TimeZone> fromZoneFile(const std::string& name, const std::string& bytes);

 private:
  std::string name_;
  std::vector<long long> transitions_;  // UTC instants, ascending
  std::vector<long long> offsets_;      // offset from each transition on
  long long initialOffset_ = 0;         // before the first transition
  bool hasRule_ = false;
  PosixRule rule_;                      // after the last transition
};

}  // namespace vlm::tz
