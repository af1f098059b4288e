/*
 * Decimals are reduced here in 128-bit unscaled integers, whatever their storage width, and turned
 * back into a decimal scalar or vector at the input's scale. Both reductions read their input
 * through unscaledDecimals, step over DECIMAL128_NULL and pass each addition through addChecked.
 * Since the elements share one scale, adding or comparing the integers does the same to the
 * decimals, with no rounding.
 */
#include "engine/functions/support/decimal_reductions.h"

#include <algorithm>

#include "engine/functions/support/function_args.h"
#include "engine/values/decimal_math.h"

namespace vlm::fnargs {

namespace decimal_reductions_detail {

// The type a sum of decimals of `type` is kept in.
int sumTypeOf(int type) { return type == DT_DECIMAL128 ? DT_DECIMAL128 : DT_DECIMAL64; }

// `total` + `v`, failing when the result leaves the range of `type`.
int128 addChecked(int128 total, int128 v, int type) {
  int128 r;
  if (__builtin_add_overflow(total, v, &r)) decimal::throwOverflow();
  // Partial sums are checked too, so a total that leaves the range midway fails even if later
  // values would bring it back.
  if (type == DT_DECIMAL64) decimal::narrow<long long>(r);
  else decimal::narrow<int128>(r);
  return r;
}

// The narrowing casts rely on v fitting `type`: sums have passed addChecked, and extremes are
// elements of the input itself.
ConstantPtr scalarOf(int type, int scale, int128 v) {
  if (v == DECIMAL128_NULL) return Util::createNullConstant(type, scale);
  switch (type) {
    case DT_DECIMAL32: return Util::createDecimal32(static_cast<int>(v), scale);
    case DT_DECIMAL64: return Util::createDecimal64(static_cast<long long>(v), scale);
    default: return Util::createDecimal128(v, scale);
  }
}

}  // namespace decimal_reductions_detail

bool isDecimalValue(const ConstantPtr& x) {
  if (!x || !(x->isScalar() || x->isArray())) return false;
  int type = x->getType();
  return type >= DT_DECIMAL32 && type <= DT_DECIMAL128;
}

std::vector<int128> unscaledDecimals(const ConstantPtr& x) { return unscaledDecimals(x, x->getScale()); }

std::vector<int128> unscaledDecimals(const ConstantPtr& x, int scale) {
  if (x->isScalar()) return {x->isNull() ? DECIMAL128_NULL : x->getDecimal128(scale)};
  std::vector<int128> values(x->size());
  if (!values.empty() && !x->getDecimal128(0, static_cast<int>(values.size()), scale, values.data()))
    throw RuntimeException("Failed to read the elements of a " + getDataTypeName(x->getType()) + " " +
                           getDataFormName(x->getForm()) + ".");
  return values;
}

ConstantPtr decimalSum(const ConstantPtr& x) {
  using namespace decimal_reductions_detail;
  const int type = sumTypeOf(x->getType());
  std::vector<int128> values = unscaledDecimals(x);
  int128 total = 0;
  // Tells a sum of zero from no sum: 5 and -5 give 0, nulls alone give null.
  bool any = false;
  for (int128 v : values) {
    if (v == DECIMAL128_NULL) continue;
    total = addChecked(total, v, type);
    any = true;
  }
  return scalarOf(type, x->getScale(), any ? total : DECIMAL128_NULL);
}

ConstantPtr decimalRunning(const ConstantPtr& x, DecimalRunning kind) {
  using namespace decimal_reductions_detail;
  const int type = kind == DecimalRunning::SUM ? sumTypeOf(x->getType()) : x->getType();
  const int scale = x->getScale();
  std::vector<int128> values = unscaledDecimals(x);
  const INDEX n = static_cast<INDEX>(values.size());
  const INDEX cols = x->isMatrix() ? x->columns() : 1;
  // Elements lie column after column: 6 elements in 2 columns make 3 rows, and column 1 covers
  // indices 3 to 5. Without columns, the division is skipped.
  const INDEX rows = cols > 0 ? n / cols : 0;
  for (INDEX c = 0; c < cols; ++c) {
    // Null means no value seen yet in this column, so a SUM over null, 3, null, 4 writes null, 3,
    // 3, 7.
    int128 running = DECIMAL128_NULL;
    for (INDEX i = c * rows; i < (c + 1) * rows; ++i) {
      int128 v = values[i];
      if (v != DECIMAL128_NULL) {
        if (running == DECIMAL128_NULL) running = v;
        else if (kind == DecimalRunning::SUM) running = addChecked(running, v, type);
        else if (kind == DecimalRunning::MAX) running = std::max(running, v);
        else running = std::min(running, v);
      }
      values[i] = running;
    }
  }
  if (x->isScalar()) return scalarOf(type, scale, values[0]);
  VectorPtr out = Util::createVector(type, n, n, true, scale);
  if (!out || (n > 0 && !out->setDecimal128(0, n, scale, values.data())))
    throw RuntimeException("Failed to make a " + getDataTypeName(type) + " vector of " + std::to_string(n) + " elements.");
  // Set without a scan, as leading nulls stay null in the result.
  out->setNullFlag(true);
  return shapedLike(x, out);
}

}  // namespace vlm::fnargs
