#include "plugins/backtest/quotation/array_rows.h"

#include <algorithm>

#include "engine/values/array_vector.h"

namespace vlm::BacktestPlugin {

void copyArrayRow(const ConstantPtr& column, int row, int elementType, Vector& target) {
  const auto& array = static_cast<const ArrayVector&>(*column);
  const VectorPtr& ends = array.getIndexVector();
  int start = row == 0 ? 0 : ends->getIndex(row - 1);
  int count = ends->getIndex(row) - start;
  target.clear();
  if (count <= 0) return;
  const VectorPtr& values = array.getValueVector();
  constexpr int kChunk = 256;
  for (int done = 0; done < count; done += kChunk) {
    int n = std::min(kChunk, count - done);
    if (elementType == DT_DOUBLE) {
      double buf[kChunk];
      target.appendDouble(values->getDoubleConst(start + done, n, buf), n);
    } else if (elementType == DT_DECIMAL128) {
      int128 buf[kChunk];
      int scale = target.getScale();
      target.appendDecimal128(values->getDecimal128Const(start + done, n, scale, buf), n, scale);
    } else if (elementType == DT_INT) {
      int buf[kChunk];
      target.appendInt(values->getIntConst(start + done, n, buf), n);
    } else {
      long long buf[kChunk];
      target.appendLong(values->getLongConst(start + done, n, buf), n);
    }
  }
}

}  // namespace vlm::BacktestPlugin
