// tensor(X): an n-dimensional array from a vector (1-D), a matrix (2-D), a tensor, or a
// tuple of equal-shaped such values stacked along a new first dimension. Elements are
// numeric (BOOL to DOUBLE, promoted to the widest as vectors are) or of one temporal type.
#include <limits>

#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"
#include "engine/ops/elem_type.h"
#include "engine/values/tensor.h"

namespace vlm::tensor_functions {

using namespace fnargs;

namespace {

std::string shapeText(const std::vector<INDEX>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? "," : "") + std::to_string(shape[i]);
  return s + "]";
}

// The parts of a tensor in row-major order with their shape; `where` names the element
// of the argument being read in errors ("" for the argument itself).
struct TensorParts {
  std::vector<INDEX> shape;
  std::vector<ConstantPtr> parts;
  int type = DT_VOID;

  [[noreturn]] static void refuse(const std::string& where, const std::string& what) {
    throwArgument("tensor", "tensor: " + (where.empty() ? std::string("the argument") : where) + " " + what);
  }

  void addType(const std::string& where, int t) {
    bool numeric = ops::isNumericType(t);
    if (!numeric && getCategoryOf(t) != TEMPORAL)
      refuse(where, "has type " + getDataTypeName(t) + "; a tensor holds numeric, temporal or BOOL elements.");
    if (type == DT_VOID) {
      type = t;
    } else if (numeric && ops::isNumericType(type)) {
      type = ops::widerNumeric(type, t);
    } else if (t != type) {
      refuse(where, "has type " + getDataTypeName(t) + ", which does not mix with the " + getDataTypeName(type) +
                        " elements before it.");
    }
  }

  // Reads `x`; returns its shape and appends its elements (row-major) to `parts`.
  std::vector<INDEX> read(const ConstantPtr& x, const std::string& where, bool nested) {
    if (x->getForm() == DF_TENSOR) {
      const auto& t = static_cast<const Tensor&>(*x);
      addType(where, t.getType());
      parts.push_back(t.data());
      return t.shape();
    }
    if (x->isMatrix()) {
      addType(where, x->getType());
      INDEX rows = x->rows(), cols = x->columns();
      std::vector<INDEX> positions(static_cast<size_t>(rows) * cols);
      for (INDEX r = 0; r < rows; ++r)
        for (INDEX c = 0; c < cols; ++c) positions[static_cast<size_t>(r) * cols + c] = c * rows + r;
      parts.push_back(static_cast<const Vector&>(*x).getByIndices(positions.data(), static_cast<INDEX>(positions.size())));
      return {rows, cols};
    }
    if (x->isScalar() && nested) {
      addType(where, x->getType());
      parts.push_back(x);
      return {};
    }
    if (!x->isVector() || x->getForm() != DF_VECTOR)
      refuse(where, "is a " + getDataFormName(x->getForm()) + "; tensor takes a vector, a matrix, a tensor or a tuple of them.");
    if (x->getType() != DT_ANY) {
      addType(where, x->getType());
      parts.push_back(x);
      return {x->size()};
    }
    INDEX n = x->size();
    if (n == 0) refuse(where, "is an empty tuple; a tensor needs elements to know its type.");
    std::vector<INDEX> inner;
    for (INDEX i = 0; i < n; ++i) {
      std::string at = (where.empty() ? "element " : where + ", element ") + std::to_string(i);
      std::vector<INDEX> s = read(x->get(i), at, true);
      if (i == 0) inner = s;
      else if (s != inner)
        refuse(at, "has shape " + shapeText(s) + " but element 0 has shape " + shapeText(inner) + "; the elements must have one shape.");
    }
    inner.insert(inner.begin(), n);
    return inner;
  }
};

}  // namespace

ConstantPtr tensorFn(Heap*, std::vector<ConstantPtr>& a) {
  TensorParts in;
  std::vector<INDEX> shape = in.read(a[0], "", false);
  long long total = 1;
  for (INDEX d : shape) {
    total *= d;
    if (total > std::numeric_limits<INDEX>::max()) throwArgument("tensor", "tensor: the shape " + shapeText(shape) + " holds too many elements.");
  }
  VectorPtr data = Util::createVector(in.type, 0, static_cast<INDEX>(total));
  if (!data) throwArgument("tensor", "tensor can't make a vector of " + getDataTypeName(in.type) + ".");
  for (const ConstantPtr& part : in.parts)
    if (!data->append(part))
      throwArgument("tensor", "tensor can't put " + getDataTypeName(part->getType()) + " elements in a " + getDataTypeName(in.type) + " tensor.");
  return ConstantPtr(new Tensor(std::move(shape), data));
}

namespace {
const FunctionRegistrar registrars[] = {
    {"tensor", tensorFn, 1, 1, {"X"}},
};
}  // namespace

}  // namespace vlm::tensor_functions
