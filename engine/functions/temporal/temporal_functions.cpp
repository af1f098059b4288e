// Builtin temporal functions: calendar and clock parts of temporal values, month
// boundaries, and the current date and time.
#include <chrono>
#include <cmath>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/sql/interval_fill.h"
#include "engine/functions/temporal/temporal_kernels.h"
#include "engine/functions/temporal/temporal_pattern.h"
#include "engine/ops/operator_imp.h"
#include "engine/types/text_format.h"
#include "engine/types/calendar.h"
#include "engine_support/local_time.h"

namespace vlm::temporal_functions {

using namespace fnargs;
using kernels::TemporalPart;

// Checks that X is temporal and carries `part`; returns its type.
int temporalInput(const char* name, const ConstantPtr& x, TemporalPart part) {
  if (!x || !(x->isScalar() || x->isArray())) throwArgument(name, std::string(name) + " expects a temporal scalar or vector.");
  int type = x->getType();
  if (!isTemporalType(type) || !kernels::temporalHasPart(type, part))
    throwArgument(name, std::string(name) + " does not support an argument of type " + getDataTypeName(type) + ".");
  return type;
}

// Runs kernel(const T*, n, int*) over a temporal X (T its storage: int or long
// long) into a vector of `resultType`.
template <class Kernel>
ConstantPtr overTemporal(const char* name, const ConstantPtr& x, int type, int resultType, Kernel kernel) {
  return withStorage(type, name, [&](auto tag) -> ConstantPtr {
    using T = decltype(tag);
    if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long long>) {
      TypedArray<T> in(x);
      return transformColumns<int>(x, in, resultType, [&](const T* src, INDEX n, int* dst) { kernel(src, n, dst); });
    } else {
      throwArgument(name, std::string(name) + " expects a temporal argument.");
    }
  });
}

ConstantPtr partOf(const char* name, TemporalPart part, const ConstantPtr& x) {
  int type = temporalInput(name, x, part);
  return overTemporal(name, x, type, DT_INT,
                      [&](const auto* src, INDEX n, int* dst) { kernels::temporalParts(type, part, src, n, dst); });
}

template <TemporalPart Part>
ConstantPtr partFn(Heap*, std::vector<ConstantPtr>& args);

#define VLM_TEMPORAL_PART(NAME, PART)                                              \
  template <>                                                                     \
  ConstantPtr partFn<TemporalPart::PART>(Heap*, std::vector<ConstantPtr>& args) { \
    return partOf(NAME, TemporalPart::PART, args[0]);                             \
  }
VLM_TEMPORAL_PART("year", YEAR)
VLM_TEMPORAL_PART("monthOfYear", MONTH_OF_YEAR)
VLM_TEMPORAL_PART("dayOfMonth", DAY_OF_MONTH)
VLM_TEMPORAL_PART("dayOfYear", DAY_OF_YEAR)
VLM_TEMPORAL_PART("dayOfWeek", DAY_OF_WEEK)
VLM_TEMPORAL_PART("hour", HOUR)
VLM_TEMPORAL_PART("minuteOfHour", MINUTE_OF_HOUR)
VLM_TEMPORAL_PART("secondOfMinute", SECOND_OF_MINUTE)
VLM_TEMPORAL_PART("millisecond", MILLISECOND)
VLM_TEMPORAL_PART("microsecond", MICROSECOND)
VLM_TEMPORAL_PART("nanosecond", NANOSECOND)
#undef VLM_TEMPORAL_PART

// weekday(X, [startFromSunday=true]): Sunday 0 ... Saturday 6, or Monday 0 ... Sunday 6.
ConstantPtr weekdayFn(Heap*, std::vector<ConstantPtr>& args) {
  ConstantPtr fromSundayArg = optionalArg(args, 1);
  bool fromSunday = fromSundayArg ? boolParam("weekday", "startFromSunday", fromSundayArg) : true;
  return partOf("weekday", fromSunday ? TemporalPart::WEEKDAY_FROM_SUNDAY : TemporalPart::DAY_OF_WEEK, args[0]);
}

template <bool End>
ConstantPtr monthBoundaryFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = End ? "monthEnd" : "monthBegin";
  const ConstantPtr& x = args[0];
  int type = temporalInput(name, x, TemporalPart::MONTH_OF_YEAR);
  return overTemporal(name, x, type, DT_DATE,
                      [&](const auto* src, INDEX n, int* dst) { kernels::monthBoundaries(type, End, src, n, dst); });
}

// isLeapYear(X) as BOOL and daysInMonth(X) as INT, for values with a date.
template <bool Leap>
ConstantPtr yearFactFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = Leap ? "isLeapYear" : "daysInMonth";
  ConstantPtr years = partOf(name, TemporalPart::YEAR, args[0]);
  ConstantPtr months = partOf(name, TemporalPart::MONTH_OF_YEAR, args[0]);
  TypedArray<int> y(years), m(months);
  VectorPtr out = newVector(Leap ? DT_BOOL : DT_INT, y.size());
  for (INDEX i = 0; i < y.size(); ++i) {
    bool isNull = isNullValue(y.data()[i]);
    if (Leap) dataOf<char>(out)[i] = isNull ? CHAR_NULL : calendar::isLeap(y.data()[i]);
    else dataOf<int>(out)[i] = isNull ? INT_NULL : calendar::daysInMonth(y.data()[i], m.data()[i]);
  }
  return shapedLike(args[0], out);
}

// The local wall clock in nanoseconds since the epoch (time zones shift the clock,
// as the engine's temporal values are local times).
long long localNanos() {
  auto now = std::chrono::system_clock::now();
  long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return nanos + local_time::offsetAt(std::chrono::system_clock::to_time_t(now)) * 1000000000LL;
}

ConstantPtr todayFn(Heap*, std::vector<ConstantPtr>&) {
  return Util::createTemporal(DT_DATE, calendar::floorDiv(localNanos(), 86400LL * 1000000000LL));
}

// now([nanoSecond=false]): TIMESTAMP, or NANOTIMESTAMP when asked.
ConstantPtr nowFn(Heap*, std::vector<ConstantPtr>& args) {
  ConstantPtr nanoArg = optionalArg(args, 0);
  bool nano = nanoArg ? boolParam("now", "nanoSecond", nanoArg) : false;
  long long t = localNanos();
  return nano ? Util::createTemporal(DT_NANOTIMESTAMP, t) : Util::createTemporal(DT_TIMESTAMP, calendar::floorDiv(t, 1000000));
}

// temporalFormat(X, format): the text of each temporal value by the pattern.
ConstantPtr temporalFormatFn(Heap*, std::vector<ConstantPtr>& args) {
  const ConstantPtr& x = args[0];
  if (!(x->isScalar() || x->isVector()) || !isTemporalType(x->getType()))
    throwArgument("temporalFormat", "temporalFormat expects a temporal scalar or vector.");
  kernels::TemporalPattern pattern(stringParam("temporalFormat", "format", args[1]));
  int type = x->getType();
  TypedArray<long long> values(x);  // 32-bit temporal values widen, nulls kept
  std::vector<std::string> texts(values.size());
  for (INDEX i = 0; i < values.size(); ++i) texts[i] = pattern.format(type, values.data()[i]);
  if (x->isScalar()) return Util::createString(texts[0]);
  VectorPtr out = Util::createVector(DT_STRING, 0, values.size());
  out->appendString(texts.data(), static_cast<int>(texts.size()));
  return out;
}

// temporalParse(X, format): the temporal value each text names by the pattern, null
// where it names none; the type follows the fields of the pattern.
ConstantPtr temporalParseFn(Heap*, std::vector<ConstantPtr>& args) {
  const ConstantPtr& x = args[0];
  if (!(x->isScalar() || x->isVector()) || !(x->getType() == DT_STRING || x->getType() == DT_SYMBOL))
    throwArgument("temporalParse", "temporalParse expects a STRING scalar or vector.");
  kernels::TemporalPattern pattern(stringParam("temporalParse", "format", args[1]));
  int type = pattern.parsedType();
  INDEX n = x->size();
  std::vector<std::string_view> views(x->isScalar() ? 1 : n);
  const std::string_view* texts = views.data();
  if (x->isScalar()) views[0] = x->getStringRef();
  else if (n > 0) texts = x->getStringConst(0, n, views.data());
  VectorPtr out = newVector(type, static_cast<INDEX>(views.size()));
  bool narrow = getTypeWidth(type) == 4;
  for (INDEX i = 0; i < static_cast<INDEX>(views.size()); ++i) {
    long long v = pattern.parse(texts[i]);
    if (narrow) dataOf<int>(out)[i] = v > INT32_MIN && v <= INT32_MAX ? static_cast<int>(v) : INT_NULL;
    else dataOf<long long>(out)[i] = v;
  }
  return x->isScalar() ? out->get(0) : ConstantPtr(out);
}

// temporalAdd(obj, duration) or temporalAdd(obj, count, unit): obj moved by the
// duration, by the operator layer's temporal arithmetic.
ConstantPtr temporalAddFn(Heap*, std::vector<ConstantPtr>& args) {
  ConstantPtr unitArg = optionalArg(args, 2);
  ConstantPtr duration = args[1];
  if (unitArg) {
    long long count = integerParam("temporalAdd", "duration", args[1]);
    int unit = text::parseDurationUnit(stringParam("temporalAdd", "unit", unitArg));
    if (unit == text::DU_INVALID) throwArgument("temporalAdd", "Unknown duration unit '" + unitArg->getString() + "'.");
    if (count < INT32_MIN + 1 || count > INT32_MAX) throwArgument("temporalAdd", "The duration of temporalAdd is too long.");
    duration = Util::createDuration(static_cast<int>(count), unit);
  } else if (duration->getType() != DT_DURATION) {
    throwArgument("temporalAdd", "temporalAdd takes a duration such as 5m, or a count and a unit.");
  }
  return OperatorImp::add(args[0], duration);
}

// bar(X, interval): each value rounded down to a multiple of `interval` (a number, or
// for temporal values a duration of a fixed unit that is a whole number of X's unit).
ConstantPtr barFn(Heap*, std::vector<ConstantPtr>& args) {
  const ConstantPtr &x = args[0], &interval = args[1];
  int type = numericInput("bar", x, true);
  long long step;
  if (interval->getType() == DT_DURATION) {
    if (!isTemporalType(type) || type == DT_MONTH) throwArgument("bar", "A duration interval of bar needs a temporal value with a clock or a date.");
    ConstantPtr moved = OperatorImp::add(Util::createTemporal(type, 0), interval);  // checks the unit
    step = moved->getLong();
  } else {
    double d = doubleParam("bar", "interval", interval);
    if (type == DT_FLOAT || type == DT_DOUBLE) {
      if (!(d > 0)) throwArgument("bar", "The interval of bar must be positive.");
      TypedArray<double> in(x);
      return transformColumns<double>(x, in, DT_DOUBLE, [d](const double* src, INDEX n, double* dst) {
        for (INDEX i = 0; i < n; ++i) dst[i] = isNullValue(src[i]) ? DOUBLE_NULL : std::floor(src[i] / d) * d;
      });
    }
    step = integerParam("bar", "interval", interval);
  }
  if (step <= 0) throwArgument("bar", "The interval of bar must be positive.");
  return withStorage(type, "bar", [&](auto tag) -> ConstantPtr {
    using T = decltype(tag);
    TypedArray<T> in(x);
    return transformColumns<T>(x, in, type, [step](const T* src, INDEX n, T* dst) {
      for (INDEX i = 0; i < n; ++i) {
        if (isNullValue(src[i])) dst[i] = src[i];
        else if constexpr (std::is_floating_point_v<T>) dst[i] = static_cast<T>(std::floor(src[i] / step) * step);
        else dst[i] = static_cast<T>(calendar::floorDiv(src[i], step) * step);
      }
    });
  });
}

// interval(X, duration, fill, [step], [explicitOffset=false]): the bucket of each value
// (X rounded down to a multiple of the interval, counted from the first non-null value
// with explicitOffset). In `group by interval(...)` the query adds the empty buckets and
// fills their values by `fill` (see fillIntervals); as a function `fill` is only checked.
ConstantPtr intervalFn(Heap* heap, std::vector<ConstantPtr>& args) {
  const ConstantPtr& fill = args[2];
  bool rule = fill->isScalar() && fill->getCategory() == LITERAL;
  std::string f = rule ? Util::lower(fill->getString()) : std::string();
  if (rule && f != "prev" && f != "post" && f != "linear" && f != "null" && f != "none")
    throwArgument("interval", "interval: fill must be \"prev\", \"post\", \"linear\", \"null\", \"none\" or a value.");
  if (!fill->isScalar()) throwArgument("interval", "interval: fill must be a fill rule or a scalar value.");
  if (ConstantPtr step = optionalArg(args, 3); step && !step->isNull() && !step->equal(args[1]))
    throwArgument("interval", "interval: a step other than the interval (overlapping buckets) is not supported.");
  ConstantPtr offsetArg = optionalArg(args, 4);
  bool explicitOffset = offsetArg ? boolParam("interval", "explicitOffset", offsetArg) : false;
  sql::intervalStep("interval", args[0]->getType(), args[1]);
  std::vector<ConstantPtr> barArgs{args[0], args[1]};
  if (!explicitOffset) return barFn(heap, barArgs);
  // Buckets counted from the first value: shift it to the origin, round, shift back.
  ConstantPtr first;
  for (INDEX i = 0; i < args[0]->size() && !first; ++i)
    if (!args[0]->isNull(i)) first = args[0]->get(i);
  if (!first) return barFn(heap, barArgs);
  ConstantPtr base = isTemporalType(first->getType()) ? Util::createLong(first->getLong()) : first;
  barArgs[0] = OperatorImp::sub(args[0], base);
  return OperatorImp::add(barFn(heap, barArgs), base);
}

const FunctionRegistrar registrars[] = {
    {"bar", barFn, 2, 2, {"X", "interval"}},
    {"interval", intervalFn, 3, 5, {"X", "duration", "fill", "step", "explicitOffset"}},
    {"dayOfMonth", partFn<TemporalPart::DAY_OF_MONTH>, 1, 1, {"X"}},
    {"dayOfWeek", partFn<TemporalPart::DAY_OF_WEEK>, 1, 1, {"X"}},
    {"dayOfYear", partFn<TemporalPart::DAY_OF_YEAR>, 1, 1, {"X"}},
    {"daysInMonth", yearFactFn<false>, 1, 1, {"X"}},
    {"hour", partFn<TemporalPart::HOUR>, 1, 1, {"X"}},
    {"hourOfDay", partFn<TemporalPart::HOUR>, 1, 1, {"X"}},
    {"isLeapYear", yearFactFn<true>, 1, 1, {"X"}},
    {"microsecond", partFn<TemporalPart::MICROSECOND>, 1, 1, {"X"}},
    {"millisecond", partFn<TemporalPart::MILLISECOND>, 1, 1, {"X"}},
    {"minuteOfHour", partFn<TemporalPart::MINUTE_OF_HOUR>, 1, 1, {"X"}},
    {"monthBegin", monthBoundaryFn<false>, 1, 1, {"X"}},
    {"monthEnd", monthBoundaryFn<true>, 1, 1, {"X"}},
    {"monthOfYear", partFn<TemporalPart::MONTH_OF_YEAR>, 1, 1, {"X"}},
    {"nanosecond", partFn<TemporalPart::NANOSECOND>, 1, 1, {"X"}},
    {"now", nowFn, 0, 1, {"nanoSecond"}},
    {"secondOfMinute", partFn<TemporalPart::SECOND_OF_MINUTE>, 1, 1, {"X"}},
    {"temporalAdd", temporalAddFn, 2, 3, {"obj", "duration", "unit"}},
    {"temporalFormat", temporalFormatFn, 2, 2, {"X", "format"}},
    {"temporalParse", temporalParseFn, 2, 2, {"X", "format"}},
    {"today", todayFn, 0, 0, {}},
    {"weekday", weekdayFn, 1, 2, {"X", "startFromSunday"}},
    {"year", partFn<TemporalPart::YEAR>, 1, 1, {"X"}},
};

}  // namespace vlm::temporal_functions
