// The means of integers that a window or running statistic gives row after row, each
// the exact sum over the count rounded once (roundedQuotient), taken a block of rows at
// a time: a kernel puts each row's exact sum and count and the block writes the
// quotients out together. On processors with AVX2 and FMA four rows go at once through
// a division of doubles whose last unit is checked against the exact remainder; the
// rows where that check does not settle the rounding (a tie, a quotient beside a power
// of two, sums beyond 2^100) and other processors take roundedQuotient. The results are
// the same bits either way.
#pragma once

#include "engine/types/data_type.h"

namespace vlm::kernels {

// out[i] = the double nearest to (high[i] * 2^64 + low[i]) / den[i] for i < n, and the
// null where den[i] is 0 (den[i] >= 0).
void roundedQuotients(const long long* high, const unsigned long long* low, const long long* den, INDEX n,
                      double* out);

// Collects the quotients of consecutive rows and writes them from `out` on, a block at
// a time: put() one row after another, then finish().
class QuotientWriter {
 public:
  static constexpr INDEX kRows = 256;
  explicit QuotientWriter(double* out) noexcept : out_(out) {}
  QuotientWriter(const QuotientWriter&) = delete;
  QuotientWriter& operator=(const QuotientWriter&) = delete;
  // The next row's quotient num / den; den 0 gives the null.
  void put(__int128 num, long long den) {
    high_[size_] = static_cast<long long>(num >> 64);
    low_[size_] = static_cast<unsigned long long>(num);
    den_[size_] = den;
    if (++size_ == kRows) [[unlikely]] flush();
  }
  // Writes the rows put since the last block.
  void finish() { flush(); }

 private:
  void flush();
  double* out_;
  INDEX size_ = 0;
  alignas(32) long long high_[kRows];
  alignas(32) unsigned long long low_[kRows];
  alignas(32) long long den_[kRows];
};

}  // namespace vlm::kernels
