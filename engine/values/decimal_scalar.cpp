/*
 * Implements a scalar that holds one decimal as a raw integer beside its scale. Reads convert the
 * raw integer to the wanted type or scale, and writes bring the incoming value to this object's
 * scale, both through the functions of vlm::decimal. The typed setters let an overflow escape as
 * an exception, while assign, set and fillIfNull catch it and leave the old value. Comparison and
 * hashing work on the value rather than the raw integer, so 1.5 and 1.50 count as the same.
 */
#include "engine/values/decimal_scalar.h"

#include "engine/types/text_format.h"
#include "engine/values/decimal_math.h"
#include "engine/values/literal_text.h"

namespace vlm {

namespace decimal_scalar_detail {

// The width is picked at compile time, so `out` goes to the parser of exactly its own type.
template <class T>
inline bool parseText(std::string_view text, int scale, T& out) {
  if constexpr (std::is_same_v<T, int>) return text::parseDecimal32(text, scale, out);
  else if constexpr (std::is_same_v<T, long long>) return text::parseDecimal64(text, scale, out);
  else return text::parseDecimal128(text, scale, out);
}

template <class T>
inline std::string formatText(T value, int scale) {
  if constexpr (std::is_same_v<T, int>) return text::formatDecimal32(value, scale);
  else if constexpr (std::is_same_v<T, long long>) return text::formatDecimal64(value, scale);
  else return text::formatDecimal128(value, scale);
}

// The decimal value of `value` at `scale`: numbers are converted (floating values
// rounded), decimals rescaled, text parsed. Throws on overflow; false when the value
// is not a number.
template <class T>
inline bool decimalOfConstant(const Constant& value, int scale, T& out) {
  // Tested before the category, so that a null of whatever type becomes this width's null and its
  // marker value is not converted as a number.
  if (value.isNull()) {
    out = nullValueOf<T>();
    return true;
  }
  switch (value.getCategory()) {
    case LOGICAL:
    case INTEGRAL:
      out = decimal::fromInteger<T>(value.getLong(), scale);
      return true;
    case FLOATING:
      out = decimal::fromDouble<T>(value.getDouble(), scale);
      return true;
    case DENARY:
      if constexpr (std::is_same_v<T, int>) out = value.getDecimal32(scale);
      else if constexpr (std::is_same_v<T, long long>) out = value.getDecimal64(scale);
      else out = value.getDecimal128(scale);
      return true;
    case LITERAL:
      // Bad text is reported as false, while a number that overflows above leaves by exception;
      // assign turns both into false.
      return parseText(value.getString(), scale, out);
    default:
      return false;
  }
}

}  // namespace decimal_scalar_detail

template <class T>
Decimal<T>::Decimal(int scale) : Decimal(scale, T(0)) {}

// `rawValue` is already unscaled: 123 at scale 2 is 1.23. A bad scale throws from the body, so no
// object comes into being.
template <class T>
Decimal<T>::Decimal(int scale, T rawValue) : NumericScalar(DF_SCALAR, kType, DENARY), scale_(scale), val_(rawValue) {
  decimal::checkScale(kType, scale);
}

template <class T>
char Decimal<T>::getBool() const {
  // The raw integer is enough here, whatever the scale: 0.01 is true although it truncates to the
  // integer 0.
  return isNull() ? CHAR_NULL : (val_ != 0);
}

template <class T>
char Decimal<T>::getChar() const {
  // Truncates, so 1.99 gives 1. A value too large for the result type, such as 300 here, gives
  // null and does not throw, unlike the decimal getters.
  return decimal::toInteger<char>(val_, scale_);
}

template <class T>
short Decimal<T>::getShort() const {
  return decimal::toInteger<short>(val_, scale_);
}

template <class T>
int Decimal<T>::getInt() const {
  return decimal::toInteger<int>(val_, scale_);
}

template <class T>
long long Decimal<T>::getLong() const {
  return decimal::toInteger<long long>(val_, scale_);
}

template <class T>
float Decimal<T>::getFloat() const {
  // A null reaches convertElement as DOUBLE_NULL.
  return convertElement<float>(decimal::toDouble(val_, scale_));
}

template <class T>
double Decimal<T>::getDouble() const {
  return decimal::toDouble(val_, scale_);
}

template <class T>
int Decimal<T>::getDecimal32(int scale) const {
  // 125 at scale 2 read at scale 1: 125 / 10 is 12, remainder 5, and twice 5 reaches 10, so the
  // result is 13, that is 1.3.
  return decimal::rescale<int>(val_, scale_, scale);
}

template <class T>
long long Decimal<T>::getDecimal64(int scale) const {
  return decimal::rescale<long long>(val_, scale_, scale);
}

template <class T>
int128 Decimal<T>::getDecimal128(int scale) const {
  return decimal::rescale<int128>(val_, scale_, scale);
}

// Each setter passes its own argument type, so the null of that type is recognised before scaling.
// 5 at scale 2 is stored as 500; on overflow the throw comes before val_ is written.
template <class T>
template <class S>
void Decimal<T>::setInteger(S v) {
  val_ = decimal::fromInteger<T>(v, scale_);
}

template <class T>
void Decimal<T>::setFloat(float val) {
  // The float null is replaced by the double null first, since fromDouble tests its argument as a
  // double.
  val_ = decimal::fromDouble<T>(isNullValue(val) ? DOUBLE_NULL : val, scale_);
}

template <class T>
void Decimal<T>::setDouble(double val) {
  val_ = decimal::fromDouble<T>(val, scale_);
}

template <class T>
void Decimal<T>::setString(const std::string& val) {
  // The parser writes straight into val_, so the null also replaces whatever a failed parse may
  // have left there.
  if (!decimal_scalar_detail::parseText(val, scale_, val_)) val_ = nullValueOf<T>();
}

template <class T>
void Decimal<T>::setDecimal32(INDEX, int scale, int val) {
  val_ = decimal::rescale<T>(val, scale, scale_);
}

template <class T>
void Decimal<T>::setDecimal64(INDEX, int scale, long long val) {
  val_ = decimal::rescale<T>(val, scale, scale_);
}

template <class T>
void Decimal<T>::setDecimal128(INDEX, int scale, int128 val) {
  val_ = decimal::rescale<T>(val, scale, scale_);
}

template <class T>
bool Decimal<T>::set(INDEX, const ConstantPtr& value, INDEX valueIndex) {
  return assign(value->get(valueIndex));
}

template <class T>
bool Decimal<T>::assign(const ConstantPtr& value) {
  // Converted into a local first, so that val_ changes only after the whole conversion has
  // succeeded.
  T result;
  try {
    if (!decimal_scalar_detail::decimalOfConstant(*value, scale_, result)) return false;
  } catch (const RuntimeException&) {
    return false;
  }
  val_ = result;
  return true;
}

template <class T>
void Decimal<T>::fillIfNull(const ConstantPtr& value) {
  // The answer of assign is dropped: a value that cannot be represented leaves the null in place.
  if (isNull()) assign(value);
}

template <class T>
int Decimal<T>::compare(INDEX, const ConstantPtr& target) const {
  if (isNull()) return target->isNull() ? 0 : -1;
  if (target->isNull()) return 1;
  if (target->getCategory() == DENARY) {
    // The target is read at its own scale, so nothing is rounded before the comparison. 15 at
    // scale 1 against 150 at scale 2 compares 15 * 10 with 150 and gives 0.
    int s = target->getScale();
    return decimal::compare(val_, scale_, target->getDecimal128(s), s);
  }
  // Targets of other categories are compared as doubles, with a double's precision.
  double a = getDouble(), b = target->getDouble();
  return a < b ? -1 : (a > b ? 1 : 0);
}

template <class T>
uint64_t Decimal<T>::hash() const {
  // One fixed marker for each width and scale, so that nulls hash alike too.
  if (isNull()) return mixHash(static_cast<uint64_t>(LONG_NULL));
  // Trailing zeros are dropped so that equal values at different scales hash alike.
  int128 v = val_;
  int s = scale_;
  // 1500 at scale 3 is reduced to 15 at scale 1, as is 150 at scale 2. Zero passes the test until
  // its scale is 0.
  while (s > 0 && v % 10 == 0) {
    v /= 10;
    --s;
  }
  // Both halves of the 128 bits are mixed in, and the reduced scale with them, which tells 1.5
  // (15, scale 1) from 15 (15, scale 0).
  uint64_t lo = static_cast<uint64_t>(static_cast<uint128>(v));
  uint64_t hi = static_cast<uint64_t>(static_cast<uint128>(v) >> 64);
  return mixHash(lo ^ mixHash(hi ^ static_cast<uint64_t>(s)));
}

template <class T>
bool Decimal<T>::equal(const ConstantPtr& other) const {
  // The type is compared first because compare would also answer 0 for an equal value of another
  // width or category.
  if (!other || !other->isScalar() || other->getType() != getType()) return false;
  return compare(0, other) == 0;
}

template <class T>
std::string Decimal<T>::getString() const {
  if (isNull()) return "";
  return decimal_scalar_detail::formatText(val_, scale_);
}

template <class T>
std::string Decimal<T>::getScript() const {
  // The null is written as a bare NULL, since getString would give empty text for it.
  std::string arg = isNull() ? "NULL" : quoteScriptString(getString());
  return lowerCaseTypeName(kType) + "(" + arg + ", " + std::to_string(scale_) + ")";
}

// The header declares these three as extern templates, so their members are compiled here.
template class Decimal<int>;
template class Decimal<long long>;
template class Decimal<int128>;

}  // namespace vlm
