// Appends rows one at a time to an output table through reused one-row column buffers
// (one engine vector of length 1 per column, of the column's type and scale). The
// caller fills the buffers, then `append` writes them as one row under the table's
// lock, when the table has one.
#pragma once

#include <string>
#include <vector>

#include "engine/values/vector.h"

namespace vlm::MatchingEnginePlugin {

class RowAppender {
 public:
  RowAppender() = default;
  explicit RowAppender(const TablePtr& table);

  bool bound() const noexcept { return static_cast<bool>(table_); }
  const TablePtr& table() const noexcept { return table_; }
  Vector& column(size_t i) { return *static_cast<Vector*>(buffers_[i].get()); }
  size_t columns() const noexcept { return buffers_.size(); }
  // Writes the buffers as one row. A refusal raises RuntimeException with
  // `failurePrefix` followed by the table's error text.
  void append(const std::string& failurePrefix);

 private:
  TablePtr table_;
  std::vector<ConstantPtr> buffers_;
};

}  // namespace vlm::MatchingEnginePlugin
