#include "engine/values/tensor.h"

#include "engine/values/text_elision.h"

namespace vlm {

namespace {

// Elements printed at most: past it the text ends with "...".
constexpr INDEX kMaxPrintedElements = 1000;
// Entries shown along an outer dimension (the last two show as many as a matrix does).
constexpr INDEX kMaxShownOuter = 6;

struct TensorPrinter {
  const std::vector<INDEX>& shape;
  const Vector& data;
  std::vector<INDEX> strides;
  INDEX printed = 0;
  std::string out;

  // Writes the sub-tensor of dimension `dim` starting at flat position `offset`.
  void write(size_t dim, INDEX offset, size_t indent) {
    out += '[';
    INDEX n = shape[dim];
    bool last = dim + 1 == shape.size();
    INDEX most = last ? text_elision::kMaxShownColumns
                      : dim + 2 == shape.size() ? text_elision::kMaxShownRows : kMaxShownOuter;
    std::vector<INDEX> shown = text_elision::shownPositions(n, most);
    for (size_t k = 0; k < shown.size(); ++k) {
      if (printed >= kMaxPrintedElements) {
        out += "...";
        break;
      }
      if (k > 0) {
        // Inner rows go on their own lines, a blank line between blocks of higher rank.
        std::string gap = last ? "" : std::string(shape.size() - dim > 2 ? 2 : 1, '\n') + std::string(indent + 1, ' ');
        out += ',' + gap;
        if (shown[k] != shown[k - 1] + 1) out += "...," + gap;
      }
      INDEX at = offset + shown[k] * strides[dim];
      if (last) {
        out += data.getString(at);
        ++printed;
      } else {
        write(dim + 1, at, indent + 1);
      }
    }
    out += ']';
  }
};

}  // namespace

Tensor::Tensor(std::vector<INDEX> shape, VectorPtr data)
    : Constant(DF_TENSOR, data->getType(), getCategoryOf(data->getType())), shape_(std::move(shape)), data_(std::move(data)) {}

ConstantPtr Tensor::getValue() const {
  return ConstantPtr(new Tensor(shape_, data_->getValue().as<Vector>()));
}

std::string Tensor::getString() const {
  if (shape_.empty()) return "[]";
  TensorPrinter p{shape_, *data_, std::vector<INDEX>(shape_.size(), 1), 0, std::string()};
  for (size_t d = shape_.size() - 1; d > 0; --d) p.strides[d - 1] = p.strides[d] * shape_[d];
  p.write(0, 0, 0);
  return p.out;
}

}  // namespace vlm
