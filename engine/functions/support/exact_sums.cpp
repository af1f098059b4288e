#include "engine/functions/support/exact_sums.h"

#include <bit>
#include <cmath>

namespace vlm::kernels {

namespace exact_sums_detail {

using U128 = unsigned __int128;

// An unsigned 192-bit integer, least significant limb first.
struct U192 {
  unsigned long long w[3] = {0, 0, 0};
  static U192 of(U128 v, unsigned long long top = 0) {
    U192 r;
    r.w[0] = static_cast<unsigned long long>(v);
    r.w[1] = static_cast<unsigned long long>(v >> 64);
    r.w[2] = top;
    return r;
  }
  bool fits128() const { return w[2] == 0; }
  U128 low128() const { return (static_cast<U128>(w[1]) << 64) | w[0]; }
  int bits() const {
    for (int k = 2; k >= 0; --k)
      if (w[k]) return 64 * k + 64 - __builtin_clzll(w[k]);
    return 0;
  }
  U192 shiftedLeft(int k) const {
    U192 r;
    for (int i = 2; i >= 0; --i) {
      const int from = i - k / 64, bit = k % 64;
      unsigned long long v = 0;
      if (from >= 0) v = w[from] << bit;
      if (bit && from - 1 >= 0) v |= w[from - 1] >> (64 - bit);
      r.w[i] = v;
    }
    return r;
  }
  void halve() {
    w[0] = (w[0] >> 1) | (w[1] << 63);
    w[1] = (w[1] >> 1) | (w[2] << 63);
    w[2] >>= 1;
  }
  bool atLeast(const U192& o) const {
    for (int k = 2; k >= 0; --k)
      if (w[k] != o.w[k]) return w[k] > o.w[k];
    return true;
  }
  void subtract(const U192& o) {
    unsigned long long borrow = 0;
    for (int k = 0; k < 3; ++k) {
      const unsigned long long a = w[k], b = o.w[k];
      const unsigned long long d = a - b - borrow;
      borrow = (a < b) || (a == b && borrow) ? 1 : 0;
      w[k] = d;
    }
  }
  bool zero() const { return !(w[0] | w[1] | w[2]); }
};

// 2^-s for -1000 <= s <= 1000.
double powerOfTwoBelow(int s) { return std::bit_cast<double>(static_cast<unsigned long long>(1023 - s) << 52); }

// The double nearest to a / b (b > 0). q = a * 2^s / b is taken to at least 55
// significant bits, with a last bit set where the division leaves a remainder: that bit
// lies below the one rounding decides on, so that converting q rounds as the exact
// quotient would.
double ratioOfMagnitudes(const U192& a, const U192& b) {
  if (a.zero()) return 0.0;
  const int la = a.bits(), lb = b.bits();
  if (la <= 53 && lb <= 53) return static_cast<double>(a.low128()) / static_cast<double>(b.low128());
  const int s = 56 + lb - la;
  if (a.fits128() && lb <= 64) {
    // One division of integers: a << shift has at most max(la, 56 + lb) <= 128 bits.
    const int shift = s > 0 ? s : 0;
    const U128 n = a.low128() << shift;
    const unsigned long long d = b.w[0];
    if (!(n >> 64)) {
      const unsigned long long n64 = static_cast<unsigned long long>(n), q = n64 / d;
      return static_cast<double>(q | (q * d != n64 ? 1 : 0)) * powerOfTwoBelow(shift);
    }
    const U128 q = n / d;
    return static_cast<double>(q | (q * d != n ? 1 : 0)) * powerOfTwoBelow(shift);
  }
  // Both aligned so that n / d lies in [2^55, 2^57): 57 steps of long division.
  U192 n = s >= 0 ? a.shiftedLeft(s) : a;
  U192 d = s >= 0 ? b : b.shiftedLeft(-s);
  d = d.shiftedLeft(56);
  unsigned long long q = 0;
  for (int i = 0; i <= 56; ++i) {
    q <<= 1;
    if (n.atLeast(d)) {
      n.subtract(d);
      q |= 1;
    }
    d.halve();
  }
  if (!n.zero()) q |= 1;
  return static_cast<double>(q) * powerOfTwoBelow(s);
}

U128 magnitude(__int128 v) { return v < 0 ? -static_cast<U128>(v) : static_cast<U128>(v); }

// The 192 bits (low, high) negated: the two's complement of a magnitude, or the
// magnitude of a negative value.
U192 negated(U128 low, unsigned long long high) {
  low = ~low + 1;
  return U192::of(low, ~high + (low == 0 ? 1 : 0));
}

// |v| as 192 bits.
U192 magnitude(const WideSum& v) {
  const U192 bits = U192::of(v.low, static_cast<unsigned long long>(v.high));
  return v.high < 0 ? negated(v.low, static_cast<unsigned long long>(v.high)) : bits;
}

}  // namespace exact_sums_detail

double exact_sums_detail::roundedQuotientWide(__int128 num, __int128 den) {
  using namespace exact_sums_detail;
  const double r = ratioOfMagnitudes(U192::of(magnitude(num)), U192::of(magnitude(den)));
  return (num < 0) != (den < 0) ? -r : r;
}

double roundedQuotient(const WideSum& num, __int128 den) {
  using namespace exact_sums_detail;
  const double r = ratioOfMagnitudes(magnitude(num), U192::of(magnitude(den)));
  return (num.high < 0) != (den < 0) ? -r : r;
}

double roundedQuotient(const WideSum& num, const WideSum& den) {
  using namespace exact_sums_detail;
  const double r = ratioOfMagnitudes(magnitude(num), magnitude(den));
  return (num.high < 0) != (den.high < 0) ? -r : r;
}

// The products and their difference taken modulo 2^192, in 64-bit limbs: a product of
// two's complements modulo 2^192 is the two's complement of the product, and the exact
// difference lies within +-2^190, so the limbs are its 192 bits.
WideSum exact_sums_detail::centredProductsWide(INDEX n, __int128 sx, __int128 sy, const WideSum& sxy) {
  using U64 = unsigned long long;
  const auto lo = [](U128 v) { return static_cast<U64>(v); };
  const auto hi = [](U128 v) { return static_cast<U64>(v >> 64); };
  const auto times = [](U64 a, U64 b) { return static_cast<U128>(a) * b; };
  // n * sxy.
  const U64 count = static_cast<U64>(n);
  const U128 a0 = times(count, lo(sxy.low)), a1 = times(count, hi(sxy.low));
  const U128 aMiddle = static_cast<U128>(hi(a0)) + lo(a1);
  const U128 aLow = (static_cast<U128>(lo(aMiddle)) << 64) | lo(a0);
  const U64 aHigh = hi(aMiddle) + hi(a1) + count * static_cast<U64>(sxy.high);
  // sx * sy, each sign-extended to 192 bits.
  const U128 x = static_cast<U128>(sx), y = static_cast<U128>(sy);
  const U64 xTop = sx < 0 ? ~0ULL : 0, yTop = sy < 0 ? ~0ULL : 0;
  const U128 b00 = times(lo(x), lo(y)), b01 = times(lo(x), hi(y)), b10 = times(hi(x), lo(y));
  const U128 bMiddle = static_cast<U128>(hi(b00)) + lo(b01) + lo(b10);
  const U128 bLow = (static_cast<U128>(lo(bMiddle)) << 64) | lo(b00);
  const U64 bHigh = hi(bMiddle) + hi(b01) + hi(b10) + lo(x) * yTop + hi(x) * hi(y) + xTop * lo(y);
  WideSum r;
  r.low = aLow - bLow;
  r.high = static_cast<long long>(aHigh - bHigh - (aLow < bLow ? 1 : 0));
  return r;
}

double exactWeighted(const long long* x, const long long* w, INDEX n, bool average) {
  WideSum products;
  __int128 weights = 0;
  INDEX valid = 0;
  for (INDEX i = 0; i < n; ++i) {
    if (x[i] == LONG_NULL || w[i] == LONG_NULL) continue;
    products.add(static_cast<__int128>(x[i]) * w[i]);
    weights += w[i];
    ++valid;
  }
  if (!valid) return DOUBLE_NULL;
  if (!average) return toDouble(products);
  return weights != 0 ? roundedQuotient(products, weights) : DOUBLE_NULL;
}

}  // namespace vlm::kernels
