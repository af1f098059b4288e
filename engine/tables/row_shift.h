// Where each row of a table goes when some rows are removed, found in constant time and
// without a branch for rows met in any order: what a pass over the positions an index
// holds needs (a search among the removed ranges per position would cost more than the
// pass).
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "engine/values/removed_elements.h"

namespace vlm {

class RowShift {
 public:
  // What after() answers for a removed row.
  static constexpr INDEX kRemoved = -2;

  // For the removal of `removed`. One range is read from its ends; more are marked in a
  // bitmap over the rows they span, beside the count of removed rows before each 64.
  explicit RowShift(const RemovedElements& removed);

  struct Block {
    uint64_t bits;  // bit i for row first + 64 * block + i
    INDEX before;   // rows removed before the block's first row
    INDEX unused;
  };

  // What after() reads, as plain values and a pointer into the RowShift: a pass over many
  // rows copies it, so that its loop keeps them in registers.
  struct View {
    INDEX first, span, total;
    const Block* blocks;  // null for one range

    // The position `row` takes once the rows are gone: kRemoved for a removed row, and a
    // negative row (an empty slot) as it is.
    INDEX after(INDEX row) const noexcept {
      const uint32_t offset = static_cast<uint32_t>(row - first);
      const bool inside = offset < static_cast<uint32_t>(span);
      const INDEX past = total & -static_cast<INDEX>(row >= first + span);
      if (!blocks) return inside ? kRemoved : row - past;
      // Masks, not branches: the rows of a pass come in no order, and a branch on them
      // would be mispredicted at every other row.
      const uint32_t at = offset & -static_cast<uint32_t>(inside);
      const Block& block = blocks[at >> 6];
      const uint64_t insideMask = -static_cast<uint64_t>(inside);
      const uint64_t bits = block.bits & insideMask, bit = uint64_t(1) << (at & 63);
      const INDEX within = (block.before & static_cast<INDEX>(insideMask)) + std::popcount(bits & (bit - 1));
      const INDEX moved = row - past - within;
      // (A select by mask: compilers turn a conditional here into a branch.)
      const INDEX gone = -static_cast<INDEX>((bits & bit) != 0);
      return moved ^ ((moved ^ kRemoved) & gone);
    }

    // Asks the processor for what after(row) reads, ahead of the call. (Inlined where it
    // is called: a call of it left alone has no effect the compiler sees, and goes.)
    [[gnu::always_inline]] void prefetch(INDEX row) const noexcept {
      const uint32_t offset = static_cast<uint32_t>(row - first);
      // (Block 0 for a row outside the bitmap: a branch would be mispredicted.)
      if (blocks) __builtin_prefetch(blocks + ((offset & -static_cast<uint32_t>(offset < static_cast<uint32_t>(span))) >> 6));
    }
  };

  View view() const noexcept { return {first_, end_ - first_, total_, blocks_.empty() ? nullptr : blocks_.data()}; }
  INDEX after(INDEX row) const noexcept { return view().after(row); }

 private:
  INDEX first_ = 0, end_ = 0, total_ = 0;
  std::vector<Block> blocks_;
};

}  // namespace vlm
