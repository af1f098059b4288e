/*
 * Turns script arguments into checked C++ numbers and vectors, and packs C++ results back into
 * script values. The parameter checkers read a scalar, then throw an argument error when it is
 * null or out of range, so callers can use the returned number directly. Nulls travel inside
 * double vectors as a marker value, and NaN results become that marker on the way out, in
 * doubleVector and in ResultDict.
 */
#include "engine/functions/support/breadth_support.h"

#include <algorithm>
#include <numeric>

#include "engine/util/util.h"

namespace vlm::breadth {

using fnargs::throwArgument;

double positiveParam(const std::string& function, const std::string& param, const ConstantPtr& value, bool allowZero) {
  double v = fnargs::doubleParam(function, param, value);
  // NaN needs its own test, since it compares false with 0 and would pass the range check.
  if (std::isnan(v) || isNullValue(v) || (allowZero ? v < 0 : v <= 0))
    throwArgument(function, param + (allowZero ? " must be non-negative." : " must be positive."));
  return v;
}

long long countParam(const std::string& function, const std::string& param, const ConstantPtr& value, long long minimum) {
  long long v = fnargs::integerParam(function, param, value);
  if (isNullValue(v) || v < minimum)
    throwArgument(function, param + " must be an integer not less than " + std::to_string(minimum) + ".");
  return v;
}

INDEX lengthParam(const std::string& function, const std::string& param, const ConstantPtr& value, long long minimum) {
  long long v = countParam(function, param, value, minimum);
  // Checked while still 64 bits wide, because the cast below would otherwise change the value.
  if (v > INT32_MAX) throwArgument(function, function + " would make a vector of more than 2147483647 elements.");
  return static_cast<INDEX>(v);
}

INDEX windowParam(const std::string& function, const std::string& param, const ConstantPtr& value, long long minimum) {
  // The minimum is enforced before the cap, and the cap before the narrowing: 3000000000 becomes
  // 2147483647 instead of raising an error.
  return static_cast<INDEX>(std::min<long long>(countParam(function, param, value, minimum), INT32_MAX));
}

double probabilityParam(const std::string& function, const std::string& param, const ConstantPtr& value, bool open) {
  double v = fnargs::doubleParam(function, param, value);
  if (std::isnan(v) || isNullValue(v) || (open ? (v <= 0 || v >= 1) : (v < 0 || v > 1)))
    throwArgument(function, param + (open ? " must be between 0 and 1 (exclusive)." : " must be between 0 and 1."));
  return v;
}

std::vector<double> allValues(const std::string& function, const ConstantPtr& x) {
  fnargs::numericInput(function, x);
  fnargs::TypedArray<double> in(x);
  // Copies the elements, so the result outlives the local typed view.
  return std::vector<double>(in.data(), in.data() + in.size());
}

std::vector<double> validValues(const std::string& function, const ConstantPtr& x) {
  std::vector<double> all = allValues(function, x), out;
  out.reserve(all.size());
  for (double v : all)
    if (!isNullValue(v)) out.push_back(v);
  return out;
}

// Sorts indices rather than values, so ranks can be written back to the input positions. Nulls get
// no special treatment, and a NaN would break the ordering that std::sort requires. For {3, 1, 3,
// 2} the ranks are {3.5, 1, 3.5, 2} and tieTerm is 2^3 - 2 = 6.
std::vector<double> averageRanks(const std::vector<double>& v, double& tieTerm) {
  std::vector<size_t> order(v.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t p, size_t q) { return v[p] < v[q]; });
  std::vector<double> ranks(v.size());
  tieTerm = 0;
  for (size_t i = 0; i < order.size();) {
    size_t j = i;
    while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]]) ++j;
    double t = static_cast<double>(j - i + 1);
    tieTerm += t * t * t - t;
    // i and j are 0-based ends of the tied run, hence the + 1: a run at 2..3 gets (2 + 3) / 2.0 +
    // 1 = 3.5. An untied value has i == j and adds 1 - 1 = 0 to tieTerm.
    for (size_t k = i; k <= j; ++k) ranks[order[k]] = (i + j) / 2.0 + 1;
    i = j + 1;
  }
  return ranks;
}

ConstantPtr givenArg(const std::vector<ConstantPtr>& args, size_t index) {
  ConstantPtr a = fnargs::optionalArg(args, index);
  // A null that carries a type is not treated as skipped and goes on to the caller's own checks.
  if (a && a->isScalar() && a->getType() == DT_VOID) return nullptr;
  return a;
}

VectorPtr doubleVector(const std::vector<double>& values) {
  VectorPtr out = fnargs::newVector(DT_DOUBLE, static_cast<INDEX>(values.size()));
  double* dst = fnargs::dataOf<double>(out);
  for (size_t i = 0; i < values.size(); ++i) dst[i] = nanToNull(values[i]);
  return out;
}

VectorPtr intVector(const std::vector<int>& values) {
  VectorPtr out = fnargs::newVector(DT_INT, static_cast<INDEX>(values.size()));
  std::copy(values.begin(), values.end(), fnargs::dataOf<int>(out));
  return out;
}

// DT_ANY values let one dictionary mix numbers, vectors and nested dictionaries such as
// criticalValues.
ResultDict::ResultDict() : dict_(Util::createDictionary(DT_STRING, nullptr, DT_ANY, nullptr, 0, 0, true)) {}

// The other overloads wrap their value and end here; returning *this allows chained calls.
ResultDict& ResultDict::add(const std::string& key, const ConstantPtr& value) {
  dict_->set(Util::createString(key), value);
  return *this;
}

ResultDict& ResultDict::add(const std::string& key, double value) {
  return add(key, Util::createDouble(nanToNull(value)));
}

ResultDict& ResultDict::add(const std::string& key, const std::string& value) {
  return add(key, Util::createString(value));
}

}  // namespace vlm::breadth
