/*
 * Widens a column's range by one text value or by another whole range.
 */
#include "engine/storage/parquet/value_range.h"

namespace vlm::parquet {

void ValueRange::addText(std::string_view v) {
  // Nothing clears this flag, so a single 65-byte value leaves the range unknown for good.
  if (v.size() > kMaxTextBytes) textTooLong_ = true;
  if (textTooLong_) {
    kind_ = Kind::Text;
    return;
  }
  if (kind_ != Kind::Text) {
    kind_ = Kind::Text;
    smin_.assign(v);
    smax_.assign(v);
    return;
  }
  if (v < std::string_view(smin_)) smin_.assign(v);
  if (v > std::string_view(smax_)) smax_.assign(v);
}

void ValueRange::merge(const ValueRange& other) {
  nulls_ += other.nulls_;
  switch (other.kind_) {
    case Kind::None: return;
    case Kind::Integer:
      // Adding both ends is enough: merging 3..9 into 5..12 gives 3..12.
      addInteger(other.imin_);
      addInteger(other.imax_);
      return;
    case Kind::Floating:
      addFloating(other.dmin_);
      addFloating(other.dmax_);
      return;
    case Kind::Text:
      // The other range's ends leave out its over-long values, so they cannot be merged.
      if (other.textTooLong_) {
        textTooLong_ = true;
        kind_ = Kind::Text;
        return;
      }
      addText(other.smin_);
      addText(other.smax_);
      return;
  }
}

}  // namespace vlm::parquet
