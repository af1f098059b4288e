#include "engine/functions/support/group_ids.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

#include "engine/values/element_convert.h"
#include "engine_support/cancellation.h"
#include "engine_support/memory_budget.h"

namespace vlm::kernels {

namespace group_ids_detail {
template <class K>
uint64_t hashKey(const K& k) {
  if constexpr (std::is_same_v<K, std::string_view>) {
    return mixHash(std::hash<std::string_view>()(k));
  } else if constexpr (std::is_floating_point_v<K>) {
    if (std::isnan(k)) return mixHash(0x7ff8000000000000ULL);
    double d = k == 0 ? 0.0 : static_cast<double>(k);  // -0.0 and 0.0 are one key
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return mixHash(bits);
  } else {
    return mixHash(static_cast<uint64_t>(static_cast<long long>(k)));
  }
}

template <class K>
bool sameKey(const K& a, const K& b) {
  if constexpr (std::is_floating_point_v<K>) return a == b || (std::isnan(a) && std::isnan(b));
  else return a == b;
}
}  // namespace group_ids_detail

template <class K>
INDEX numberDistinct(const K* keys, INDEX n, int* ids, std::vector<INDEX>* firsts) {
  using namespace group_ids_detail;
  // Slots hold 1 + the number of a distinct value (0: empty); at most half full. The
  // table counts against the engine's memory limit.
  size_t capacity = std::bit_ceil(static_cast<size_t>(n) * 2 + 2);
  memory_budget::CountedVector<int> slots(capacity, 0);
  std::vector<INDEX> first;
  first.reserve(n / 4 + 1);
  const size_t mask = capacity - 1;
  for (INDEX i = 0; i < n; ++i) {
    cancellation::checkEveryBlock(i);
    size_t at = hashKey(keys[i]) & mask;
    while (true) {
      int slot = slots[at];
      if (slot == 0) {
        first.push_back(i);
        slots[at] = static_cast<int>(first.size());
        ids[i] = static_cast<int>(first.size()) - 1;
        break;
      }
      if (sameKey(keys[first[slot - 1]], keys[i])) {
        ids[i] = slot - 1;
        break;
      }
      at = (at + 1) & mask;
    }
  }
  INDEX count = static_cast<INDEX>(first.size());
  if (firsts) *firsts = std::move(first);
  return count;
}

template INDEX numberDistinct<char>(const char*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<short>(const short*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<int>(const int*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<long long>(const long long*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<float>(const float*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<double>(const double*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<int128>(const int128*, INDEX, int*, std::vector<INDEX>*);
template INDEX numberDistinct<std::string_view>(const std::string_view*, INDEX, int*, std::vector<INDEX>*);

}  // namespace vlm::kernels
