// A tensor: an n-dimensional array of one numeric, temporal or BOOL type, held as its
// dimension sizes and one flat vector of the elements in row-major order (the last
// dimension varies fastest).
#pragma once

#include <vector>

#include "engine/values/vector.h"

namespace vlm {

class Tensor : public Constant {
 public:
  // `data` holds the product of `shape` elements; the tensor keeps it as it is.
  Tensor(std::vector<INDEX> shape, VectorPtr data);

  const std::vector<INDEX>& shape() const noexcept { return shape_; }
  const VectorPtr& data() const noexcept { return data_; }

  ConstantPtr getValue() const override;
  ConstantPtr getInstance() const override { return getValue(); }
  int getExtraParamForType() const override { return data_->getExtraParamForType(); }
  long long getAllocatedMemory() const override { return data_->getAllocatedMemory(); }
  INDEX size() const override { return data_->size(); }
  INDEX rows() const override { return shape_.empty() ? 0 : shape_[0]; }
  // Nested brackets, one line per innermost row, long dimensions elided in the middle.
  std::string getString() const override;

 private:
  std::vector<INDEX> shape_;
  VectorPtr data_;
};

using TensorPtr = ObjectPtr<Tensor>;

}  // namespace vlm
