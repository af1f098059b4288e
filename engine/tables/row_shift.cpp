#include "engine/tables/row_shift.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VLM_ROW_SHIFT_BY_EIGHTS 1
#include <immintrin.h>
#endif

#include "engine/ops/kernel_clones.h"

namespace vlm {

RowShift::RowShift(const RemovedElements& removed) {
  const std::vector<ElementRange>& ranges = removed.ranges();
  if (ranges.empty()) return;
  first_ = ranges.front().start;
  end_ = ranges.back().end;
  total_ = removed.count();
  if (ranges.size() == 1) return;
  // The blocks from row 0 on, and one past the last removed row for every row after it.
  constexpr size_t kRows = kBlockRows;
  blocks_.assign(static_cast<size_t>(end_ + kRows - 1) / kRows + 1, Block{0, 0});
  for (const ElementRange& range : ranges) {
    size_t from = static_cast<size_t>(range.start), to = static_cast<size_t>(range.end);
    // Whole blocks at once inside a long range, bits at its ends.
    for (; from < to && from % kRows; ++from) blocks_[from / kRows].bits |= uint32_t(1) << (from % kRows);
    for (; from + kRows <= to; from += kRows) blocks_[from / kRows].bits = ~uint32_t(0);
    for (; from < to; ++from) blocks_[from / kRows].bits |= uint32_t(1) << (from % kRows);
  }
  INDEX before = 0;
  for (Block& block : blocks_) {
    block.before = before;
    before += std::popcount(block.bits);
  }
}

namespace row_shift_detail {

// The positions come in no order, so the blocks they read are asked for some positions
// ahead: the loop would otherwise wait for each of them.
constexpr size_t kAhead = 32;

// One position at a time, without a branch; the rank counts take the processor's own
// instruction where it has one.
VLM_KERNEL_CLONES void renumberEach(const RowShift::View& after, INDEX* rows, size_t count) {
  const RowShift::View shift = after;  // kept in registers through the loop
  size_t i = 0;
  if (shift.blocks) {
    for (; i + kAhead < count; ++i) {
      __builtin_prefetch(shift.blocks + std::min(static_cast<uint32_t>(rows[i + kAhead]) / RowShift::kBlockRows, shift.last));
      rows[i] = shift.after(rows[i]);
    }
  }
  for (; i < count; ++i) rows[i] = shift.after(rows[i]);
}

#ifdef VLM_ROW_SHIFT_BY_EIGHTS
// The bits set in each 64-bit lane: each nibble's count from a table, summed per lane.
__attribute__((target("avx2"), always_inline)) inline __m256i bitsSet(__m256i v) {
  const __m256i nibbles = _mm256_set1_epi8(0x0f);
  const __m256i counts = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                          0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_shuffle_epi8(counts, _mm256_and_si256(v, nibbles));
  const __m256i high = _mm256_shuffle_epi8(counts, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibbles));
  return _mm256_sad_epu8(_mm256_add_epi8(low, high), _mm256_setzero_si256());
}

// For four positions (their bit within their block as 64-bit lanes) and their blocks (a
// block's eight bytes per lane): the rows removed before each, and bit 31 set where it is
// removed itself.
__attribute__((target("avx2"), always_inline)) inline __m256i removedBefore(__m256i block, __m256i bit) {
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i below = _mm256_and_si256(block, _mm256_sub_epi64(_mm256_sllv_epi64(one, bit), one));
  const __m256i removed = _mm256_and_si256(_mm256_srlv_epi64(block, bit), one);
  return _mm256_or_si256(_mm256_add_epi64(bitsSet(below), _mm256_srli_epi64(block, 32)), _mm256_slli_epi64(removed, 31));
}

// The blocks of eight positions: a negative one (an empty slot) reads the last block,
// and stays as it is.
__attribute__((target("avx2"), always_inline)) inline __m256i blockOf(__m256i r, __m256i last) {
  return _mm256_min_epu32(_mm256_srli_epi32(r, 5), last);
}

constexpr size_t kEightsAhead = 128;

// after() of eight positions at once. The eight blocks are read one by one (the
// processor's gathers take longer), and their ranks counted per lane.
__attribute__((target("avx2"))) void renumberByEights(const RowShift::View& shift, INDEX* rows, size_t count) {
  static_assert(sizeof(RowShift::Block) == 8 && offsetof(RowShift::Block, before) == 4 && RowShift::kBlockRows == 32);
  const __m256i last = _mm256_set1_epi32(static_cast<int>(shift.last));
  const __m256i lowBits = _mm256_set1_epi32(31);
  const __m256i removedMark = _mm256_set1_epi32(RowShift::kRemoved);
  const __m256i lowHalves = _mm256_set1_epi64x(0xffffffff);
  const __m256i count31 = _mm256_set1_epi32(0x7fffffff);
  const __m256i inOrder = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  auto word = [&](uint32_t block) {
    long long w;
    std::memcpy(&w, shift.blocks + block, sizeof w);
    return w;
  };
  alignas(32) uint32_t ahead[8], at[8];
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    if (i + kEightsAhead + 8 <= count) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(ahead),
                         blockOf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + i + kEightsAhead)), last));
      for (uint32_t b : ahead) __builtin_prefetch(shift.blocks + b);
    }
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + i));
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), blockOf(r, last));
    const __m256i blocksLow = _mm256_setr_epi64x(word(at[0]), word(at[1]), word(at[2]), word(at[3]));
    const __m256i blocksHigh = _mm256_setr_epi64x(word(at[4]), word(at[5]), word(at[6]), word(at[7]));
    const __m256i bit = _mm256_and_si256(r, lowBits);
    const __m256i low = removedBefore(blocksLow, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(bit)));
    const __m256i high = removedBefore(blocksHigh, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(bit, 1)));
    // The eight answers as eight lanes.
    const __m256i both = _mm256_permutevar8x32_epi32(
        _mm256_or_si256(_mm256_and_si256(low, lowHalves), _mm256_slli_epi64(high, 32)), inOrder);
    const __m256i moved = _mm256_sub_epi32(r, _mm256_and_si256(both, count31));
    const __m256i out = _mm256_blendv_epi8(moved, removedMark, _mm256_srai_epi32(both, 31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + i), _mm256_blendv_epi8(out, r, _mm256_srai_epi32(r, 31)));
  }
  for (; i < count; ++i) rows[i] = shift.after(rows[i]);
}

// after() of eight positions at once for the removal of one range: a position inside it
// is removed, one past it moves back by the range's length.
__attribute__((target("avx2"))) void renumberRangeByEights(const RowShift::View& shift, INDEX* rows, size_t count) {
  const __m256i first = _mm256_set1_epi32(shift.first);
  const __m256i sign = _mm256_set1_epi32(INT32_MIN);
  const __m256i spanSigned = _mm256_xor_si256(_mm256_set1_epi32(shift.span), sign);  // compared as unsigned
  const __m256i lastBefore = _mm256_set1_epi32(shift.first + (shift.span - 1));
  const __m256i total = _mm256_set1_epi32(shift.total);
  const __m256i removedMark = _mm256_set1_epi32(RowShift::kRemoved);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + i));
    const __m256i offset = _mm256_sub_epi32(r, first);
    const __m256i inside = _mm256_cmpgt_epi32(spanSigned, _mm256_xor_si256(offset, sign));
    const __m256i past = _mm256_cmpgt_epi32(r, lastBefore);
    const __m256i moved = _mm256_sub_epi32(r, _mm256_and_si256(past, total));
    const __m256i out = _mm256_blendv_epi8(moved, removedMark, inside);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + i), _mm256_blendv_epi8(out, r, _mm256_srai_epi32(r, 31)));
  }
  for (; i < count; ++i) rows[i] = shift.after(rows[i]);
}

bool byEights() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

}  // namespace row_shift_detail

void RowShift::View::renumber(INDEX* rows, size_t count) const noexcept {
#ifdef VLM_ROW_SHIFT_BY_EIGHTS
  if (row_shift_detail::byEights()) {
    if (blocks) return row_shift_detail::renumberByEights(*this, rows, count);
    return row_shift_detail::renumberRangeByEights(*this, rows, count);
  }
#endif
  row_shift_detail::renumberEach(*this, rows, count);
}

}  // namespace vlm
