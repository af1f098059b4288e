// The elements of a vector as keys that can be ordered and hashed: typed values
// for fixed-width types, string views for STRING, SYMBOL and BLOB. Sorting, ranking,
// grouping, searching and the text forms of min, max and mode share them.
#pragma once

#include <cmath>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/functions/support/decimal_reductions.h"
#include "engine/functions/support/function_args.h"

namespace vlm::fnargs {

// Strict weak order of keys: NaN above every number, equal to itself.
template <class K>
bool keyLess(const K& a, const K& b) {
  if constexpr (std::is_floating_point_v<K>) {
    if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
  }
  return a < b;
}

template <class K>
bool keyEqual(const K& a, const K& b) {
  return !keyLess(a, b) && !keyLess(b, a);
}

struct KeyHash {
  template <class K>
  size_t operator()(const K& k) const {
    if constexpr (std::is_floating_point_v<K>) {
      if (std::isnan(k)) return 0x7ff8;
      if (k == 0) return 0;  // -0.0 and 0.0 are one key
    }
    if constexpr (std::is_same_v<K, int128>) {
      auto bits = static_cast<uint128>(k);
      return static_cast<size_t>(mixHash(static_cast<uint64_t>(bits) ^ mixHash(static_cast<uint64_t>(bits >> 64))));
    } else {
      return std::hash<K>()(k);
    }
  }
};

struct KeyEqual {
  template <class K>
  bool operator()(const K& a, const K& b) const {
    return keyEqual(a, b);
  }
};

// Whether a key stands for a null element.
template <class K>
bool isNullKey(const K& k) {
  if constexpr (std::is_same_v<K, std::string_view>) return k.empty();
  else return isNullValue(k);
}

// Calls f(const K* keys, INDEX n) with the elements of a vector (or scalar) of a
// fixed-width or text type: typed values, unscaled 128-bit values for decimals, or
// string views for STRING and SYMBOL.
template <class F>
decltype(auto) withKeys(const char* name, const ConstantPtr& x, F&& f) {
  int type = x->getType();
  if (type == DT_STRING || type == DT_SYMBOL || type == DT_BLOB) {
    INDEX n = x->size();
    std::vector<std::string_view> views(x->isScalar() ? 1 : n);
    const std::string_view* keys = views.data();
    if (x->isScalar()) views[0] = x->getStringRef();
    else if (n > 0) keys = x->getStringConst(0, n, views.data());
    return f(keys, static_cast<INDEX>(views.size()));
  }
  if (isDecimalValue(x)) {
    // The elements of one decimal value share its scale, so their unscaled values
    // order and compare as the decimals do.
    std::vector<int128> keys = unscaledDecimals(x);
    return f(keys.data(), static_cast<INDEX>(keys.size()));
  }
  if (type == DT_VOID) type = DT_DOUBLE;
  return withStorage(type, name, [&](auto tag) -> decltype(auto) {
    using T = decltype(tag);
    TypedArray<T> in(x);
    return f(in.data(), in.size());
  });
}

}  // namespace vlm::fnargs
