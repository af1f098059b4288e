/*
 * Copies, reorders and gathers fixed-width columns by writing straight into the data array of a
 * fresh vector. copyColumn and scatterColumn get that vector from blankLike, fill every element in
 * parallel and then carry over the null flag; blankIntegersLike leaves the filling to its caller.
 * RowGather instead fills its vector block by block and works out the null flag on the way. A null
 * result means the column has no suitable form, and the caller must take another route.
 */
#include "engine/sql/column_copy.h"

#include <cstring>

#include "engine/functions/support/function_args.h"
#include "engine/parallel/parallel.h"
#include "engine/util/util.h"
#include "engine/values/element_convert.h"
#include "engine/values/text_vector.h"
#include "engine/values/vector_storage.h"
#include "engine_support/memory_budget.h"

namespace vlm::sql {

namespace column_copy_detail {

// A vector of `rows` elements of `column`'s type and scale whose storage is not zeroed
// (the caller writes every element), or null when the type has no such form.
template <class T>
VectorPtr unsetVector(const Vector& column, INDEX rows) {
  // The storage class alone does not settle the element size, so a column whose unit length
  // differs from T is refused before anything is allocated.
  if (column.getUnitLength() != static_cast<int>(sizeof(T))) return VectorPtr();
  T* data = vector_storage::allocateUninitialised<T>(rows);
  VectorPtr out = Util::createVector(column.getType(), rows, rows, true, column.getScale(), data);
  // The array belongs to the vector once that exists; when creation fails it is still ours to
  // release.
  if (!out) memory_budget::release(data);
  return out;
}

// unsetVector for a plain vector of numbers or times; null for other vectors.
VectorPtr unsetNumbers(const Vector& column, INDEX rows) {
  // Symbol ids mean nothing without their symbol base, which blankLike passes on itself.
  if (column.getType() == DT_SYMBOL) return VectorPtr();
  switch (fnargs::storageOf(column.getType())) {
    case fnargs::Storage::CHAR: return unsetVector<char>(column, rows);
    case fnargs::Storage::SHORT: return unsetVector<short>(column, rows);
    case fnargs::Storage::INT: return unsetVector<int>(column, rows);
    case fnargs::Storage::LONG: return unsetVector<long long>(column, rows);
    case fnargs::Storage::FLOAT: return unsetVector<float>(column, rows);
    case fnargs::Storage::DOUBLE: return unsetVector<double>(column, rows);
    case fnargs::Storage::NONE: break;
  }
  return VectorPtr();
}

// A new vector like `column` (type, scale, symbol pool) of `rows` elements that can be
// written through its data array (and are, every one: they are not zeroed first where
// the type allows); null when `column` has no such form.
VectorPtr blankLike(const ConstantPtr& column, INDEX rows, int& width) {
  if (!column->isVector() || column->getForm() != DF_VECTOR) return VectorPtr();
  const auto* in = static_cast<const Vector*>(column.get());
  // Set before the checks that follow, so the width counts only when a vector is returned.
  width = in->getUnitLength();
  // These widths are the ones scatterColumn has a case for; a new one needs a case there as well.
  if (in->isView() || !in->getDataArray() || !(width == 1 || width == 2 || width == 4 || width == 8 || width == 16))
    return VectorPtr();
  VectorPtr out = unsetNumbers(*in, rows);
  if (out) return out;
  if (const auto* symbols = dynamic_cast<const SymbolVector*>(in)) {
    auto* blank = new SymbolVector(DT_SYMBOL, 0, rows, symbols->getSymbolBase());
    out = blank;
    blank->resizeForIds(rows);
    return out;
  }
  // The last route asks the column for an instance of its own kind and passes no row count, so it
  // can serve only a request for the column's own length.
  if (rows != in->size()) return VectorPtr();
  out = column->getInstance().as<Vector>();
  if (!out || !out->getDataArray() || out->size() != rows) return VectorPtr();
  return out;
}

// Elements move as raw bytes, so one instance serves every type of that width. With positions 2,
// 0, 1 the elements a, b, c end up as b, c, a. A repeated position would let two threads write the
// same element and leave another unwritten.
template <size_t Width>
void scatter(const void* in, void* out, const INDEX* positions, INDEX n) {
  struct Element {
    unsigned char bytes[Width];
  };
  const Element* src = static_cast<const Element*>(in);
  Element* dst = static_cast<Element*>(out);
  parallel::forRange(n, [&](INDEX begin, INDEX end) {
    for (INDEX i = begin; i < end; ++i) dst[positions[i]] = src[i];
  });
}

// Keeps a bare pointer into the source column and no reference to it, so the column must stay
// alive and unchanged until the last gather is done.
template <class T>
class TypedGather final : public RowGather {
 public:
  TypedGather(const T* source, INDEX sourceRows, bool sourceNulls, VectorPtr out)
      : source_(source), sourceRows_(sourceRows), nulls_(sourceNulls), out_(std::move(out)),
        data_(static_cast<T*>(out_->getDataArray())) {}

  void gather(INDEX begin, const int* from, INDEX count) override {
    T* to = data_ + begin;
    bool missed = false;
    for (INDEX i = 0; i < count; ++i) {
      // As unsigned, -1 becomes 4294967295 and fails the same single comparison as a row past the
      // end.
      const bool inside = static_cast<unsigned>(from[i]) < static_cast<unsigned>(sourceRows_);
      missed |= !inside;
      to[i] = inside ? source_[from[i]] : nullValueOf<T>();
    }
    // The flag only ever goes from false to true, so relaxed order is enough, and testing it first
    // spares the threads needless writes to a shared cache line.
    if (missed && !nulls_.load(std::memory_order_relaxed)) nulls_.store(true, std::memory_order_relaxed);
  }

  VectorPtr result() override {
    // Read only after all gathers have finished, since a block still running could yet raise the
    // flag.
    out_->setNullFlag(nulls_.load());
    return out_;
  }

 private:
  const T* source_;
  INDEX sourceRows_;
  std::atomic<bool> nulls_;
  VectorPtr out_;
  // Must stay declared after out_, because its initialiser reads the array from out_.
  T* data_;
};

template <class T>
std::unique_ptr<RowGather> typedGather(const Vector& column, INDEX rows) {
  VectorPtr out = unsetVector<T>(column, rows);  // written in full by the gathers
  if (!out) return nullptr;
  return std::make_unique<TypedGather<T>>(static_cast<const T*>(column.getDataArray()), column.size(),
                                          column.getNullFlag(), std::move(out));
}

}  // namespace column_copy_detail

using namespace column_copy_detail;

std::unique_ptr<RowGather> RowGather::from(const ConstantPtr& column, INDEX rows) {
  if (!column->isVector() || column->getForm() != DF_VECTOR || column->getType() == DT_SYMBOL) return nullptr;
  const auto& in = *static_cast<const Vector*>(column.get());
  if (in.isView() || !in.getDataArray()) return nullptr;
  switch (fnargs::storageOf(in.getType())) {
    case fnargs::Storage::CHAR: return typedGather<char>(in, rows);
    case fnargs::Storage::SHORT: return typedGather<short>(in, rows);
    case fnargs::Storage::INT: return typedGather<int>(in, rows);
    case fnargs::Storage::LONG: return typedGather<long long>(in, rows);
    case fnargs::Storage::FLOAT: return typedGather<float>(in, rows);
    case fnargs::Storage::DOUBLE: return typedGather<double>(in, rows);
    case fnargs::Storage::NONE: break;
  }
  return nullptr;
}

VectorPtr blankIntegersLike(const ConstantPtr& column, INDEX rows) {
  int width = 0;
  VectorPtr out = column_copy_detail::blankLike(column, rows, width);
  // The width is known only after blankLike has run, so a vector of another width is made and
  // dropped again.
  return out && width == 4 ? out : VectorPtr();
}

VectorPtr copyColumn(const ConstantPtr& column) {
  int width = 0;
  VectorPtr out = blankLike(column, column->size(), width);
  if (!out) return out;
  const char* src = static_cast<const char*>(static_cast<const Vector*>(column.get())->getDataArray());
  char* dst = static_cast<char*>(out->getDataArray());
  parallel::forRange(column->size(), [&](INDEX begin, INDEX end) {
    // The casts come before the multiplication: row 300,000,000 of 8-byte elements starts at byte
    // 2,400,000,000, beyond a 32-bit int.
    std::memcpy(dst + static_cast<size_t>(begin) * width, src + static_cast<size_t>(begin) * width,
                static_cast<size_t>(end - begin) * width);
  });
  // The bytes were written behind the vector's back, so it must be told whether they hold nulls.
  out->setNullFlag(column->getNullFlag());
  return out;
}

VectorPtr scatterColumn(const ConstantPtr& column, const INDEX* positions) {
  int width = 0;
  VectorPtr out = blankLike(column, column->size(), width);
  if (!out) return out;
  const void* src = static_cast<const Vector*>(column.get())->getDataArray();
  void* dst = out->getDataArray();
  const INDEX n = column->size();
  switch (width) {
    case 1: scatter<1>(src, dst, positions, n); break;
    case 2: scatter<2>(src, dst, positions, n); break;
    case 4: scatter<4>(src, dst, positions, n); break;
    case 8: scatter<8>(src, dst, positions, n); break;
    // Only 16 is left here, since blankLike returned null for other widths.
    default: scatter<16>(src, dst, positions, n); break;
  }
  out->setNullFlag(column->getNullFlag());  // the same elements in another order
  return out;
}

}  // namespace vlm::sql
