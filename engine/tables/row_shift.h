// Where each row of a table goes when some rows are removed, found in constant time and
// without a branch for rows met in any order: what a pass over the positions an index
// holds needs (a search among the removed ranges per position would cost more than the
// pass).
#pragma once

#include <algorithm>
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
  // bitmap over the rows up to the last removed one, beside the count of removed rows
  // before each 32 (a block's eight bytes are read as one).
  explicit RowShift(const RemovedElements& removed);

  static constexpr unsigned kBlockRows = 32;
  struct Block {
    uint32_t bits;  // bit i for row 32 * block + i
    INDEX before;   // rows removed before the block's first row
  };

  // What after() reads, as plain values and a pointer into the RowShift: a pass over many
  // rows copies it, so that its loop keeps them in registers.
  struct View {
    INDEX first, span, total;
    const Block* blocks;  // null for one range
    uint32_t last;        // the block of every row past the removed ones

    // The position `row` takes once the rows are gone: kRemoved for a removed row, and a
    // negative row (an empty slot) as it is.
    INDEX after(INDEX row) const noexcept {
      if (!blocks) {
        const bool inside = static_cast<uint32_t>(row - first) < static_cast<uint32_t>(span);
        const INDEX past = total & -static_cast<INDEX>(row >= first + span);
        return inside ? kRemoved : row - past;
      }
      // Masks, not branches: the rows of a pass come in no order, and a branch on them
      // would be mispredicted at every other row. A negative row reads the last block.
      const Block& block = blocks[std::min(static_cast<uint32_t>(row) / kBlockRows, last)];
      const unsigned bit = static_cast<unsigned>(row) % kBlockRows;
      const INDEX moved = row - block.before - std::popcount(block.bits & ((uint32_t(1) << bit) - 1));
      const INDEX gone = -static_cast<INDEX>((block.bits >> bit) & 1);
      const INDEX out = moved ^ ((moved ^ kRemoved) & gone);
      const INDEX negative = row >> 31;
      return out ^ ((out ^ row) & negative);
    }

    // Gives each of `count` positions (in no order, some of them empty slots) the
    // position after() gives it, eight at a time where the processor can.
    void renumber(INDEX* rows, size_t count) const noexcept;
  };

  View view() const noexcept {
    return {first_, end_ - first_, total_, blocks_.empty() ? nullptr : blocks_.data(),
            blocks_.empty() ? 0 : static_cast<uint32_t>(blocks_.size() - 1)};
  }
  INDEX after(INDEX row) const noexcept { return view().after(row); }

 private:
  INDEX first_ = 0, end_ = 0, total_ = 0;
  std::vector<Block> blocks_;
};

}  // namespace vlm
