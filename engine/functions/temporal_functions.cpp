// Builtin temporal functions: calendar and clock parts of temporal values, month
// boundaries, and the current date and time.
#include <chrono>
#include <ctime>

#include "engine/functions/function_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/temporal_kernels.h"
#include "engine/types/calendar.h"

namespace vlm::temporal_functions {

using namespace fnargs;
using kernels::TemporalPart;

// Checks that X is temporal and carries `part`; returns its type.
int temporalInput(const char* name, const ConstantPtr& x, TemporalPart part) {
  // The form is checked before getType, so a missing argument gets a message and is not
  // dereferenced.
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
  // withStorage calls the lambda with a tag of the type's storage. The constexpr test keeps the
  // kernel from being instantiated for other storage types, for which it has no version; those end
  // in the error branch.
  return withStorage(type, name, [&](auto tag) -> ConstantPtr {
    using T = decltype(tag);
    if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long long>) {
      TypedArray<T> in(x);
      // The kernel writes n ints to dst. That suits DT_INT and DT_DATE alike, as both are stored
      // as int.
      return transformColumns<int>(x, in, resultType, [&](const T* src, INDEX n, int* dst) { kernel(src, n, dst); });
    } else {
      throwArgument(name, std::string(name) + " expects a temporal argument.");
    }
  });
}

// Checks first, so the kernel only sees types that carry the part. `name` is the builtin's name
// for error messages, which lets weekday, isLeapYear and daysInMonth use this function under their
// own names.
ConstantPtr partOf(const char* name, TemporalPart part, const ConstantPtr& x) {
  int type = temporalInput(name, x, part);
  return overTemporal(name, x, type, DT_INT,
                      [&](const auto* src, INDEX n, int* dst) { kernels::temporalParts(type, part, src, n, dst); });
}

// Has no general body: a part without a line in the list below can't be registered, because its
// function would be undefined at link time.
template <TemporalPart Part>
ConstantPtr partFn(Heap*, std::vector<ConstantPtr>& args);

// A specialization is needed for each part because the template argument alone doesn't give the
// name for messages. They must stand before the registrar table, which uses them.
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
  // The second argument may be absent, and then weeks start on Sunday. With false the result
  // equals dayOfWeek: a Friday is 5 by default and 4 from Monday.
  ConstantPtr fromSundayArg = optionalArg(args, 1);
  bool fromSunday = fromSundayArg ? boolParam("weekday", "startFromSunday", fromSundayArg) : true;
  return partOf("weekday", fromSunday ? TemporalPart::WEEKDAY_FROM_SUNDAY : TemporalPart::DAY_OF_WEEK, args[0]);
}

template <bool End>
ConstantPtr monthBoundaryFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = End ? "monthEnd" : "monthBegin";
  const ConstantPtr& x = args[0];
  // Asking for the month part refuses types without a calendar date, such as a time of day. The
  // result is a DATE whatever the input type.
  int type = temporalInput(name, x, TemporalPart::MONTH_OF_YEAR);
  return overTemporal(name, x, type, DT_DATE,
                      [&](const auto* src, INDEX n, int* dst) { kernels::monthBoundaries(type, End, src, n, dst); });
}

// isLeapYear(X) as BOOL and daysInMonth(X) as INT, for values with a date.
template <bool Leap>
ConstantPtr yearFactFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = Leap ? "isLeapYear" : "daysInMonth";
  // Going through partOf reduces every temporal type to plain years and months, so the loop needs
  // no case for each type. The first call also rejects input without a date.
  ConstantPtr years = partOf(name, TemporalPart::YEAR, args[0]);
  ConstantPtr months = partOf(name, TemporalPart::MONTH_OF_YEAR, args[0]);
  TypedArray<int> y(years), m(months);
  VectorPtr out = newVector(Leap ? DT_BOOL : DT_INT, y.size());
  for (INDEX i = 0; i < y.size(); ++i) {
    // Only the year is tested; the loop relies on the month being null in the same places, as both
    // come from the same values.
    bool isNull = isNullValue(y.data()[i]);
    // BOOL is stored as char and has its own null, so the two results need different element types
    // and null values. For example, year 2024 and month 2 give true, or 29.
    if (Leap) dataOf<char>(out)[i] = isNull ? CHAR_NULL : calendar::isLeap(y.data()[i]);
    else dataOf<int>(out)[i] = isNull ? INT_NULL : calendar::daysInMonth(y.data()[i], m.data()[i]);
  }
  // The loop fills a flat vector; this step gives it the form of the argument, such as a scalar
  // for a scalar.
  return shapedLike(args[0], out);
}

// The local wall clock in nanoseconds since the epoch (time zones shift the clock,
// as the engine's temporal values are local times).
long long localNanos() {
  // The clock is read once, so the nanoseconds and the zone offset belong to the same instant even
  // when the clocks are just changing.
  auto now = std::chrono::system_clock::now();
  long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // Writes into the caller's struct, whereas localtime shares one static buffer between threads.
  localtime_r(&seconds, &local);
  // tm_gmtoff is in seconds east of UTC and includes daylight time: -14400 for New York in summer
  // takes 4 hours off. The product needs 64 bits.
  return nanos + static_cast<long long>(local.tm_gmtoff) * 1000000000LL;
}

ConstantPtr todayFn(Heap*, std::vector<ConstantPtr>&) {
  // Whole days since the epoch on the local clock. floorDiv rounds down, so a moment before 1970
  // also falls on its own day: -1 nanosecond is day -1, not day 0.
  return Util::createTemporal(DT_DATE, calendar::floorDiv(localNanos(), 86400LL * 1000000000LL));
}

// now([nanoSecond=false]): TIMESTAMP, or NANOTIMESTAMP when asked.
ConstantPtr nowFn(Heap*, std::vector<ConstantPtr>& args) {
  ConstantPtr nanoArg = optionalArg(args, 0);
  bool nano = nanoArg ? boolParam("now", "nanoSecond", nanoArg) : false;
  long long t = localNanos();
  // A TIMESTAMP counts milliseconds, so the rest is cut off downwards: 1,999,999 ns becomes 1 ms.
  return nano ? Util::createTemporal(DT_NANOTIMESTAMP, t) : Util::createTemporal(DT_TIMESTAMP, calendar::floorDiv(t, 1000000));
}

// Each row gives the script name, the function, the least and greatest number of arguments and the
// parameter names. The functions read args[0] without a check and rely on the minimum of 1 here;
// now has a minimum of 0 and goes through optionalArg instead. hour and hourOfDay share one
// function.
const FunctionRegistrar registrars[] = {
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
    {"today", todayFn, 0, 0, {}},
    {"weekday", weekdayFn, 1, 2, {"X", "startFromSunday"}},
    {"year", partFn<TemporalPart::YEAR>, 1, 1, {"X"}},
};

}  // namespace vlm::temporal_functions
