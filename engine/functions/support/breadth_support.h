// Helpers shared by the statistics, distribution, linear-algebra and window
// families: checked numeric parameters, element-wise maps into DOUBLE results, and
// dictionaries of named results.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "engine/functions/support/function_args.h"
#include "engine/values/containers.h"

namespace vlm::breadth {

// A double that is NaN becomes the DOUBLE null; infinities stay values.
inline double nanToNull(double v) { return std::isnan(v) ? DOUBLE_NULL : v; }

// A scalar number > 0 (or >= 0 when `allowZero`), else "<function>: <param> must be positive."
double positiveParam(const std::string& function, const std::string& param, const ConstantPtr& value,
                     bool allowZero = false);
// A scalar integer >= `minimum`.
long long countParam(const std::string& function, const std::string& param, const ConstantPtr& value,
                     long long minimum = 1);
// The length of a result (how many values to make), an integer >= `minimum`: refused
// beyond 2147483647, the most a vector holds, as take refuses.
INDEX lengthParam(const std::string& function, const std::string& param, const ConstantPtr& value,
                  long long minimum = 0);
// A window or a count of values to look at, an integer >= `minimum`: beyond the
// longest vector every window is the same, so it is capped at 2147483647.
INDEX windowParam(const std::string& function, const std::string& param, const ConstantPtr& value,
                  long long minimum = 1);
// A probability in [0, 1] (or the open interval when `open`).
double probabilityParam(const std::string& function, const std::string& param, const ConstantPtr& value,
                        bool open = false);

// f(x) for every element of the numeric scalar, vector or matrix X as DOUBLE, shaped
// like X; null elements give null, NaN results give null.
template <class F>
ConstantPtr mapToDouble(const std::string& function, const ConstantPtr& x, F f) {
  fnargs::numericInput(function, x);
  fnargs::TypedArray<double> in(x);
  VectorPtr out = fnargs::newVector(DT_DOUBLE, in.size());
  double* dst = fnargs::dataOf<double>(out);
  const double* src = in.data();
  for (INDEX i = 0; i < in.size(); ++i) dst[i] = isNullValue(src[i]) ? DOUBLE_NULL : nanToNull(f(src[i]));
  return fnargs::shapedLike(x, out);
}

// The non-null values of a numeric vector as doubles.
std::vector<double> validValues(const std::string& function, const ConstantPtr& x);
// Every value of a numeric vector as doubles, nulls kept as DOUBLE_NULL.
std::vector<double> allValues(const std::string& function, const ConstantPtr& x);

// The 1-based ranks of values, equal values sharing their average rank;
// `tieTerm` receives the sum of t^3 - t over groups of t equal values.
std::vector<double> averageRanks(const std::vector<double>& values, double& tieTerm);

// Argument `index` unless it is missing, the default-argument marker or an untyped
// NULL (which scripts pass to skip an optional argument before a later one).
ConstantPtr givenArg(const std::vector<ConstantPtr>& args, size_t index);

// A DOUBLE vector holding `values`.
VectorPtr doubleVector(const std::vector<double>& values);
// An INT vector holding `values`.
VectorPtr intVector(const std::vector<int>& values);

// A dictionary from STRING keys to values of any form, in insertion order.
class ResultDict {
 public:
  ResultDict();
  ResultDict& add(const std::string& key, const ConstantPtr& value);
  ResultDict& add(const std::string& key, double value);
  ResultDict& add(const std::string& key, const std::string& value);
  ConstantPtr result() const { return dict_; }

 private:
  DictionaryPtr dict_;
};

}  // namespace vlm::breadth
