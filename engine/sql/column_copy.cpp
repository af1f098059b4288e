#include "engine/sql/column_copy.h"

#include <cstring>

#include "engine/parallel/parallel.h"

namespace vlm::sql {

namespace column_copy_detail {

// A new vector like `column` (type, scale, symbol pool, length) whose elements can be
// written through its data array; null when `column` has no such form.
VectorPtr blankLike(const ConstantPtr& column, int& width) {
  if (!column->isVector() || column->getForm() != DF_VECTOR) return VectorPtr();
  const auto* in = static_cast<const Vector*>(column.get());
  width = in->getUnitLength();
  if (in->isView() || !in->getDataArray() || !(width == 1 || width == 2 || width == 4 || width == 8 || width == 16))
    return VectorPtr();
  VectorPtr out = column->getInstance().as<Vector>();
  if (!out || !out->getDataArray() || out->size() != in->size()) return VectorPtr();
  return out;
}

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

}  // namespace column_copy_detail

using namespace column_copy_detail;

VectorPtr copyColumn(const ConstantPtr& column) {
  int width = 0;
  VectorPtr out = blankLike(column, width);
  if (!out) return out;
  const char* src = static_cast<const char*>(static_cast<const Vector*>(column.get())->getDataArray());
  char* dst = static_cast<char*>(out->getDataArray());
  parallel::forRange(column->size(), [&](INDEX begin, INDEX end) {
    std::memcpy(dst + static_cast<size_t>(begin) * width, src + static_cast<size_t>(begin) * width,
                static_cast<size_t>(end - begin) * width);
  });
  out->setNullFlag(column->getNullFlag());
  return out;
}

VectorPtr scatterColumn(const ConstantPtr& column, const INDEX* positions) {
  int width = 0;
  VectorPtr out = blankLike(column, width);
  if (!out) return out;
  const void* src = static_cast<const Vector*>(column.get())->getDataArray();
  void* dst = out->getDataArray();
  const INDEX n = column->size();
  switch (width) {
    case 1: scatter<1>(src, dst, positions, n); break;
    case 2: scatter<2>(src, dst, positions, n); break;
    case 4: scatter<4>(src, dst, positions, n); break;
    case 8: scatter<8>(src, dst, positions, n); break;
    default: scatter<16>(src, dst, positions, n); break;
  }
  out->setNullFlag(column->getNullFlag());  // the same elements in another order
  return out;
}

}  // namespace vlm::sql
