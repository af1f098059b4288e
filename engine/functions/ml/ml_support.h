// What the machine-learning builtins share: feature matrices read from a table, a
// matrix, a vector or a tuple of vectors; class labels of any type; model dictionaries
// and the predictors that `predict` dispatches to by model name; seeded generators.
//
// A model is a plain dictionary (STRING keys) holding `modelName` and the fitted
// parameters, so that it prints, converts to Python and marshals like any other value;
// `predict(model, X)` (or `model.predict(X)`) looks the predictor up by `modelName`.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/linalg/dense_matrix.h"

namespace vlm::ml {

// Feature columns as doubles (nulls kept as DOUBLE_NULL) with a table's column names
// (empty for other forms).
struct Features {
  std::vector<std::vector<double>> cols;
  std::vector<std::string> names;
  size_t rows() const { return cols.empty() ? 0 : cols[0].size(); }
  size_t width() const { return cols.size(); }
  bool rowComplete(size_t r) const;
};

// The features of X: a table's columns, a matrix's columns, a vector as one column or
// a tuple of vectors. Every column must be numeric and all must have one length.
Features featuresOf(const std::string& function, const ConstantPtr& x);

// The features of X for a prediction by `model`: a table's columns picked by the names
// the model was trained on (when it was trained on a table), otherwise X's columns in
// order, which must be as many as the model's.
Features predictionFeatures(const std::string& function, const ConstantPtr& model, const ConstantPtr& x);

// The complete rows (no null feature and, when `y` is given, no null label) as a
// rows x features matrix, with their positions in the input.
struct Sample {
  DenseMatrix x;
  std::vector<double> y;
  std::vector<size_t> rows;
};
Sample completeRows(const Features& f, const std::vector<double>* y = nullptr);

// The table of the columns `names` (a name or a vector of names) of the table ds.
ConstantPtr selectColumns(const std::string& function, const ConstantPtr& ds, const ConstantPtr& names);
// A supervised problem given as a table: the label column `yColName` and the table of
// the columns `xColNames`.
std::pair<ConstantPtr, ConstantPtr> tableInput(const std::string& function, const ConstantPtr& ds,
                                               const ConstantPtr& yColName, const ConstantPtr& xColNames);

// Class labels: the distinct non-null labels sorted (numbers by value, texts by bytes)
// in Y's type, and each row's class index (-1 where the label is null).
struct ClassLabels {
  ConstantPtr classes;
  std::vector<int> index;
  size_t count() const { return static_cast<size_t>(classes->size()); }
};
ClassLabels classLabelsOf(const std::string& function, const ConstantPtr& y);
// classes[index[i]] for each row, null where the index is negative.
ConstantPtr labelsAt(const ConstantPtr& classes, const std::vector<int>& index);

// ---- model dictionaries -------------------------------------------------------------
// A new model dictionary whose first entry is `modelName`.
breadth::ResultDict newModel(const std::string& modelName);
// The model's `modelName`, or "" when `model` is no model dictionary.
std::string modelNameOf(const ConstantPtr& model);
// An entry of a model, "<function>: model is not a valid <modelName> model." when it is
// missing.
ConstantPtr field(const std::string& function, const ConstantPtr& model, const std::string& key);
double numberField(const std::string& function, const ConstantPtr& model, const std::string& key);
std::vector<double> doublesField(const std::string& function, const ConstantPtr& model, const std::string& key);
DenseMatrix matrixField(const std::string& function, const ConstantPtr& model, const std::string& key);
// The feature names a model was trained on, stored under `xColNames` (empty when it
// was trained on a matrix or vector), and their count under `featureCount`.
void addFeatureNames(breadth::ResultDict& model, const Features& f);

// A STRING vector.
ConstantPtr stringVector(const std::vector<std::string>& values);

// ---- prediction ------------------------------------------------------------------------
using Predictor = ConstantPtr (*)(const ConstantPtr& model, const ConstantPtr& x);
// Registers the predictor of models named `modelName` at static-initialisation time.
struct PredictorRegistrar {
  PredictorRegistrar(const char* modelName, Predictor predictor);
};
// The predictor of `modelName`, or nullptr.
Predictor findPredictor(const std::string& modelName);

// Runs rowFn(features of row r, r) for every complete row of `f`, giving a value per
// row as a DOUBLE vector (null where a feature is null).
template <class RowFn>
ConstantPtr predictRows(const Features& f, RowFn rowFn) {
  std::vector<double> out(f.rows(), DOUBLE_NULL), row(f.width());
  for (size_t r = 0; r < f.rows(); ++r) {
    if (!f.rowComplete(r)) continue;
    for (size_t c = 0; c < f.width(); ++c) row[c] = f.cols[c][r];
    out[r] = rowFn(row.data());
  }
  return breadth::doubleVector(out);
}
// The same for class indices (-1 where a feature is null), read as labels of `classes`.
template <class RowFn>
ConstantPtr predictClasses(const Features& f, const ConstantPtr& classes, RowFn rowFn) {
  std::vector<int> out(f.rows(), -1);
  std::vector<double> row(f.width());
  for (size_t r = 0; r < f.rows(); ++r) {
    if (!f.rowComplete(r)) continue;
    for (size_t c = 0; c < f.width(); ++c) row[c] = f.cols[c][r];
    out[r] = rowFn(row.data());
  }
  return labelsAt(classes, out);
}

// The linear predictor of one row: coefficients with the intercept first when there is one.
inline double linearPredictor(const std::vector<double>& beta, bool intercept, const double* row) {
  double e = intercept ? beta[0] : 0;
  for (size_t c = intercept ? 1 : 0; c < beta.size(); ++c) e += beta[c] * row[c - (intercept ? 1 : 0)];
  return e;
}

// ---- parameters ---------------------------------------------------------------------------
// A generator seeded with `seed` when it is given, else from the engine's random
// source (so that setRandomSeed makes the result reproducible).
std::mt19937_64 generatorFor(const std::string& function, const ConstantPtr& seed);
// An optional integer parameter in [minimum, maximum].
long long boundedCount(const std::string& function, const std::string& param, const ConstantPtr& value,
                       long long fallback, long long minimum, long long maximum);
// An optional positive number (or >= 0 with allowZero).
double positiveOr(const std::string& function, const std::string& param, const ConstantPtr& value, double fallback,
                  bool allowZero = false);
bool boolOr(const std::string& function, const std::string& param, const ConstantPtr& value, bool fallback);

}  // namespace vlm::ml
