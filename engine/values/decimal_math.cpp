/*
 * Turns doubles into unscaled decimal integers and holds the range checks behind the decimal code.
 * fromDouble multiplies by the power of ten of the scale, rounds, and leaves the check for the
 * target width to narrow; a value that does not fit ends in throwOverflow.
 */
#include "engine/values/decimal_math.h"

#include <cmath>

#include "engine/types/text_format.h"
#include "engine_support/exceptions.h"

namespace vlm::decimal {

void throwOverflow() { throw RuntimeException("Decimal math overflow."); }

void checkScale(int type, int scale) {
  int maxScale = maxDecimalScale(type);
  if (scale < 0 || scale > maxScale)
    throw RuntimeException("Scale out of bound (valid range: [0, " + std::to_string(maxScale) +
                           "], but get: " + std::to_string(scale) + ")");
}

int128 pow10(int exp) {
  if (exp < 0 || exp > 38) throw RuntimeException("Scale out of bound (valid range: [0, 38], but get: " + std::to_string(exp) + ")");
  return text::powerOfTen128(exp);
}

template <class D>
D fromDouble(double v, int scale) {
  if (isNullValue(v)) return nullValueOf<D>();
  if (std::isinf(v)) throwOverflow();
  // 1.25 at scale 1 becomes 12.5 and rounds to 13; -1.25 gives -13.
  long double scaled = static_cast<long double>(v) * static_cast<long double>(pow10(scale));
  long double rounded = std::round(scaled);  // half away from zero
  // 2^127 bounds the 128-bit range; narrower widths are checked by narrow().
  constexpr long double limit = 170141183460469231731687303715884105728.0L;
  // Tested before the cast, because converting a floating value outside the 128-bit range is
  // undefined in C++.
  if (!(rounded > -limit && rounded < limit)) throwOverflow();
  return narrow<D>(static_cast<int128>(rounded));
}

// The template body is in this file, so a further target type needs its own line here to link.
template int fromDouble<int>(double, int);
template long long fromDouble<long long>(double, int);
template int128 fromDouble<int128>(double, int);
// Referenced from the generic element paths of every fixed-width vector class.
template char fromDouble<char>(double, int);
template short fromDouble<short>(double, int);
template float fromDouble<float>(double, int);
template double fromDouble<double>(double, int);

}  // namespace vlm::decimal
