// The filter of a subscription: which rows of a message reach the handler.
//   VOID            every row
//   a value/vector  rows whose filter-column value is one of them (a STRING scalar is
//                   a set of one)
//   a pair a:b      rows with a <= value < b on the filter column
//   a function      called with the message as a table; gives a BOOL mask of the rows,
//                   or the filtered table itself
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::streaming {

class MessageFilter {
 public:
  MessageFilter() = default;
  // Checks the filter value; value and range filters need a filter column (>= 0).
  // Throws RuntimeException with the reason.
  MessageFilter(const ConstantPtr& value, int filterColumn);

  bool none() const noexcept { return kind_ == Kind::None; }
  // The filter's text for the statistics ("" for none).
  std::string text() const;

  // The rows of the message (columns named `names`) that pass, as new columns; the
  // count of rows left in `rows`. A function filter runs in `heap`.
  std::vector<ConstantPtr> apply(Heap* heap, const std::vector<ConstantPtr>& columns,
                                 const std::vector<std::string>& names, INDEX& rows) const;

 private:
  enum class Kind { None, Values, Range, Function };
  Kind kind_ = Kind::None;
  ConstantPtr value_;
  ConstantPtr low_;
  ConstantPtr high_;
  int column_ = -1;
};

}  // namespace vlm::streaming
