// The means (and sums) of integers that a window or running statistic gives row after
// row, each the exact sum over the count rounded once (roundedQuotient): a kernel puts
// each row's exact sum and count, and the sums past 2^53 are rounded together, a block
// of rows at a time. On processors with AVX2 and FMA four rows go at once through a
// division of doubles whose last unit is checked against the exact remainder; the rows
// where that check does not settle the rounding (a tie, a quotient on a power of two,
// sums beyond 2^100), and every row on other processors, take roundedQuotient. The
// results are the same bits either way.
#pragma once

#include "engine/functions/support/exact_sums.h"
#include "engine/types/data_type.h"

namespace vlm::kernels {

// out[i] = the double nearest to (high[i] * 2^64 + low[i]) / den[i] for i < n, and the
// null where den[i] is 0 (den[i] >= 0).
void roundedQuotients(const long long* high, const unsigned long long* low, const long long* den, INDEX n,
                      double* out);

// out[i] = the double nearest to num[i] / den for i < n, and the null where num[i] is
// LONG_NULL; for |num[i]| <= 2^62 and 1 <= den < 2^40 (a window's weighted sums over the
// sum of its weights).
void roundedQuotients(const long long* num, long long den, INDEX n, double* out);

// Writes the quotients of a step's rows into out[row]: put() the rows in order, then
// finish(). A quotient of a sum within 2^53 (a double holds it exactly) is one division,
// written at once; the others are collected and rounded a block of rows at a time.
class QuotientWriter {
 public:
  static constexpr INDEX kRows = 256;
  explicit QuotientWriter(double* out) noexcept : out_(out) {}
  QuotientWriter(const QuotientWriter&) = delete;
  QuotientWriter& operator=(const QuotientWriter&) = delete;
  // Row `row`'s quotient num / den (den >= 1).
  void put(INDEX row, const ExactSum& num, long long den) {
    // One branch for both: num and den within 2^53.
    if (num.fitsDouble() & fitsDouble(den)) [[likely]] return write(row, num.narrow, den);
    collect(row, num.value(), den);
  }
  // The same for a count of rows, which a double holds (and which a window keeps from
  // row to row: converted once).
  void put(INDEX row, const ExactSum& num, INDEX count) {
    if (num.fitsDouble()) [[likely]] {
      if (count != count_) [[unlikely]] {
        count_ = count;
        counted_ = static_cast<double>(count);
      }
      if (size_ > 0) [[unlikely]] flush();
      out_[row] = static_cast<double>(num.narrow) / counted_;
      return;
    }
    collect(row, num.value(), count);
  }
  // Row `row`'s null.
  void putNull(INDEX row) {
    if (size_ > 0) [[unlikely]] flush();
    out_[row] = DOUBLE_NULL;
  }
  // Writes the rows collected since the last block.
  void finish() { flush(); }

 private:
  static bool fitsDouble(long long v) {
    return static_cast<unsigned long long>(v) + (1ULL << 53) <= (1ULL << 54);
  }
  // One division rounds the quotient of two doubles exact.
  void write(INDEX row, long long num, long long den) {
    if (size_ > 0) [[unlikely]] flush();  // the rows before go first
    out_[row] = static_cast<double>(num) / static_cast<double>(den);
  }
  void collect(INDEX row, __int128 num, long long den) {
    if (size_ == 0) first_ = row;
    high_[size_] = static_cast<long long>(num >> 64);
    low_[size_] = static_cast<unsigned long long>(num);
    den_[size_] = den;
    if (++size_ == kRows) [[unlikely]] flush();
  }
  // Inline, so that a step keeps the writer's counts in registers: the arrays alone go
  // out (only the rows put are read, which the compiler does not see).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  void flush() {
    if (size_ == 0) return;
    roundedQuotients(high_, low_, den_, size_, out_ + first_);
    size_ = 0;
  }
#pragma GCC diagnostic pop
  double* out_;
  INDEX first_ = 0, size_ = 0;  // the rows first_ .. first_ + size_ collected
  INDEX count_ = 0;             // the last count put, as a double
  double counted_ = 0;
  alignas(32) long long high_[kRows];
  alignas(32) unsigned long long low_[kRows];
  alignas(32) long long den_[kRows];
};

}  // namespace vlm::kernels
