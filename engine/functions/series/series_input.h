// The series that the resampling, rolling and aligning builtins work on: a vector, or
// an indexed series or matrix (a matrix whose row labels are sorted ascending without
// nulls). Each column is worked on its own; the result takes the shape of the input.
#pragma once

#include <string>
#include <vector>

#include "engine/values/vector.h"

namespace vlm::series {

struct SeriesInput {
  ConstantPtr labels;         // the row labels (an index); empty for a plain vector
  ConstantPtr columnLabels;   // the column labels of a matrix, if any
  std::vector<VectorPtr> columns;
  bool matrix = false;
  INDEX rows() const { return columns.empty() ? 0 : columns.front()->size(); }
};

// Reads X; `needLabels` refuses a plain vector. Errors name `function`.
SeriesInput readSeries(const std::string& function, const ConstantPtr& x, bool needLabels);

// The result: one vector per column (of one length) with the given row labels, as a
// matrix when the input was one (keeping its column labels), else the one vector.
ConstantPtr assembleSeries(const std::string& function, const SeriesInput& shape, const std::vector<ConstantPtr>& columns,
                           const ConstantPtr& labels);

// The label values as 64-bit integers in their own unit (temporal or integral labels)
// or as doubles (floating labels), for binary searches.
std::vector<long long> integerLabels(const std::string& function, const ConstantPtr& labels);

}  // namespace vlm::series
