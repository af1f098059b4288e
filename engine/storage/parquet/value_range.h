// The smallest and largest non-null value of a column and its null count, gathered
// while a column is written: integral and temporal values as 64-bit integers, floating
// values as doubles (NaN left out), text as bytes. Written to the Parquet statistics
// and kept by the databases to skip files that a query cannot need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vlm::parquet {

class ValueRange {
 public:
  enum class Kind : uint8_t { None, Integer, Floating, Text };

  void addInteger(int64_t v) {
    if (kind_ != Kind::Integer) {
      kind_ = Kind::Integer;
      imin_ = imax_ = v;
      return;
    }
    if (v < imin_) imin_ = v;
    if (v > imax_) imax_ = v;
  }
  void addFloating(double v) {
    if (v != v) return;  // NaN has no place in an order
    if (kind_ != Kind::Floating) {
      kind_ = Kind::Floating;
      dmin_ = dmax_ = v;
      return;
    }
    if (v < dmin_) dmin_ = v;
    if (v > dmax_) dmax_ = v;
  }
  void addText(std::string_view v);
  void addNulls(int64_t n) { nulls_ += n; }
  // Widens this range to hold `other` as well (of the same column).
  void merge(const ValueRange& other);

  Kind kind() const noexcept { return kind_; }
  int64_t nullCount() const noexcept { return nulls_; }
  int64_t minInteger() const noexcept { return imin_; }
  int64_t maxInteger() const noexcept { return imax_; }
  double minFloating() const noexcept { return dmin_; }
  double maxFloating() const noexcept { return dmax_; }
  const std::string& minText() const noexcept { return smin_; }
  const std::string& maxText() const noexcept { return smax_; }

  // Text longer than this is not kept (the range then stays unknown).
  static constexpr size_t kMaxTextBytes = 64;
  // Whether the range is known (text beyond the limit makes it unknown).
  bool known() const noexcept { return kind_ != Kind::None && !textTooLong_; }

 private:
  Kind kind_ = Kind::None;
  bool textTooLong_ = false;
  int64_t nulls_ = 0;
  int64_t imin_ = 0, imax_ = 0;
  double dmin_ = 0, dmax_ = 0;
  std::string smin_, smax_;
};

}  // namespace vlm::parquet
