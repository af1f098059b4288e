// `in`: whether each element of an item is among the elements of a container.
//
// Elements meet under the rules of `==` (same promotion, a null matches a null). A
// small container is tested with one vectorised comparison per element; a larger one
// is loaded into a hash set of its values in the common type.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/ops/binary_kernels.h"
#include "engine/ops/elementwise.h"
#include "engine/ops/kernel_clones.h"
#include "engine/ops/operand.h"
#include "engine/ops/operator_imp.h"
#include "engine/ops/symbol_match.h"
#include "engine/util/util.h"
#include "engine_support/cancellation.h"
#include "engine_support/exceptions.h"

namespace vlm {

namespace membership_detail {

using ops::BinaryPlan;
using ops::ElemType;
using ops::RawKind;

// Containers up to this size are scanned instead of hashed.
constexpr INDEX kScanLimit = 16;

// Folds both 64-bit halves into one value, since std::hash needn't exist for a 128-bit integer.
// The multiplier keeps equal halves from cancelling: with both halves 5, a plain XOR would give 0
// for this and every other such value. The set still compares all 128 bits, so a collision costs
// time, not correctness.
struct Int128Hash {
  size_t operator()(int128 v) const noexcept {
    auto lo = static_cast<unsigned long long>(v), hi = static_cast<unsigned long long>(static_cast<uint128>(v) >> 64);
    return std::hash<unsigned long long>()(lo ^ (hi * 0x9e3779b97f4a7c15ULL));
  }
};

// The container's elements gathered into one contiguous raw array of its own type.
struct GatheredElements {
  std::vector<int128> raw;  // 16 bytes per element: room for any raw kind
  const void* data = nullptr;
};

// The result's `data` points either into the reader's storage, so the reader and its value must
// outlive it, or into `raw`. Moving the struct keeps the second pointer valid; copying it would
// leave `data` on the source's buffer. For text, only the string_views are gathered, not the
// characters.
GatheredElements gather(const ops::OperandReader& reader) {
  GatheredElements g;
  INDEX m = reader.size();
  ops::BlockBuffer buffer;
  if (reader.isContiguous()) {
    g.data = reader.block(0, m, buffer);
    return g;
  }
  const int width = ops::rawWidthOf(reader.type().type);
  // The spare slot keeps the array from being empty when m is 0. Elements are packed at their own
  // width, so 1000 four-byte values fill the first 4000 of 16016 bytes.
  g.raw.resize(static_cast<size_t>(m) + 1);
  // With m = 2500 the blocks start at 0, 1024 and 2048, and the last holds 452 elements.
  for (long long start = 0; start < m; start += ops::kBlockSize) {
    INDEX len = static_cast<INDEX>(std::min<long long>(ops::kBlockSize, m - start));
    std::memcpy(reinterpret_cast<char*>(g.raw.data()) + static_cast<size_t>(start) * width, reader.block(start, len, buffer),
                static_cast<size_t>(len) * width);
  }
  g.data = g.raw.data();
  return g;
}

template <class Key, class Hash = std::hash<Key>>
class HashedMembership {
 public:
  // `elements` holds m values of `type`, and Key must be the raw C++ type of plan.right. The set
  // keeps its own copies of the keys, so the conversion scratch may go when the constructor ends;
  // string_view keys still refer to text that must outlive the set.
  HashedMembership(const BinaryPlan& plan, const ElemType& type, const void* elements, INDEX m) {
    std::vector<Key> converted(static_cast<size_t>(m));
    const Key* keys = static_cast<const Key*>(elements);
    if (ops::needsConversion(type, plan.right)) {
      ops::convertForPlan(plan, type, elements, plan.right, converted.data(), m);
      keys = converted.data();
    }
    // Sized for m distinct values up front, so inserting doesn't rehash; duplicates collapse on
    // insert.
    set_.reserve(static_cast<size_t>(m));
    for (INDEX i = 0; i < m; ++i) set_.insert(canonical(keys[i]));
  }
  void lookup(const Key* items, char* out, INDEX n) const {
    for (INDEX i = 0; i < n; ++i) out[i] = set_.count(canonical(items[i])) != 0;
  }

 private:
  // A floating NaN is a null: it matches a null as == says.
  static Key canonical(Key k) {
    // A NaN doesn't equal itself under the set's equality, so it could be inserted but not found
    // again. The constructor and lookup() must both pass keys through here, or nulls on the two
    // sides would miss each other.
    if constexpr (std::is_floating_point_v<Key>)
      return isNullValue(k) ? nullValueOf<Key>() : k;
    else
      return k;
  }

  std::unordered_set<Key, Hash> set_;
};

// Marks in `out` the items found among the container's elements.
template <class Key, class Hash = std::hash<Key>>
void hashedLookup(const BinaryPlan& plan, const ops::OperandReader& items, const GatheredElements& elements,
                  const ElemType& containerType, INDEX m, char* out, INDEX n) {
  // Built once for all blocks. The container is converted to plan.right and the items to
  // plan.left, and both are then read as Key.
  HashedMembership<Key, Hash> set(plan, containerType, elements.data, m);
  ops::BlockBuffer buffer;
  std::vector<Key> converted(static_cast<size_t>(std::min(n, ops::kBlockSize)));
  bool convert = ops::needsConversion(items.type(), plan.left);
  for (long long start = 0; start < n; start += ops::kBlockSize) {
    // Asked once per block, so at most 1024 lookups run between two checks.
    cancellation::check();
    INDEX len = static_cast<INDEX>(std::min<long long>(ops::kBlockSize, n - start));
    const void* block = items.block(start, len, buffer);
    if (convert) {
      // Converts into scratch and not in place, because `block` may point at the item's own
      // storage.
      ops::convertForPlan(plan, items.type(), block, plan.left, converted.data(), len);
      block = converted.data();
    }
    set.lookup(static_cast<const Key*>(block), out + start, len);
  }
}

// out[i] |= flags[i] for BOOL flags (0 or 1), eight at a time.
VLM_KERNEL_CLONES void mergeFlags(char* out, const char* flags, INDEX len) {
  // OR has no carry between bytes, so one 64-bit word merges eight flags at once. memcpy makes the
  // access valid at any alignment. With len = 20, two words cover flags 0 to 15 and the tail loop
  // does 16 to 19.
  INDEX i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, out + i, 8);
    std::memcpy(&b, flags + i, 8);
    a |= b;
    std::memcpy(out + i, &a, 8);
  }
  for (; i < len; ++i) out[i] |= flags[i];
}

// Small containers: one broadcast comparison per container element.
void scanLookup(const BinaryPlan& plan, const ops::OperandReader& items, const GatheredElements& elements,
                const ElemType& containerType, INDEX m, char* out, INDEX n) {
  // The loop below first writes `out` with the flags of container element 0, so without elements
  // the result would stay unset.
  if (m == 0) {
    std::fill(out, out + n, 0);
    return;
  }
  const int width = ops::rawWidthOf(containerType.type);
  ops::BlockBuffer buffer;
  std::vector<char> hits(static_cast<size_t>(std::min(n, ops::kBlockSize)));
  // Blocks form the outer loop so that each one is read once and reused for all m comparisons.
  for (long long start = 0; start < n; start += ops::kBlockSize) {
    cancellation::check();
    INDEX len = static_cast<INDEX>(std::min<long long>(ops::kBlockSize, n - start));
    ops::RawOperand left{items.type(), items.block(start, len, buffer), items.isScalar()};
    for (INDEX j = 0; j < m; ++j) {
      // Element j is passed as a scalar operand, still in the container's own type: for four-byte
      // values, j = 3 sits at byte 12.
      ops::RawOperand right{containerType, static_cast<const char*>(elements.data) + static_cast<size_t>(j) * width, true};
      // The first element's flags go straight into the result; the others are merged in.
      ops::computeBinary(plan, left, right, j == 0 ? out + start : hits.data(), len);
      // Items 3, 1, 2 against container 1, 3: the first pass writes 0, 1, 0, the second yields 1,
      // 0, 0, and the merge leaves 1, 1, 0.
      if (j > 0) mergeFlags(out + start, hits.data(), len);
    }
  }
}

ConstantPtr typedMembership(const ConstantPtr& item, const ConstantPtr& container) {
  // A non-null answer is final; null means that this shortcut doesn't apply and the general path
  // goes on.
  if (ConstantPtr bySymbolId = ops::symbolsAmong(*item, *container, false)) return bySymbolId;
  ops::OperandReader items(*item), elements(*container);
  // Scan and hash share this one equality plan, so crossing the size limit doesn't change the
  // common type in which values meet.
  BinaryPlan plan = ops::planBinary(ops::BinaryOp::EQ, items.type(), elements.type());
  // The result takes its form from the item alone; the container contributes only values.
  ops::ResultShape shape = ops::shapeOf(*item);
  ops::ResultBuffer out(ElemType{DT_BOOL, 0}, shape.size);
  char* hits = static_cast<char*>(out.data());
  INDEX n = shape.size, m = elements.size();
  // May point into storage reached through `elements`, which therefore has to live until the
  // lookup is done.
  GatheredElements gathered = gather(elements);
  if (m <= kScanLimit) {
    scanLookup(plan, items, gathered, elements.type(), m, hits, n);
  } else {
    // The key type follows the planned common type, not the type the container is stored in. Items
    // are read as the same Key, so plan.left and plan.right must share a raw kind.
    switch (ops::rawKindOf(plan.right.type)) {
      case RawKind::STR:
        hashedLookup<std::string_view>(plan, items, gathered, elements.type(), m, hits, n);
        break;
      case RawKind::I128:
        hashedLookup<int128, Int128Hash>(plan, items, gathered, elements.type(), m, hits, n);
        break;
      case RawKind::F32:
        hashedLookup<float>(plan, items, gathered, elements.type(), m, hits, n);
        break;
      case RawKind::F64:
        hashedLookup<double>(plan, items, gathered, elements.type(), m, hits, n);
        break;
      case RawKind::I8:
        hashedLookup<char>(plan, items, gathered, elements.type(), m, hits, n);
        break;
      case RawKind::I16:
        hashedLookup<short>(plan, items, gathered, elements.type(), m, hits, n);
        break;
      case RawKind::I32:
        hashedLookup<int>(plan, items, gathered, elements.type(), m, hits, n);
        break;
      // Kinds without a case of their own, such as I64, are read as eight-byte integers.
      default:
        hashedLookup<long long>(plan, items, gathered, elements.type(), m, hits, n);
        break;
    }
  }
  // Each flag is 0 or 1, so the result is marked as holding no nulls.
  return ops::finishResult(out, shape, false);
}

}  // namespace membership_detail

ConstantPtr OperatorImp::in(const ConstantPtr& item, const ConstantPtr& container) {
  using namespace membership_detail;
  ops::checkElementwiseOperand("in", item);
  if (!container) throw RuntimeException("The container of in is missing");
  if (container->isTable()) throw IncompatibleTypeException("in doesn't support a table as the container");
  if (isArrayType(container->getType())) throw IncompatibleTypeException("in doesn't support an array vector as the container");
  // Starts over with the keys, which then pass the same checks as any other container; a
  // dictionary's values play no part.
  if (container->isSet() || container->isDictionary()) return in(item, container->keys());
  if (item->isDictionary()) throw IncompatibleTypeException("in doesn't support a dictionary as the item");
  // With a single element, membership is plain equality.
  if (container->isScalar()) return ops::applyBinary(ops::BinaryOp::EQ, item, container);
  bool anyItem = !item->isScalar() && item->getType() == DT_ANY;
  if (anyItem || container->getType() == DT_ANY) {
    // Mixed values: compare element by element.
    std::vector<ConstantPtr> results;
    INDEX n = item->isScalar() ? 1 : item->size();
    for (INDEX i = 0; i < n; ++i) {
      ConstantPtr x = item->isScalar() ? item : item->get(i);
      bool found = false;
      // Stops at the first match; an item that isn't found costs a comparison with each comparable
      // element.
      for (INDEX j = 0; j < container->size() && !found; ++j) {
        ConstantPtr y = container->get(j);
        // The type and form tests must come before applyBinary: through short-circuiting, a nested
        // vector, dictionary or ANY value on either side counts as not found and isn't compared.
        found = x->getType() != DT_ANY && y->getType() != DT_ANY && !x->isDictionary() && !y->isDictionary() &&
                x->isScalar() && y->isScalar() && ops::applyBinary(ops::BinaryOp::EQ, x, y)->getBool();
      }
      results.push_back(Util::createBool(found));
    }
    if (item->isScalar()) return results.front();
    return Util::createVectorFrom(DT_BOOL, results);
  }
  // An untyped null takes on the container's type and scale, so that it can be planned like any
  // typed item and match a null in the container.
  if (item->getType() == DT_VOID) {
    ElemType t = ops::elemTypeOf(*container);
    return typedMembership(Util::createNullConstant(t.type, t.scale), container);
  }
  return typedMembership(item, container);
}

}  // namespace vlm
