// Shared argument handling of the builtin functions: typed views of numeric
// arguments for the kernels, checked scalar parameters, and result values.
#pragma once

#include <string>
#include <vector>

#include "engine/functions/support/kernel_support.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::fnargs {

// The C++ element type a fixed-width engine type is stored as.
enum class Storage { CHAR, SHORT, INT, LONG, FLOAT, DOUBLE, NONE };
Storage storageOf(int type);
// BOOL, CHAR, SHORT, INT, LONG, FLOAT, DOUBLE (not temporal).
bool isNumericType(int type);

[[noreturn]] void throwArgument(const std::string& function, const std::string& message);

// The decimal type packed in a negative type code, as DECIMAL64(2) evaluates to one
// (bit 31 set, the scale in bits 16 to 30, the type in the low bits); its scale goes to
// `scale`. A code that packs no decimal type, or a scale the type cannot hold, fails
// naming `function`.
int decimalTypeOfCode(long long code, int& scale, const std::string& function);
// The type an INT type-code argument names: its code, or the decimal type and scale
// packed in a negative code (`scale` is left alone for other types).
int typeCodeParam(const ConstantPtr& code, int& scale, const std::string& function);

// Calls f with a value of the storage type of `type` (char, short, int, long long,
// float or double), so that a generic lambda can run the matching kernel. Types
// without such storage raise "<function>: the argument of type <T> is not supported".
template <class F>
decltype(auto) withStorage(int type, const std::string& function, F&& f) {
  switch (storageOf(type)) {
    case Storage::CHAR: return f(char{});
    case Storage::SHORT: return f(short{});
    case Storage::INT: return f(int{});
    case Storage::LONG: return f(static_cast<long long>(0));
    case Storage::FLOAT: return f(float{});
    case Storage::DOUBLE: return f(double{});
    case Storage::NONE: break;
  }
  throwArgument(function, function + " does not support an argument of type " + getDataTypeName(type) + ".");
}

// The elements of a scalar, vector, pair or matrix as a contiguous array of T:
// the value's own storage when it already holds T, a converted copy otherwise
// (nulls stay null).
template <class T>
class TypedArray {
 public:
  explicit TypedArray(const ConstantPtr& value);
  // A copy would point into the other's buffer; a move takes the buffer along.
  TypedArray(const TypedArray&) = delete;
  TypedArray& operator=(const TypedArray&) = delete;
  TypedArray(TypedArray&&) noexcept = default;
  const T* data() const noexcept { return data_; }
  INDEX size() const noexcept { return size_; }

 private:
  const T* data_ = nullptr;
  INDEX size_ = 0;
  std::vector<T> copy_;
};

// Checks that `value` is a scalar, vector, pair or matrix of a numeric type (or,
// with `temporalToo`, a temporal type) and returns its type. An untyped null and a
// decimal answer DOUBLE: the caller reads them as doubles (TypedArray<double>).
int numericInput(const std::string& function, const ConstantPtr& value, bool temporalToo = false);

// ---- scalar parameters -----------------------------------------------------------
long long integerParam(const std::string& function, const std::string& param, const ConstantPtr& value);
double doubleParam(const std::string& function, const std::string& param, const ConstantPtr& value);
bool boolParam(const std::string& function, const std::string& param, const ConstantPtr& value);
std::string stringParam(const std::string& function, const std::string& param, const ConstantPtr& value);
// Argument `index` when given and not a void (the default-argument marker or an
// untyped NULL, both meaning "use the default"), else empty.
ConstantPtr optionalArg(const std::vector<ConstantPtr>& args, size_t index);

// ---- results -----------------------------------------------------------------------
// A new vector of `type` and `size` that may hold nulls; throws when it cannot be made.
VectorPtr newVector(int type, INDEX size);
template <class T>
T* dataOf(const VectorPtr& v) {
  return static_cast<T*>(v->getDataArray());
}
// A scalar of `type` holding v (T the storage type of `type`); the null sentinel
// gives a null scalar.
template <class T>
ConstantPtr scalarOf(int type, T v);
ConstantPtr doubleScalar(double v);
ConstantPtr intScalar(int v);
ConstantPtr longScalar(long long v);
// An element-wise result shaped like `input`: a scalar input gives a scalar, a
// matrix input a matrix with its shape and labels.
ConstantPtr shapedLike(const ConstantPtr& input, const VectorPtr& result);

// Runs kernel(in, rows, out) over each column of `input` (one column unless it is a
// matrix) into a new vector of `resultType`, whose storage type is R.
template <class R, class T, class Kernel>
ConstantPtr transformColumns(const ConstantPtr& input, const TypedArray<T>& in, int resultType, Kernel kernel) {
  VectorPtr out = newVector(resultType, in.size());
  INDEX cols = input->isMatrix() ? input->columns() : 1;
  INDEX rows = cols > 0 ? in.size() / cols : 0;
  R* dst = dataOf<R>(out);
  for (INDEX c = 0; c < cols; ++c) kernel(in.data() + static_cast<long long>(c) * rows, rows, dst + static_cast<long long>(c) * rows);
  return shapedLike(input, out);
}

// Whether a type that numericInput answered holds integers (BOOL, CHAR, SHORT, INT,
// LONG), which long long reads exactly.
inline bool integralType(int type) {
  const Storage s = storageOf(type);
  return s == Storage::CHAR || s == Storage::SHORT || s == Storage::INT || s == Storage::LONG;
}

// Two numeric vectors (or matrices) of one length read as V (doubles unless the
// caller asks for long long): runs kernel(x, y, rows, out) over each column pair into
// a new DOUBLE result shaped like `first`.
template <class V = double, class Kernel>
ConstantPtr transformPairColumns(const std::string& function, const ConstantPtr& first, const ConstantPtr& second,
                                 Kernel kernel) {
  numericInput(function, first);
  numericInput(function, second);
  if (first->isScalar() || second->isScalar() || first->size() != second->size())
    throwArgument(function, "The first two arguments of " + function + " must be vectors of the same length.");
  TypedArray<V> a(first), b(second);
  return transformColumns<double>(first, a, DT_DOUBLE, [&](const V* src, INDEX n, double* dst) {
    kernel(src, b.data() + (src - a.data()), n, dst);
  });
}

}  // namespace vlm::fnargs
