#include "engine/sql/row_selection.h"

#include <cstdint>
#include <cstring>

#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::sql {

namespace row_selection_detail {

// Bit 0 of each byte: set for true (1), clear for false (0) and the null (0x80).
constexpr uint64_t kLowBits = 0x0101010101010101ULL;

INDEX countTrue(const char* flags, INDEX n) {
  INDEX count = 0, i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, flags + i, 8);
    count += static_cast<INDEX>(((w & kLowBits) * kLowBits) >> 56);  // the sum of the eight low bits
  }
  for (; i < n; ++i) count += flags[i] == 1;
  return count;
}

template <bool Mapped>
void writeTrueAs(const char* flags, INDEX n, const INDEX* from, INDEX offset, INDEX*& out) {
  INDEX i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, flags + i, 8);
    for (uint64_t m = w & kLowBits; m; m &= m - 1) {
      INDEX at = offset + i + (__builtin_ctzll(m) >> 3);
      *out++ = Mapped ? from[at] : at;
    }
  }
  for (; i < n; ++i)
    if (flags[i] == 1) *out++ = Mapped ? from[offset + i] : offset + i;
}

void writeTrue(const char* flags, INDEX n, const INDEX* from, INDEX offset, INDEX*& out) {
  if (from) writeTrueAs<true>(flags, n, from, offset, out);
  else writeTrueAs<false>(flags, n, from, offset, out);
}

}  // namespace row_selection_detail

std::vector<INDEX> truePositions(const char* flags, INDEX n, const INDEX* from) {
  std::vector<INDEX> out(row_selection_detail::countTrue(flags, n));
  INDEX* p = out.data();
  row_selection_detail::writeTrue(flags, n, from, 0, p);
  return out;
}

std::vector<INDEX> truePositions(const ConstantPtr& flags, INDEX n, const INDEX* from) {
  if (flags->isVector())
    if (const void* data = static_cast<const Vector*>(flags.get())->getDataArray())
      return truePositions(static_cast<const char*>(data), n, from);
  // Read in blocks where the storage is not contiguous.
  char buf[Util::BUF_SIZE];
  INDEX total = 0;
  for (INDEX start = 0; start < n; start += Util::BUF_SIZE) {
    int len = std::min<INDEX>(Util::BUF_SIZE, n - start);
    total += row_selection_detail::countTrue(flags->getBoolConst(start, len, buf), len);
  }
  std::vector<INDEX> out(total);
  INDEX* p = out.data();
  for (INDEX start = 0; start < n; start += Util::BUF_SIZE) {
    int len = std::min<INDEX>(Util::BUF_SIZE, n - start);
    row_selection_detail::writeTrue(flags->getBoolConst(start, len, buf), len, from, start, p);
  }
  return out;
}

}  // namespace vlm::sql
