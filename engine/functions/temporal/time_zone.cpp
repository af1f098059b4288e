/*
 * Turns zone files and POSIX TZ texts into UTC offsets. TimeZone::find checks the name, reads the
 * file and hands its bytes to fromZoneFile, which fills two parallel arrays of transitions and
 * offsets and gives the file's footer text to parsePosixRule. TimeZone::offsetAt then chooses
 * between the initial offset, the arrays and the rule, and utcOf inverts it for local times.
 * Finished zones are cached under a mutex and shared as const, so offset queries take no lock.
 */
#include "engine/functions/temporal/time_zone.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "engine/types/calendar.h"
#include "engine_support/exceptions.h"

namespace vlm::tz {

namespace time_zone_detail {

bool validName(const std::string& name) {
  if (name.empty() || name.size() > 128 || name[0] == '/') return false;
  // The cast matters because isalnum is undefined for negative char values. A dot is not in the
  // allowed set, so a name with one is refused here.
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '+' && c != '-' && c != '/') return false;
  std::stringstream parts(name);
  std::string part;
  while (std::getline(parts, part, '/'))
    if (part.empty() || part == "..") return false;
  // getline yields no empty part after a final slash, so "Asia/" passes the loop and has to be
  // caught here.
  return name.back() != '/';
}

// ---- POSIX TZ text ----------------------------------------------------------------------

class RuleReader {
 public:
  // A cursor over the text. The readers return false on a mismatch and may already have moved on,
  // so the caller must give up the whole parse then.
  explicit RuleReader(const std::string& s) : s_(s) {}
  bool done() const { return at_ >= s_.size(); }
  // The '\0' at the end lets take() compare without a bounds check of its own.
  char peek() const { return done() ? '\0' : s_[at_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  // The name is only skipped, not kept. Without brackets it must have at least three letters.
  bool name() {  // "EST" or "<+08>"
    if (take('<')) {
      size_t close = s_.find('>', at_);
      if (close == std::string::npos) return false;
      at_ = close + 1;
      return true;
    }
    size_t start = at_;
    while (!done() && std::isalpha(static_cast<unsigned char>(peek()))) ++at_;
    return at_ - start >= 3;
  }
  // Reads at most maxDigits digits, which also keeps v from overflowing, and leaves the rest for
  // the next reader. No digit at all is a failure, so 0 in v is not mistaken for a value.
  bool number(long long& v, int maxDigits = 3) {
    size_t start = at_;
    v = 0;
    while (!done() && std::isdigit(static_cast<unsigned char>(peek())) && at_ - start < static_cast<size_t>(maxDigits)) v = v * 10 + (s_[at_++] - '0');
    return at_ > start;
  }
  // [+-]hh[:mm[:ss]] as seconds.
  bool clock(long long& seconds) {
    int sign = 1;
    if (take('-')) sign = -1;
    else take('+');
    long long h = 0, m = 0, sec = 0;
    if (!number(h)) return false;
    if (take(':') && !number(m, 2)) return false;
    if (take(':') && !number(sec, 2)) return false;
    // The sign applies to the whole sum: "-3:30" gives -(10800 + 1800) = -12600.
    seconds = sign * (h * 3600 + m * 60 + sec);
    return true;
  }
  // Reads a date and an optional "/time"; without one, w.time keeps its default of 7200, which is
  // 02:00.
  bool when(PosixRule::When& w) {
    long long a = 0, b = 0, c = 0;
    if (take('M')) {
      if (!number(a, 2) || !take('.') || !number(b, 1) || !take('.') || !number(c, 1)) return false;
      if (a < 1 || a > 12 || b < 1 || b > 5 || c > 6) return false;
      w.kind = 'M', w.month = static_cast<int>(a), w.week = static_cast<int>(b), w.weekday = static_cast<int>(c);
    } else if (take('J')) {
      if (!number(a) || a < 1 || a > 365) return false;
      w.kind = 'J', w.day = static_cast<int>(a);
    } else {
      if (!number(a) || a > 365) return false;
      w.kind = 'N', w.day = static_cast<int>(a);
    }
    if (take('/') && !clock(w.time)) return false;
    return true;
  }

 private:
  // Held by reference, so the text must outlive the reader.
  const std::string& s_;
  size_t at_ = 0;
};

// The local time (seconds since 1970.01.01 on the local clock) at which `w` falls in `year`.
long long whenInYear(const PosixRule::When& w, long long year) {
  long long jan1 = calendar::daysFromCivil(year, 1, 1);
  long long day;
  // J60 is March 1 in every year: in a leap year jan1 + 59 is Feb 29, hence the extra day.
  if (w.kind == 'J') {
    day = jan1 + w.day - 1;
    if (calendar::isLeap(year) && w.day >= 60) ++day;  // Julian days never count Feb 29
  } else if (w.kind == 'N') {
    day = jan1 + w.day;
  } else {
    long long first = calendar::daysFromCivil(year, w.month, 1);
    // Day 0, 1970.01.01, was a Thursday, so adding 4 puts Sunday at 0.
    int firstWeekday = static_cast<int>(calendar::floorMod(first + 4, 7));  // Sunday 0
    // For M3.2.0 in 2024, March 1 is a Friday (5): floorMod(0 - 5, 7) = 2 gives March 3, and one
    // more week gives March 10.
    day = first + calendar::floorMod(w.weekday - firstWeekday, 7) + 7LL * (w.week - 1);
    // For M10.5.0 in 2024 the sum gives November 3, which the loop takes back to October 27.
    long long last = first + calendar::daysInMonth(year, w.month) - 1;
    while (day > last) day -= 7;  // week 5 is the last such weekday
  }
  return day * 86400 + w.time;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file and an empty one look the same to find(), which reports both as an unknown
  // zone.
  if (!in) return std::string();
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// Does no bounds check; fromZoneFile compares the sizes with the file length before it reads.
long long readBigEndian(const std::string& b, size_t at, int bytes) {
  unsigned long long v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  // Four-byte values are signed and must be widened as such: FFFFB9B0 is -18000.
  if (bytes == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<long long>(v);
}

}  // namespace time_zone_detail

// Works on a local rule and assigns `out` only at the end, so a refused text leaves the caller's
// rule as it was.
bool parsePosixRule(const std::string& text, PosixRule& out) {
  time_zone_detail::RuleReader r(text);
  PosixRule p;
  long long offset;
  if (!r.name() || !r.clock(offset)) return false;
  p.stdOffset = -offset;  // POSIX offsets count west of UTC
  if (!r.done()) {
    if (!r.name()) return false;
    p.hasDst = true;
    p.dstOffset = p.stdOffset + 3600;
    if (r.peek() != ',' && !r.done()) {
      if (!r.clock(offset)) return false;
      p.dstOffset = -offset;
    }
    // A daylight name needs both dates, so "EST5EDT" alone is refused, as is any text after the
    // second date.
    if (!r.take(',') || !r.when(p.start) || !r.take(',') || !r.when(p.end) || !r.done()) return false;
  }
  out = p;
  return true;
}

long long PosixRule::offsetAt(long long utcSeconds) const {
  if (!hasDst) return stdOffset;
  long long year;
  int month, day;
  // The year is taken on the local standard clock, since near New Year it can differ from the UTC
  // year.
  calendar::civilFromDays(calendar::floorDiv(utcSeconds + stdOffset, 86400), year, month, day);
  // Daylight time starts at `start` (local standard time) and ends at `end` (local
  // daylight time); in the southern hemisphere it spans the year's end.
  long long startUtc = time_zone_detail::whenInYear(start, year) - stdOffset;
  long long endUtc = time_zone_detail::whenInYear(end, year) - dstOffset;
  // New York 2024 runs from March 10 07:00 to November 3 06:00 UTC, one range. Sydney starts in
  // October and ends in April, so daylight time is the two outer parts of the year.
  bool inDst = startUtc < endUtc ? utcSeconds >= startUtc && utcSeconds < endUtc
                                 : utcSeconds >= startUtc || utcSeconds < endUtc;
  return inDst ? dstOffset : stdOffset;
}

std::shared_ptr<const TimeZone> TimeZone::fromZoneFile(const std::string& name, const std::string& b) {
  using time_zone_detail::readBigEndian;
  auto bad = [&] { throw RuntimeException("The time zone file of " + name + " is not valid."); };
  if (b.size() < 44 || b.compare(0, 4, "TZif") != 0) bad();
  auto counts = [&](size_t at, long long c[6]) {
    if (at + 44 > b.size()) bad();
    for (int i = 0; i < 6; ++i) c[i] = readBigEndian(b, at + 20 + 4 * i, 4);  // isut isstd leap time type char
    // The limit keeps the size sums below small and rules out negative counts.
    for (int i = 0; i < 6; ++i)
      if (c[i] < 0 || c[i] > 100000) bad();
  };
  long long c[6];
  counts(0, c);
  size_t at = 44;
  int timeSize = 4;
  // Captures c by reference, so after the second counts() call it measures the 64-bit block.
  auto blockSize = [&](int ts) { return c[3] * ts + c[3] + c[4] * 6 + c[5] + c[2] * (ts + 4) + c[1] + c[0]; };
  if (b[4] >= '2') {  // skip the 32-bit block, read the 64-bit one
    at += static_cast<size_t>(blockSize(4));
    counts(at, c);
    at += 44;
    timeSize = 8;
  }
  // This one check covers the reads of times, indices and types below.
  if (at + static_cast<size_t>(blockSize(timeSize)) > b.size()) bad();
  auto zone = std::make_shared<TimeZone>();
  zone->name_ = name;
  size_t times = at, indices = times + c[3] * timeSize, types = indices + c[3];
  std::vector<long long> typeOffsets(c[4]);
  std::vector<bool> typeDst(c[4]);
  for (long long t = 0; t < c[4]; ++t) {
    // A type record has 6 bytes: a 4-byte offset, the daylight flag and a name index, which is not
    // read.
    typeOffsets[t] = readBigEndian(b, types + t * 6, 4);
    typeDst[t] = b[types + t * 6 + 4] != 0;
  }
  if (typeOffsets.empty()) bad();
  for (long long i = 0; i < c[3]; ++i) {
    long long index = static_cast<unsigned char>(b[indices + i]);
    if (index >= c[4]) bad();
    zone->transitions_.push_back(readBigEndian(b, times + i * timeSize, timeSize));
    zone->offsets_.push_back(typeOffsets[index]);
  }
  // Before the first transition: the first standard-time type (as zic intends).
  zone->initialOffset_ = typeOffsets[0];
  for (size_t t = 0; t < typeOffsets.size(); ++t)
    if (!typeDst[t]) {
      zone->initialOffset_ = typeOffsets[t];
      break;
    }
  if (timeSize == 8) {
    // The footer is the rule text between two newlines. If it is empty or can't be parsed,
    // hasRule_ stays false and the last transition's offset holds from then on.
    size_t footer = at + static_cast<size_t>(blockSize(8));
    if (footer < b.size() && b[footer] == '\n') {
      size_t close = b.find('\n', footer + 1);
      if (close != std::string::npos && close > footer + 1)
        zone->hasRule_ = parsePosixRule(b.substr(footer + 1, close - footer - 1), zone->rule_);
    }
  }
  return zone;
}

std::shared_ptr<const TimeZone> TimeZone::find(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const TimeZone>> cache;
  // Held while the file is read too, so threads asking for the same new zone load it once. A
  // failure throws before the emplace and is tried again next time.
  std::lock_guard<std::mutex> guard(mutex);
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  if (!time_zone_detail::validName(name)) throw RuntimeException("'" + name + "' is not a valid time zone name.");
  std::shared_ptr<const TimeZone> zone;
  if (name == "UTC" || name == "GMT") {
    // A default TimeZone has no transitions and no rule, so its offset is 0 at every instant.
    auto utc = std::make_shared<TimeZone>();
    utc->name_ = name;
    zone = utc;
  } else {
    const char* dir = std::getenv("TZDIR");
    std::string bytes = time_zone_detail::readFile(std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name);
    if (bytes.empty()) throw RuntimeException("Unknown time zone '" + name + "'.");
    zone = fromZoneFile(name, bytes);
  }
  cache.emplace(name, zone);
  return zone;
}

long long TimeZone::offsetAt(long long utcSeconds) const {
  if (transitions_.empty() || utcSeconds < transitions_.front()) {
    // A zone that never changed its clocks may have only the rule.
    if (transitions_.empty() && hasRule_) return rule_.offsetAt(utcSeconds);
    return initialOffset_;
  }
  if (utcSeconds >= transitions_.back() && hasRule_) return rule_.offsetAt(utcSeconds);
  // upper_bound finds the first transition after the instant, so i - 1 is the one in force, and an
  // instant equal to a transition already has the new offset. i is at least 1 because earlier
  // instants returned above.
  size_t i = std::upper_bound(transitions_.begin(), transitions_.end(), utcSeconds) - transitions_.begin();
  return offsets_[i - 1];
}

long long TimeZone::utcOf(long long localSeconds) const {
  return utcOfLocal(localSeconds, [this](long long utc) { return offsetAt(utc); });
}

}  // namespace vlm::tz
