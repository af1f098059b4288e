// Temporal values plus or minus a DURATION ("5m", "3d", "2M").
//
// A duration of a fixed unit (ns, us, ms, s, m, H, d, w) moves a value by that much
// time; it must be a whole number of the value's own unit (a DATE takes days and
// weeks, not minutes), and a MONTH takes none of them. A duration of months or years
// moves a point in time by calendar months, keeping its time of day and clamping the
// day to the end of a shorter month (2024.01.31 + 1M is 2024.02.29); a MONTH moves by
// that many months. Times of day take no calendar units, and business days need a
// trading calendar the engine does not have: both are refused. A null duration gives
// null. Two durations compare when their units are of one kind. DURATION vectors (and
// vectors meeting a duration) are worked element by element by the same rules.
#include <algorithm>
#include <climits>
#include <limits>

#include "engine/ops/elementwise.h"
#include "engine/ops/operand.h"
#include "engine/types/calendar.h"
#include "engine/types/text_format.h"
#include "engine/util/util.h"
#include "engine/values/scalar.h"
#include "engine_support/exceptions.h"

namespace vlm::ops {

namespace duration_detail {

long long unitNanos(int unit) {
  constexpr long long second = 1000000000LL;
  switch (unit) {
    case text::DU_NS: return 1;
    case text::DU_US: return 1000;
    case text::DU_MS: return 1000000;
    case text::DU_S: return second;
    case text::DU_M: return 60 * second;
    case text::DU_H: return 3600 * second;
    case text::DU_D: return 86400 * second;
    case text::DU_W: return 7 * 86400 * second;
    default: return 0;
  }
}

[[noreturn]] void refuse(const Duration& d, int type, const std::string& why) {
  throw IncompatibleTypeException("Can't move a " + getDataTypeName(type) + " by " + d.getString() + ": " + why);
}

// Calendar months added to raw points in time of `type`.
template <class T>
void addMonths(int type, const T* src, long long months, T* dst, INDEX n) {
  const long long unitsPerDay = 86400LL * 1000000000LL / temporalUnitNanos(type);
  for (INDEX i = 0; i < n; ++i) {
    if (src[i] == nullValueOf<T>()) {
      dst[i] = nullValueOf<T>();
      continue;
    }
    long long day = calendar::floorDiv(src[i], unitsPerDay), rest = src[i] - day * unitsPerDay;
    long long year;
    int month, dayOfMonth;
    calendar::civilFromDays(day, year, month, dayOfMonth);
    long long newYear = year;
    int newMonth = month;
    calendar::shiftMonths(newYear, newMonth, months);
    int newDay = std::min(dayOfMonth, calendar::daysInMonth(newYear, newMonth));
    long long shifted;
    bool overflow = __builtin_mul_overflow(calendar::daysFromCivil(newYear, newMonth, newDay), unitsPerDay, &shifted) ||
                    __builtin_add_overflow(shifted, rest, &shifted);
    bool fits = !overflow && shifted > static_cast<long long>(nullValueOf<T>()) &&
                shifted <= static_cast<long long>(std::numeric_limits<T>::max());
    dst[i] = fits ? static_cast<T>(shifted) : nullValueOf<T>();
  }
}

ConstantPtr movePointsByMonths(const ConstantPtr& value, long long months) {
  OperandReader in(*value);
  ResultShape shape = shapeOf(*value);
  ResultBuffer out(in.type(), shape.size);
  BlockBuffer buffer;
  const int width = rawWidthOf(in.type().type);
  for (long long start = 0; start < shape.size; start += kBlockSize) {
    INDEX len = static_cast<INDEX>(std::min<long long>(kBlockSize, shape.size - start));
    const void* src = in.block(start, len, buffer);
    void* dst = static_cast<char*>(out.data()) + static_cast<size_t>(start) * width;
    if (width == 4)
      addMonths(in.type().type, static_cast<const int*>(src), months, static_cast<int*>(dst), len);
    else
      addMonths(in.type().type, static_cast<const long long*>(src), months, static_cast<long long*>(dst), len);
  }
  return finishResult(out, shape, true);
}

// Two durations compare by the time they stand for when both have fixed units, by
// months when both are calendar units, and by count when both are business days.
ConstantPtr compareDurations(BinaryOp op, const Duration& a, const Duration& b) {
  auto measure = [](const Duration& d, int& kind) -> ConstantPtr {
    int unit = d.getUnit();
    kind = unit == text::DU_MONTH || unit == text::DU_Y ? 1 : unit == text::DU_B ? 2 : 0;
    if (d.isNull()) return Util::createNullConstant(DT_LONG);
    long long count = d.getCount(), scale = kind == 1 ? (unit == text::DU_Y ? 12 : 1) : kind == 2 ? 1 : unitNanos(unit), v;
    if (__builtin_mul_overflow(count, scale, &v)) v = count > 0 ? LLONG_MAX : LLONG_MIN + 1;
    return Util::createLong(v);
  };
  int kindA = 0, kindB = 0;
  ConstantPtr x = measure(a, kindA), y = measure(b, kindB);
  if (kindA != kindB)
    throw IncompatibleTypeException("Can't compare the durations " + a.getString() + " and " + b.getString() +
                                    ": calendar, business-day and fixed units don't meet");
  return applyBinary(op, x, y);
}

// The elements of `results` as one vector (of their common type, else ANY).
ConstantPtr vectorOfResults(const std::vector<ConstantPtr>& results) {
  int type = DT_VOID;
  for (const ConstantPtr& r : results)
    if (r->getType() != DT_VOID) {
      if (type != DT_VOID && type != r->getType()) return Util::createVectorFrom(DT_ANY, results);
      type = r->getType();
    }
  return Util::createVectorFrom(type == DT_VOID ? DT_DURATION : type, results);
}

// `fn` on element pairs of a and b (a scalar pairs with every element).
template <class F>
ConstantPtr perElement(const ConstantPtr& a, const ConstantPtr& b, F fn) {
  if (!(a->isScalar() || a->isVector()) || !(b->isScalar() || b->isVector()))
    throw IncompatibleTypeException("Durations take part only as scalars and vectors");
  INDEX n = a->isScalar() ? b->size() : a->size();
  if (!a->isScalar() && !b->isScalar() && a->size() != b->size())
    throw IncompatibleTypeException("The operands must have the same length, but they have " +
                                    std::to_string(a->size()) + " and " + std::to_string(b->size()) + " elements");
  std::vector<ConstantPtr> results;
  results.reserve(n);
  for (INDEX i = 0; i < n; ++i)
    results.push_back(fn(a->isScalar() ? a : a->get(i), b->isScalar() ? b : b->get(i)));
  return vectorOfResults(results);
}

}  // namespace duration_detail

ConstantPtr applyDuration(BinaryOp op, const ConstantPtr& a, const ConstantPtr& b) {
  using namespace duration_detail;
  bool durationVector = (a->getType() == DT_DURATION && !a->isScalar()) || (b->getType() == DT_DURATION && !b->isScalar());
  if (durationVector)
    return perElement(a, b, [op](const ConstantPtr& x, const ConstantPtr& y) { return applyDuration(op, x, y); });
  if (isComparison(op) && a->getType() == DT_DURATION && b->getType() == DT_DURATION)
    return compareDurations(op, static_cast<const Duration&>(*a), static_cast<const Duration&>(*b));
  bool durationFirst = a->getType() == DT_DURATION;
  const ConstantPtr& value = durationFirst ? b : a;
  const auto& duration = static_cast<const Duration&>(*(durationFirst ? a : b));
  if (!(op == BinaryOp::ADD || (op == BinaryOp::SUB && !durationFirst)) || !isTemporalType(value->getType()))
    throwIncompatible(op, ElemType{a->getType(), 0}, ElemType{b->getType(), 0});
  const int type = value->getType();
  if (duration.isNull()) return applyBinary(op, value, Util::createNullConstant(DT_LONG));
  long long count = op == BinaryOp::SUB ? -static_cast<long long>(duration.getCount()) : duration.getCount();
  const int unit = duration.getUnit();
  TemporalFamily family = temporalFamily(type);
  if (unit == text::DU_MONTH || unit == text::DU_Y) {
    long long months = unit == text::DU_Y ? count * 12 : count;
    if (family == TemporalFamily::TIME_OF_DAY) refuse(duration, type, "a time of day has no calendar");
    if (family == TemporalFamily::MONTH) return applyBinary(BinaryOp::ADD, value, Util::createLong(months));
    return movePointsByMonths(value, months);
  }
  if (unit == text::DU_B) refuse(duration, type, "business days need a trading calendar");
  if (family == TemporalFamily::MONTH) refuse(duration, type, "a MONTH moves by months and years only");
  long long nanos;
  if (__builtin_mul_overflow(count, unitNanos(unit), &nanos)) refuse(duration, type, "the duration is too long");
  long long unitOfValue = temporalUnitNanos(type);
  if (nanos % unitOfValue != 0) refuse(duration, type, "the duration is not a whole number of the value's unit");
  return applyBinary(BinaryOp::ADD, value, Util::createLong(nanos / unitOfValue));
}

ConstantPtr castDuration(const ConstantPtr& value, const ElemType& to) {
  const int from = value->getType();
  const bool text = from == DT_STRING || from == DT_SYMBOL;
  if (from == DT_DURATION && to.type == DT_DURATION) return value;
  if (!value->isScalar()) {
    // A vector converts element by element (text to DURATION, DURATION to text).
    if (!value->isVector() || !((text && to.type == DT_DURATION) || (from == DT_DURATION && (to.type == DT_STRING || to.type == DT_SYMBOL))))
      throw IncompatibleTypeException("Can't convert a " + getDataTypeName(from) + " " +
                                      getDataFormName(value->getForm()) + " to " + elemTypeName(to));
    std::vector<ConstantPtr> elements;
    elements.reserve(value->size());
    for (INDEX i = 0; i < value->size(); ++i) elements.push_back(castDuration(value->get(i), to));
    return Util::createVectorFrom(to.type, elements);
  }
  if (from == DT_DURATION && (to.type == DT_STRING || to.type == DT_SYMBOL)) {
    ConstantPtr out = Util::createConstant(to.type);
    out->setString(value->isNull() ? std::string() : value->getString());
    return out;
  }
  if (text && to.type == DT_DURATION) {
    // Text that does not read as a duration gives the null duration, as every text
    // conversion gives null for text it cannot read.
    ConstantPtr parsed = Duration::parseDuration(Util::trim(value->getString()));
    return parsed ? parsed : Util::createNullConstant(DT_DURATION);
  }
  throw IncompatibleTypeException("Can't convert " + getDataTypeName(from) + " to " + elemTypeName(to));
}

}  // namespace vlm::ops
