#include "engine/tables/row_shift.h"

namespace vlm {

RowShift::RowShift(const RemovedElements& removed) {
  const std::vector<ElementRange>& ranges = removed.ranges();
  if (ranges.empty()) return;
  first_ = ranges.front().start;
  end_ = ranges.back().end;
  total_ = removed.count();
  if (ranges.size() == 1) return;
  // The blocks from row 0 on, and one past the last removed row for every row after it.
  blocks_.assign(static_cast<size_t>(end_ + 63) / 64 + 1, Block{0, 0, 0});
  for (const ElementRange& range : ranges) {
    size_t from = static_cast<size_t>(range.start), to = static_cast<size_t>(range.end);
    // Whole blocks at once inside a long range, bits at its ends.
    for (; from < to && (from & 63); ++from) blocks_[from >> 6].bits |= uint64_t(1) << (from & 63);
    for (; from + 64 <= to; from += 64) blocks_[from >> 6].bits = ~uint64_t(0);
    for (; from < to; ++from) blocks_[from >> 6].bits |= uint64_t(1) << (from & 63);
  }
  INDEX before = 0;
  for (Block& block : blocks_) {
    block.before = before;
    before += std::popcount(block.bits);
  }
}

}  // namespace vlm
