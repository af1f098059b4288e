// An iterator over the items of a value: the elements of a vector or pair, the
// columns of a matrix, the keys of a set or dictionary (through their key vector),
// the rows of a table.
// next() gives an empty pointer at the end, and does so from then on.
#pragma once

#include "engine/values/constant.h"

namespace vlm {

class ElementIterator : public Constant {
 public:
  explicit ElementIterator(ConstantPtr source) : Constant(DF_SCALAR, DT_RESOURCE, SYSTEM), source_(std::move(source)) {}
  ConstantPtr next() override;
  ConstantPtr getValue() const override { return const_cast<ElementIterator*>(this); }
  ConstantPtr getInstance() const override { return new ElementIterator(source_); }
  std::string getString() const override { return "iterator"; }
  // The value whose items it gives.
  const ConstantPtr& source() const { return source_; }
  // A new iterator at the same position over `source` (a copy of source()).
  ConstantPtr continuedOver(ConstantPtr source) const;

 private:
  ConstantPtr source_;
  INDEX position_ = 0;
};

}  // namespace vlm
