// Builtins that build, shift and bucket series of temporal values: temporalSeq,
// concatDateTime, duration, time zones (gmtime, localtime, convertTZ), bars aligned to
// trading sessions (dailyAlignedBar), bars of equal volume (volumeBar), session
// windows split by gaps (sessionWindow) and frequency buckets (transFreq).

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/temporal/time_zone.h"
#include "engine/ops/elem_type.h"
#include "engine/ops/operator_imp.h"
#include "engine/types/calendar.h"
#include "engine/types/text_format.h"
#include "engine/values/scalar.h"
#include "engine/values/vector.h"
#include "engine_support/local_time.h"

namespace vlm::temporal_series_functions {

using namespace fnargs;
using calendar::floorDiv;
using calendar::floorMod;

constexpr long long NANOS_PER_DAY = 86400LL * 1000000000LL;

bool isPointInTime(int type) { return ops::temporalFamily(type) == ops::TemporalFamily::POINT; }
bool isTimeOfDay(int type) { return ops::temporalFamily(type) == ops::TemporalFamily::TIME_OF_DAY; }

// A temporal scalar or vector argument of one of `accepted` families.
int temporalArg(const char* name, const char* param, const ConstantPtr& x, bool points, bool times) {
  int type = x ? x->getType() : DT_VOID;
  if (!x || !(x->isScalar() || x->isArray()) || !((points && isPointInTime(type)) || (times && isTimeOfDay(type))))
    throwArgument(name, std::string(name) + ": " + param + " must be a temporal " +
                            (points && times ? "value" : points ? "value with a date" : "time of day") + ", not " +
                            getDataTypeName(type) + ".");
  return type;
}

// A step in units of `type`: a DURATION of a fixed unit (that is a whole number of the
// type's unit), a duration text ("5m") or an integer count of the type's unit.
long long stepIn(const char* name, const char* param, int type, const ConstantPtr& step) {
  ConstantPtr d = step;
  if (step->isScalar() && step->getCategory() == LITERAL) {
    d = Duration::parseDuration(step->getString());
    if (!d) throwArgument(name, std::string(name) + ": " + param + " '" + step->getString() + "' is not a duration.");
  }
  long long units;
  if (d->getType() == DT_DURATION) {
    if (d->isNull()) throwArgument(name, std::string(name) + ": " + param + " must not be null.");
    units = OperatorImp::add(Util::createTemporal(type, 0), d)->getLong();  // checks the unit against the type
  } else {
    units = integerParam(name, param, d);
  }
  if (units <= 0) throwArgument(name, std::string(name) + ": " + param + " must be positive.");
  return units;
}

// ---- temporalSeq ------------------------------------------------------------------------------

// temporalSeq(start, end, step): start, start + step, ... up to end (inclusive), of
// start's type; step is a duration (calendar months and years too) or a count of the
// type's unit.
ConstantPtr temporalSeqFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr &start = a[0], &end = a[1], &step = a[2];
  int type = temporalArg("temporalSeq", "start", start, true, true);
  if (!start->isScalar() || !end->isScalar() || start->isNull() || end->isNull())
    throwArgument("temporalSeq", "temporalSeq: start and end must be non-null temporal scalars.");
  ConstantPtr last = end->getType() == type ? end : OperatorImp::cast(end, Util::createInt(type));
  if (last->isNull()) throwArgument("temporalSeq", "temporalSeq: end must be a value of start's type.");
  constexpr long long MAX_ELEMENTS = INT32_MAX;
  ConstantPtr d = step;
  if (step->isScalar() && step->getCategory() == LITERAL) d = Duration::parseDuration(step->getString());
  if (d && d->getType() == DT_DURATION && !d->isNull()) {
    int unit = static_cast<Duration*>(d.get())->getUnit();
    if (unit == text::DU_MONTH || unit == text::DU_Y) {  // calendar steps, one at a time
      int count = static_cast<Duration*>(d.get())->getCount();
      if (count <= 0) throwArgument("temporalSeq", "temporalSeq: step must be positive.");
      VectorPtr out = Util::createVector(type, 0);
      for (long long k = 0;; ++k) {
        if (k * count > INT32_MAX) throwArgument("temporalSeq", "temporalSeq: the sequence is too long.");
        ConstantPtr v = OperatorImp::add(start, Util::createDuration(static_cast<int>(k * count), unit));
        if (v->isNull() || v->getLong() > last->getLong()) break;
        out->append(v);
      }
      return out;
    }
  }
  long long units = stepIn("temporalSeq", "step", type, step);
  long long from = start->getLong(), to = last->getLong();
  long long n = to < from ? 0 : (to - from) / units + 1;
  if (n > MAX_ELEMENTS) throwArgument("temporalSeq", "temporalSeq: the sequence is too long.");
  return withStorage(type, "temporalSeq", [&](auto tag) -> ConstantPtr {
    using T = decltype(tag);
    VectorPtr out = newVector(type, static_cast<INDEX>(n));
    T* dst = dataOf<T>(out);
    for (long long k = 0; k < n; ++k) dst[k] = static_cast<T>(from + k * units);
    out->setNullFlag(false);
    return out;
  });
}

// ---- concatDateTime -----------------------------------------------------------------------------

// concatDateTime(date, time): a DATE and a time of day joined: DATETIME for SECOND or
// MINUTE times, TIMESTAMP for TIME, NANOTIMESTAMP for NANOTIME; scalars broadcast.
ConstantPtr concatDateTimeFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr &date = a[0], &time = a[1];
  if (!date || date->getType() != DT_DATE || !(date->isScalar() || date->isVector()))
    throwArgument("concatDateTime", "concatDateTime: date must be a DATE scalar or vector.");
  int timeType = temporalArg("concatDateTime", "time", time, false, true);
  if (!(time->isScalar() || time->isVector())) throwArgument("concatDateTime", "concatDateTime: time must be a scalar or vector.");
  int type = timeType == DT_TIME ? DT_TIMESTAMP : timeType == DT_NANOTIME ? DT_NANOTIMESTAMP : DT_DATETIME;
  if (!date->isScalar() && !time->isScalar() && date->size() != time->size())
    throwArgument("concatDateTime", "concatDateTime: date and time must have the same length.");
  long long unit = ops::temporalUnitNanos(type), perDay = NANOS_PER_DAY / unit, timeScale = ops::temporalUnitNanos(timeType) / unit;
  TypedArray<int> days(date);
  TypedArray<long long> clocks(time);
  INDEX n = date->isScalar() ? clocks.size() : days.size();
  VectorPtr out = newVector(type, n);
  auto write = [&](auto* dst) {
    using T = std::remove_pointer_t<decltype(dst)>;
    for (INDEX i = 0; i < n; ++i) {
      int d = days.data()[date->isScalar() ? 0 : i];
      long long t = clocks.data()[time->isScalar() ? 0 : i];
      long long v;
      bool bad = d == INT_NULL || t == LONG_NULL || __builtin_mul_overflow(static_cast<long long>(d), perDay, &v) ||
                 __builtin_add_overflow(v, t * timeScale, &v) || v < std::numeric_limits<T>::min() + 1 || v > std::numeric_limits<T>::max();
      dst[i] = bad ? nullValueOf<T>() : static_cast<T>(v);
    }
  };
  if (type == DT_DATETIME) write(dataOf<int>(out));
  else write(dataOf<long long>(out));
  return date->isScalar() && time->isScalar() ? out->get(0) : ConstantPtr(out);
}

// The DURATION a text names; the empty text is the null duration.
ConstantPtr parsedDuration(const std::string& text) {
  if (text.empty()) return Util::createNullConstant(DT_DURATION);
  ConstantPtr d = Duration::parseDuration(text);
  if (!d) throwArgument("duration", "duration: '" + text + "' is not a duration (a count and a unit: ns us ms s m H d w M y B).");
  return d;
}

// duration(X): the DURATION a text names ("5m", "-3d", "2M", "1B"); a vector of texts
// gives a DURATION vector.
ConstantPtr durationFn(Heap*, std::vector<ConstantPtr>& a) {
  if (a[0]->getType() == DT_DURATION) return a[0];
  if (!(a[0]->isScalar() || a[0]->isVector()) || a[0]->getCategory() != LITERAL)
    throwArgument("duration", "duration expects a text such as \"5m\", or a vector of them.");
  if (a[0]->isScalar()) return parsedDuration(a[0]->getString());
  std::vector<ConstantPtr> out;
  for (INDEX i = 0; i < a[0]->size(); ++i) out.push_back(parsedDuration(a[0]->getString(i)));
  return Util::createVectorFrom(DT_DURATION, out);
}

// ---- time zones ------------------------------------------------------------------------------------

// Moves every point in time of X by shift(seconds) -> seconds, keeping the sub-second part.
template <class Shift>
ConstantPtr shiftSeconds(const char* name, const ConstantPtr& x, Shift shift) {
  int type = temporalArg(name, "X", x, true, false);
  if (type == DT_DATE) throwArgument(name, std::string(name) + " needs a time of day: a DATE has none.");
  long long perSecond = 1000000000LL / std::min(ops::temporalUnitNanos(type), 1000000000LL);
  long long secondsPerUnit = ops::temporalUnitNanos(type) / 1000000000LL;  // DATEHOUR: 3600
  return withStorage(type, name, [&](auto tag) -> ConstantPtr {
    using T = decltype(tag);
    if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long long>) {
      TypedArray<T> in(x);
      return transformColumns<T>(x, in, type, [&](const T* src, INDEX n, T* dst) {
        for (INDEX i = 0; i < n; ++i) {
          if (src[i] == nullValueOf<T>()) {
            dst[i] = src[i];
            continue;
          }
          long long v = src[i];
          long long seconds = secondsPerUnit > 1 ? v * secondsPerUnit : floorDiv(v, perSecond);
          long long rest = secondsPerUnit > 1 ? 0 : v - seconds * perSecond;
          long long moved = shift(seconds);
          long long out = 0;
          bool overflow = false;
          if (secondsPerUnit > 1) out = floorDiv(moved, secondsPerUnit);
          else overflow = __builtin_mul_overflow(moved, perSecond, &out) || __builtin_add_overflow(out, rest, &out);
          bool outside = overflow || out < std::numeric_limits<T>::min() + 1LL || out > std::numeric_limits<T>::max();
          dst[i] = outside ? nullValueOf<T>() : static_cast<T>(out);
        }
      });
    } else {
      throwArgument(name, std::string(name) + " expects a temporal value.");
    }
  });
}

// localtime(X): UTC times of X as local times (the process's time zone).
ConstantPtr localtimeFn(Heap*, std::vector<ConstantPtr>& a) {
  return shiftSeconds("localtime", a[0], [](long long utc) { return utc + local_time::offsetAt(utc); });
}

// gmtime(X): local times of X as UTC times.
ConstantPtr gmtimeFn(Heap*, std::vector<ConstantPtr>& a) {
  return shiftSeconds("gmtime", a[0], [](long long local) { return tz::utcOfLocal(local, local_time::offsetAt); });
}

// convertTZ(obj, srcTZ, destTZ): local times of the zone srcTZ as local times of destTZ
// ("America/New_York", "Asia/Shanghai", "UTC" ...).
ConstantPtr convertTZFn(Heap*, std::vector<ConstantPtr>& a) {
  auto zoneArg = [&](const ConstantPtr& v, const char* param) {
    if (!v->isScalar() || v->getCategory() != LITERAL) throwArgument("convertTZ", std::string("convertTZ: ") + param + " must be a zone name.");
    try {
      return tz::TimeZone::find(v->getString());
    } catch (const RuntimeException& e) {
      throwArgument("convertTZ", std::string("convertTZ: ") + e.what());
    }
  };
  auto from = zoneArg(a[1], "srcTZ"), to = zoneArg(a[2], "destTZ");
  return shiftSeconds("convertTZ", a[0], [&](long long local) {
    long long utc = from->utcOf(local);
    return utc + to->offsetAt(utc);
  });
}

// ---- bars ---------------------------------------------------------------------------------------------

// Nanoseconds of the day of each time-of-day value (sorted ascending is checked).
std::vector<long long> sessionTimes(const char* name, const char* param, const ConstantPtr& v) {
  int type = temporalArg(name, param, v, false, true);
  long long unit = ops::temporalUnitNanos(type);
  TypedArray<long long> in(v);
  std::vector<long long> out;
  for (INDEX i = 0; i < in.size(); ++i) {
    if (in.data()[i] == LONG_NULL) throwArgument(name, std::string(name) + ": " + param + " must not hold nulls.");
    out.push_back(in.data()[i] * unit);
  }
  return out;
}

// dailyAlignedBar(X, timeOffset, n, [timeEnd], [mergeSessionEnd=false]): the start of
// the bar of length n holding each value, bars counted from the start of its trading
// session: sessions start at the times of day in timeOffset (ascending); a value before
// the first start belongs to the previous day's last session (a session over
// midnight). With timeEnd (the sessions' end times) and mergeSessionEnd, a value at a
// session's end joins the session's last bar instead of opening a bar of its own.
ConstantPtr dailyAlignedBarFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = "dailyAlignedBar";
  const ConstantPtr& x = a[0];
  int type = temporalArg(name, "X", x, true, true);
  if (type == DT_DATE || type == DT_DATEHOUR) throwArgument(name, "dailyAlignedBar needs values with a time of day finer than hours.");
  std::vector<long long> starts = sessionTimes(name, "timeOffset", a[1]);
  if (starts.empty() || !std::is_sorted(starts.begin(), starts.end()))
    throwArgument(name, "dailyAlignedBar: timeOffset must be one or more ascending times of day.");
  long long unit = ops::temporalUnitNanos(type);
  long long barNanos = stepIn(name, "n", type, a[2]) * unit;
  ConstantPtr endArg = optionalArg(a, 3);
  std::vector<long long> ends;
  if (endArg && endArg->getType() != DT_VOID) {
    ends = sessionTimes(name, "timeEnd", endArg);
    if (ends.size() != starts.size()) throwArgument(name, "dailyAlignedBar: timeEnd needs one end per session start.");
  }
  ConstantPtr mergeArg = optionalArg(a, 4);
  bool merge = mergeArg ? boolParam(name, "mergeSessionEnd", mergeArg) : false;
  if (merge && ends.empty()) throwArgument(name, "dailyAlignedBar: mergeSessionEnd needs timeEnd.");
  bool hasDate = isPointInTime(type);
  return withStorage(type, name, [&](auto tag) -> ConstantPtr {
    using T = decltype(tag);
    TypedArray<T> in(x);
    return transformColumns<T>(x, in, type, [&](const T* src, INDEX n, T* dst) {
      for (INDEX i = 0; i < n; ++i) {
        if (isNullValue(src[i])) {
          dst[i] = src[i];
          continue;
        }
        long long nanos;
        if (__builtin_mul_overflow(static_cast<long long>(src[i]), unit, &nanos)) {  // beyond the nanosecond range
          dst[i] = nullValueOf<T>();
          continue;
        }
        long long day = floorDiv(nanos, NANOS_PER_DAY), tod = nanos - day * NANOS_PER_DAY;
        size_t s = std::upper_bound(starts.begin(), starts.end(), tod) - starts.begin();
        if (s == 0) {  // before the first start: the previous day's last session
          s = starts.size();
          tod += NANOS_PER_DAY;
          --day;
        }
        long long start = starts[s - 1];
        long long offset = floorDiv(tod - start, barNanos) * barNanos;
        if (merge) {
          long long end = ends[s - 1] <= start ? ends[s - 1] + NANOS_PER_DAY : ends[s - 1];
          if (tod == end && offset > 0 && (end - start) % barNanos == 0) offset -= barNanos;
        }
        long long bar = start + offset;
        long long result = hasDate ? day * NANOS_PER_DAY + bar : floorMod(bar, NANOS_PER_DAY);
        dst[i] = static_cast<T>(floorDiv(result, unit));
      }
    });
  });
}

// volumeBar(X, interval, [label="seq"]): groups of consecutive elements whose volumes
// (X, nulls as 0) add up to `interval` (a fraction of the total for 0 < interval < 1):
// a group closes with the element that makes its sum reach the threshold. label "seq"
// gives each element its group number (INT); "left" / "right" the cumulative volume
// before / at the end of its group (DOUBLE).
ConstantPtr volumeBarFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = "volumeBar";
  numericInput(name, a[0]);
  if (!a[0]->isVector()) throwArgument(name, "volumeBar expects a vector of volumes.");
  double interval = doubleParam(name, "interval", a[1]);
  if (!(interval > 0)) throwArgument(name, "volumeBar: interval must be positive.");
  ConstantPtr labelArg = optionalArg(a, 2);
  std::string label = labelArg ? stringParam(name, "label", labelArg) : "seq";
  if (label != "seq" && label != "left" && label != "right") throwArgument(name, "volumeBar: label must be \"seq\", \"left\" or \"right\".");
  TypedArray<double> x(a[0]);
  INDEX n = x.size();
  double total = 0;
  for (INDEX i = 0; i < n; ++i)
    if (!isNullValue(x.data()[i])) total += x.data()[i];
  double threshold = interval < 1 ? interval * total : interval;
  std::vector<int> group(n);
  std::vector<double> before, after;  // cumulative volume at each group's start and end
  double cumulative = 0, inGroup = 0;
  int g = 0;
  before.push_back(0);
  for (INDEX i = 0; i < n; ++i) {
    double v = isNullValue(x.data()[i]) ? 0 : x.data()[i];
    group[i] = g;
    cumulative += v;
    inGroup += v;
    if (inGroup >= threshold && i + 1 < n) {
      after.push_back(cumulative);
      before.push_back(cumulative);
      inGroup = 0;
      ++g;
    }
  }
  after.push_back(cumulative);
  if (label == "seq") {
    VectorPtr out = newVector(DT_INT, n);
    std::copy(group.begin(), group.end(), dataOf<int>(out));
    out->setNullFlag(false);
    return out;
  }
  VectorPtr out = newVector(DT_DOUBLE, n);
  double* dst = dataOf<double>(out);
  for (INDEX i = 0; i < n; ++i) dst[i] = label == "left" ? before[group[i]] : after[group[i]];
  out->setNullFlag(false);
  return out;
}

// sessionWindow(X, sessionGap): for each value of the ascending X, the first value of
// its session: a session ends where the next value is more than sessionGap after the
// previous one. Nulls give null and leave the sessions as they are.
ConstantPtr sessionWindowFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = "sessionWindow";
  const ConstantPtr& x = a[0];
  int type = numericInput(name, x, true);
  if (!x->isVector()) throwArgument(name, "sessionWindow expects a vector.");
  bool temporal = isTemporalType(type);
  long long gap = temporal ? stepIn(name, "sessionGap", type, a[1]) : integerParam(name, "sessionGap", a[1]);
  if (gap < 0) throwArgument(name, "sessionWindow: sessionGap must not be negative.");
  if (type == DT_FLOAT || type == DT_DOUBLE) throwArgument(name, "sessionWindow expects integral or temporal values.");
  return withStorage(type, name, [&](auto tag) -> ConstantPtr {
    using T = decltype(tag);
    TypedArray<T> in(x);
    VectorPtr out = newVector(type, in.size());
    T* dst = dataOf<T>(out);
    bool open = false;
    long long previous = 0, first = 0;
    for (INDEX i = 0; i < in.size(); ++i) {
      T v = in.data()[i];
      if (isNullValue(v)) {
        dst[i] = v;
        continue;
      }
      if (!open || static_cast<long long>(v) - previous > gap) first = v;
      if (open && static_cast<long long>(v) < previous) throwArgument(name, "sessionWindow expects ascending values.");
      open = true;
      previous = v;
      dst[i] = static_cast<T>(first);
    }
    return out;
  });
}

// ---- frequencies ----------------------------------------------------------------------------------------

// A frequency rule: a multiple of a fixed unit ("5min", "2H", "D"), or a calendar
// period labelled by a date ("W", "W-MON", "M", "MS", "SM", "SMS", "Q", "QS", "A", "AS",
// "B", "BM", "BMS", "BQ", "BQS", "BA", "BAS").
struct FrequencyRule {
  long long count = 1;
  long long fixedNanos = 0;       // a fixed unit, else 0
  std::string calendarFunction;   // the builtin that labels a calendar period
  std::vector<ConstantPtr> extra;  // its arguments after X
};

FrequencyRule parseRule(const char* name, const std::string& text) {
  FrequencyRule r;
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits > 9) throwArgument(name, std::string(name) + ": the frequency '" + text + "' is not valid.");
  if (digits > 0) r.count = std::stoll(text.substr(0, digits));
  std::string unit = text.substr(digits);
  static const std::pair<const char*, long long> fixed[] = {
      {"ns", 1}, {"N", 1}, {"us", 1000}, {"U", 1000}, {"ms", 1000000}, {"L", 1000000}, {"s", 1000000000LL}, {"S", 1000000000LL},
      {"min", 60000000000LL}, {"T", 60000000000LL}, {"m", 60000000000LL}, {"H", 3600000000000LL}, {"h", 3600000000000LL},
      {"D", NANOS_PER_DAY}, {"d", NANOS_PER_DAY}};
  for (const auto& [u, nanos] : fixed)
    if (unit == u) r.fixedNanos = nanos;
  if (r.fixedNanos == 0) {
    static const char* days[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
    struct Calendar {
      const char* unit;
      const char* function;
    };
    static const Calendar calendars[] = {
        {"M", "monthEnd"}, {"ME", "monthEnd"}, {"MS", "monthBegin"}, {"SM", "semiMonthEnd"}, {"SMS", "semiMonthBegin"},
        {"Q", "quarterEnd"}, {"QE", "quarterEnd"}, {"QS", "quarterBegin"}, {"A", "yearEnd"}, {"Y", "yearEnd"},
        {"YE", "yearEnd"}, {"AS", "yearBegin"}, {"YS", "yearBegin"}, {"B", "businessDay"}, {"BM", "businessMonthEnd"},
        {"BMS", "businessMonthBegin"}, {"BQ", "businessQuarterEnd"}, {"BQS", "businessQuarterBegin"},
        {"BA", "businessYearEnd"}, {"BAS", "businessYearBegin"}};
    for (const Calendar& c : calendars)
      if (unit == c.unit) r.calendarFunction = c.function;
    if (unit == "W") {
      r.calendarFunction = "weekEnd";
      r.extra = {Util::createInt(6)};
    }
    for (int d = 0; d < 7; ++d)
      if (unit == std::string("W-") + days[d]) {
        r.calendarFunction = "weekEnd";
        r.extra = {Util::createInt(d)};
      }
    if (r.calendarFunction.empty()) throwArgument(name, std::string(name) + ": unknown frequency '" + text + "'.");
    if (r.count != 1) throwArgument(name, std::string(name) + ": a calendar frequency takes no multiple ('" + text + "').");
  }
  if (r.count < 1) throwArgument(name, std::string(name) + ": the frequency's multiple must be positive.");
  return r;
}

// The label of each value's period under a rule: for a fixed unit the start of its
// interval (intervals counted from 1970.01.01 00:00, so from midnight for units that
// divide a day), in X's type; for a calendar period the DATE naming it.
ConstantPtr periodLabels(Heap* heap, const char* name, const ConstantPtr& x, const FrequencyRule& rule) {
  int type = numericInput(name, x, true);
  if (!isTemporalType(type)) throwArgument(name, std::string(name) + " expects temporal values.");
  if (!rule.calendarFunction.empty()) {
    std::vector<ConstantPtr> args{x};
    args.insert(args.end(), rule.extra.begin(), rule.extra.end());
    return FunctionRegistry::instance().find(rule.calendarFunction)->call(heap, args);
  }
  long long unit = ops::temporalUnitNanos(type);
  long long stepNanos = rule.fixedNanos * rule.count;
  if (type == DT_MONTH || stepNanos % unit != 0)
    throwArgument(name, std::string(name) + ": the frequency is finer than the unit of " + getDataTypeName(type) + ".");
  std::vector<ConstantPtr> args{x, Util::createLong(stepNanos / unit)};
  return FunctionRegistry::instance().find("bar")->call(heap, args);
}

// transFreq(X, rule): the label of each value's period at a frequency (see periodLabels).
ConstantPtr transFreqFn(Heap* heap, std::vector<ConstantPtr>& a) {
  FrequencyRule rule = parseRule("transFreq", stringParam("transFreq", "rule", a[1]));
  return periodLabels(heap, "transFreq", a[0], rule);
}

const FunctionRegistrar registrars[] = {
    {"concatDateTime", concatDateTimeFn, 2, 2, {"date", "time"}},
    {"convertTZ", convertTZFn, 3, 3, {"obj", "srcTZ", "destTZ"}},
    {"dailyAlignedBar", dailyAlignedBarFn, 3, 5, {"X", "timeOffset", "n", "timeEnd", "mergeSessionEnd"}},
    {"duration", durationFn, 1, 1, {"X"}},
    {"gmtime", gmtimeFn, 1, 1, {"X"}},
    {"localtime", localtimeFn, 1, 1, {"X"}},
    {"sessionWindow", sessionWindowFn, 2, 2, {"X", "sessionGap"}},
    {"temporalSeq", temporalSeqFn, 3, 3, {"start", "end", "step"}},
    {"transFreq", transFreqFn, 2, 2, {"X", "rule"}},
    {"volumeBar", volumeBarFn, 2, 3, {"X", "interval", "label"}},
};

}  // namespace vlm::temporal_series_functions
