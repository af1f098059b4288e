// How a DURATION vector stores each element in one 64-bit integer: the unit in the
// high 32 bits and the count, offset by 2^31, in the low 32 bits. Values of one unit so
// order by count, and units by their code; the null (whatever its unit) is LLONG_MIN,
// the null of every 64-bit column.
#pragma once

#include <climits>

namespace vlm::duration_storage {

constexpr long long kNull = LLONG_MIN;

inline long long pack(int unit, int count) {
  if (count == INT_MIN) return kNull;
  return (static_cast<long long>(unit) << 32) + (static_cast<long long>(count) + 2147483648LL);
}
inline int unitOf(long long stored) { return stored == kNull ? 0 : static_cast<int>(stored >> 32); }
inline int countOf(long long stored) {
  return stored == kNull ? INT_MIN : static_cast<int>((stored & 0xffffffffLL) - 2147483648LL);
}

}  // namespace vlm::duration_storage
