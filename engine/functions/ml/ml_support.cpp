/*
 * Turns the arguments of the model builtins into dense samples and class indices, and builds and
 * reads the dictionaries that represent fitted models. For training, featuresOf and classLabelsOf
 * convert X and Y, completeRows packs the rows without nulls, and newModel and addFeatureNames
 * start and complete the dictionary. For prediction, findPredictor picks the function by model
 * name, the field readers check what the dictionary holds, and predictionFeatures lines X up with
 * the training features. The predictor registry is shared by all callers and guarded by a mutex.
 * Bad input is reported through throwArgument under the name of the calling builtin.
 */
#include "engine/functions/ml/ml_support.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <numeric>

#include "engine/functions/support/random_source.h"
#include "engine/functions/statistics/regression_support.h"
#include "engine/tables/table.h"
#include "engine/values/containers.h"

namespace vlm::ml {

using fnargs::throwArgument;

bool Features::rowComplete(size_t r) const {
  for (const auto& c : cols)
    if (isNullValue(c[r])) return false;
  return true;
}

// Gives the features as columns of doubles, at least one and all of equal length, so later code
// may take the row count from any of them.
Features featuresOf(const std::string& function, const ConstantPtr& x) {
  if (!x || !(x->isTable() || x->isArray()))
    throwArgument(function, function + ": X must be a table, a matrix, a vector or a tuple of vectors.");
  Features f;
  f.cols = regression_functions::regressorColumns(function.c_str(), x);
  if (f.cols.empty()) throwArgument(function, function + ": X must hold at least one feature.");
  for (const auto& c : f.cols)
    if (c.size() != f.cols[0].size()) throwArgument(function, function + ": every feature of X must have the same length.");
  // Only a table supplies names. For other input names stays empty, which later makes
  // predictionFeatures match features by position.
  if (x->isTable()) {
    auto* t = static_cast<Table*>(x.get());
    for (INDEX c = 0; c < x->columns(); ++c) f.names.push_back(t->getColumnName(c));
  }
  return f;
}

// Matches X to the training features by name when X is a table and the model has stored names, and
// otherwise by position, where only the number of features can be checked.
Features predictionFeatures(const std::string& function, const ConstantPtr& model, const ConstantPtr& x) {
  // The name test keeps the lookup away from values that are not model dictionaries; numberField
  // on the next line then raises the error for them.
  ConstantPtr names = modelNameOf(model).empty() ? ConstantPtr() : model->get(Util::createString("xColNames"));
  size_t expected = static_cast<size_t>(numberField(function, model, "featureCount"));
  if (x && x->isTable() && names && !names->isNull() && names->size() > 0) {
    auto* t = static_cast<Table*>(x.get());
    std::vector<std::string> picked;
    std::vector<ConstantPtr> cols;
    // Columns are picked in training order, and extra ones are ignored. A model trained on a, b
    // accepts a table with columns b, c, a and sees a, b.
    for (INDEX i = 0; i < names->size(); ++i) {
      std::string name = names->getString(i);
      if (t->getColumnIndex(name) < 0) throwArgument(function, function + ": X has no column " + name + " the model was trained on.");
      picked.push_back(name);
      cols.push_back(t->getColumn(name));
    }
    return featuresOf(function, Util::createTable(picked, cols));
  }
  Features f = featuresOf(function, x);
  if (f.width() != expected)
    throwArgument(function, function + ": X has " + std::to_string(f.width()) + " features but the model was trained on " +
                                std::to_string(expected) + ".");
  return f;
}

// Keeps the rows whose features, and y if given, hold no null. A null y pointer means there is no
// target, and s.y stays empty; otherwise y needs a value for each row of f. s.rows maps back to
// the input: with a null in row 1 of four rows it is 0, 2, 3, and sample row 1 comes from input
// row 2. If nothing is complete the sample is empty, and the caller decides whether that is an
// error.
Sample completeRows(const Features& f, const std::vector<double>* y) {
  Sample s;
  for (size_t r = 0; r < f.rows(); ++r)
    if (f.rowComplete(r) && (!y || !isNullValue((*y)[r]))) s.rows.push_back(r);
  s.x = DenseMatrix(s.rows.size(), f.width());
  for (size_t i = 0; i < s.rows.size(); ++i) {
    for (size_t c = 0; c < f.width(); ++c) s.x(i, c) = f.cols[c][s.rows[i]];
    if (y) s.y.push_back((*y)[s.rows[i]]);
  }
  return s;
}

// The result has the columns in the order of names, not in the order of the table, so the caller's
// list fixes the feature order.
ConstantPtr selectColumns(const std::string& function, const ConstantPtr& ds, const ConstantPtr& names) {
  if (!ds || !ds->isTable()) throwArgument(function, function + ": ds must be a table.");
  if (!names || !(names->isScalar() || names->isVector()) || (names->getType() != DT_STRING && names->getType() != DT_SYMBOL) ||
      names->size() == 0)
    throwArgument(function, function + ": xColNames must be a column name or a vector of column names.");
  auto* t = static_cast<Table*>(ds.get());
  std::vector<std::string> picked;
  std::vector<ConstantPtr> cols;
  for (INDEX i = 0; i < names->size(); ++i) {
    picked.push_back(names->getString(i));
    if (t->getColumnIndex(picked.back()) < 0) throwArgument(function, function + ": the table has no column " + picked.back() + ".");
    cols.push_back(t->getColumn(picked.back()));
  }
  return Util::createTable(picked, cols);
}

// selectColumns must run first: it checks that ds is a table, which the cast below relies on.
std::pair<ConstantPtr, ConstantPtr> tableInput(const std::string& function, const ConstantPtr& ds,
                                               const ConstantPtr& yColName, const ConstantPtr& xColNames) {
  ConstantPtr x = selectColumns(function, ds, xColNames);
  std::string y = fnargs::stringParam(function, "yColName", yColName);
  auto* t = static_cast<Table*>(ds.get());
  if (t->getColumnIndex(y) < 0) throwArgument(function, function + ": the table has no column " + y + ".");
  return {t->getColumn(y), x};
}

// Numbers the distinct labels by sorted order, numbers by value and other types by their text.
// Labels 5, 3, 5 first occur at positions 0 (for 5) and 1 (for 3); sorted, firsts is 1, 0, so
// classes is 3, 5 and index is 1, 0, 1.
ClassLabels classLabelsOf(const std::string& function, const ConstantPtr& y) {
  if (!y || !y->isVector() || y->getType() == DT_ANY)
    throwArgument(function, function + ": the labels Y must be a vector.");
  ClassLabels out;
  size_t n = static_cast<size_t>(y->size());
  // Null labels are skipped by both loops and keep this -1, which marks the row as having no
  // class.
  out.index.assign(n, -1);
  bool numeric = fnargs::isNumericType(y->getType());
  std::vector<double> values = numeric ? breadth::allValues(function, y) : std::vector<double>();
  // The first position of each distinct label, then sorted by label.
  std::map<std::string, size_t> firstOfText;
  // Only one of the two maps gets filled, depending on numeric. emplace leaves an existing entry
  // alone, so the first position of a label is the one kept.
  std::map<double, size_t> firstOfNumber;
  std::vector<INDEX> firsts;
  for (size_t i = 0; i < n; ++i) {
    if (y->isNull(static_cast<INDEX>(i))) continue;
    if (numeric) firstOfNumber.emplace(values[i], i);
    else firstOfText.emplace(y->getString(static_cast<INDEX>(i)), i);
  }
  std::map<double, int> numberClass;
  std::map<std::string, int> textClass;
  // The map is walked in sorted order, and the size of firsts before the push is the class number.
  // The assignment must therefore come before the push_back.
  for (const auto& [v, i] : firstOfNumber) numberClass[v] = static_cast<int>(firsts.size()), firsts.push_back(static_cast<INDEX>(i));
  for (const auto& [v, i] : firstOfText) textClass[v] = static_cast<int>(firsts.size()), firsts.push_back(static_cast<INDEX>(i));
  for (size_t i = 0; i < n; ++i) {
    if (y->isNull(static_cast<INDEX>(i))) continue;
    out.index[i] = numeric ? numberClass[values[i]] : textClass[y->getString(static_cast<INDEX>(i))];
  }
  // The classes are taken from y itself by position rather than rebuilt from the doubles or texts
  // used as map keys.
  out.classes = static_cast<Vector*>(y.get())->getByIndices(firsts.data(), static_cast<INDEX>(firsts.size()));
  return out;
}

// Turns class indices back into labels, the reverse of classLabelsOf: with classes 3, 5 the
// indices 1, 0 give 5, 3.
ConstantPtr labelsAt(const ConstantPtr& classes, const std::vector<int>& index) {
  std::vector<INDEX> positions(index.begin(), index.end());
  return static_cast<Vector*>(classes.get())->getByIndices(positions.data(), static_cast<INDEX>(positions.size()));
}

// ---- model dictionaries -------------------------------------------------------------
breadth::ResultDict newModel(const std::string& modelName) {
  breadth::ResultDict d;
  // This entry marks a dictionary as a model: modelNameOf looks for it, and field refuses a
  // dictionary without it.
  d.add("modelName", modelName);
  return d;
}

// Returns an empty text, not an error, for anything that is not a model dictionary, so callers can
// word their own message.
std::string modelNameOf(const ConstantPtr& model) {
  if (!model || !model->isDictionary()) return "";
  auto* d = static_cast<Dictionary*>(model.get());
  if (d->getKeyType() != DT_STRING && d->getKeyType() != DT_SYMBOL) return "";
  // The lookup key is made in the dictionary's own key type, so models keyed by strings and by
  // symbols both work.
  ConstantPtr key = d->getKeyType() == DT_SYMBOL ? Util::createSymbol("modelName") : Util::createString("modelName");
  ConstantPtr name = d->getMember(key);
  if (!name || !name->isScalar() || name->isNull() || (name->getType() != DT_STRING && name->getType() != DT_SYMBOL)) return "";
  return name->getString();
}

// Checks the model before the cast to Dictionary. A missing or void entry becomes an error naming
// the key, so callers may use the result without a null test.
ConstantPtr field(const std::string& function, const ConstantPtr& model, const std::string& key) {
  std::string name = modelNameOf(model);
  if (name.empty()) throwArgument(function, function + ": model must be a model dictionary (with a modelName).");
  auto* d = static_cast<Dictionary*>(model.get());
  ConstantPtr value = d->getMember(d->getKeyType() == DT_SYMBOL ? Util::createSymbol(key) : Util::createString(key));
  if (!value || value->getType() == DT_VOID) throwArgument(function, function + ": model is not a valid " + name + " model (no " + key + ").");
  return value;
}

// A dictionary can be put together by hand, so the value must prove to be a non-null numeric
// scalar before it is read.
double numberField(const std::string& function, const ConstantPtr& model, const std::string& key) {
  ConstantPtr v = field(function, model, key);
  if (!v->isScalar() || !fnargs::isNumericType(v->getType()) || v->isNull())
    throwArgument(function, function + ": model is not a valid " + modelNameOf(model) + " model (" + key + ").");
  return v->getDouble();
}

std::vector<double> doublesField(const std::string& function, const ConstantPtr& model, const std::string& key) {
  ConstantPtr v = field(function, model, key);
  if (!v->isArray() || !fnargs::isNumericType(v->getType()))
    throwArgument(function, function + ": model is not a valid " + modelNameOf(model) + " model (" + key + ").");
  return breadth::allValues(function, v);
}

// Checks only that the value is a numeric matrix. Its shape is left to the predictor, which knows
// the number of classes and features.
DenseMatrix matrixField(const std::string& function, const ConstantPtr& model, const std::string& key) {
  ConstantPtr v = field(function, model, key);
  if (!v->isMatrix() || !fnargs::isNumericType(v->getType()))
    throwArgument(function, function + ": model is not a valid " + modelNameOf(model) + " model (" + key + ").");
  return DenseMatrix::fromValue(function, v);
}

// Stores the two fields predictionFeatures reads. With features from a matrix or vectors xColNames
// is empty, and featureCount alone describes the training input.
void addFeatureNames(breadth::ResultDict& model, const Features& f) {
  model.add("xColNames", stringVector(f.names));
  model.add("featureCount", static_cast<double>(f.width()));
}

// The vector starts with size 0 and room for all values, because appendString adds behind the
// current size.
ConstantPtr stringVector(const std::vector<std::string>& values) {
  VectorPtr out = Util::createVector(DT_STRING, 0, static_cast<INDEX>(values.size()));
  if (!values.empty()) out->appendString(values.data(), static_cast<int>(values.size()));
  return out;
}

// ---- prediction ------------------------------------------------------------------------
namespace ml_support_detail {
// The mutex guards byName, so both registering and looking up take it.
struct Predictors {
  std::mutex mutex;
  std::map<std::string, Predictor> byName;
};
// The static is built on the first call. Registrars are global objects in other files and may run
// before the globals of this one, so a plain global map might not exist yet.
Predictors& predictors() {
  static Predictors p;
  return p;
}
}  // namespace ml_support_detail

// Registering a name a second time replaces the earlier predictor without an error.
PredictorRegistrar::PredictorRegistrar(const char* modelName, Predictor predictor) {
  auto& p = ml_support_detail::predictors();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.byName[modelName] = predictor;
}

// Gives an empty predictor for an unknown name, which callers must test before calling it. The
// result is returned by value, so the lock is not held while a prediction runs.
Predictor findPredictor(const std::string& modelName) {
  auto& p = ml_support_detail::predictors();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto it = p.byName.find(modelName);
  return it == p.byName.end() ? nullptr : it->second;
}

// ---- parameters ---------------------------------------------------------------------------
std::mt19937_64 generatorFor(const std::string& function, const ConstantPtr& seed) {
  // The same seed gives the same sequence of draws. A negative seed wraps around to a large
  // unsigned number and is accepted.
  if (seed && seed->getType() != DT_VOID) return std::mt19937_64(static_cast<std::uint64_t>(fnargs::integerParam(function, "randomSeed", seed)));
  // Without a seed, one number drawn from the shared source seeds a separate generator, so later
  // draws leave the shared source alone.
  std::uint64_t drawn = RandomSource::instance().use([](std::mt19937_64& g) { return g(); });
  return std::mt19937_64(drawn);
}

long long boundedCount(const std::string& function, const std::string& param, const ConstantPtr& value,
                       long long fallback, long long minimum, long long maximum) {
  // The fallback is returned without the range check, so the caller must pass one that suits it.
  // Both limits are inclusive.
  if (!value || value->getType() == DT_VOID) return fallback;
  long long v = fnargs::integerParam(function, param, value);
  if (v < minimum || v > maximum)
    throwArgument(function, function + ": " + param + " must be an integer from " + std::to_string(minimum) + " to " +
                                std::to_string(maximum) + ".");
  return v;
}

double positiveOr(const std::string& function, const std::string& param, const ConstantPtr& value, double fallback,
                  bool allowZero) {
  if (!value || value->getType() == DT_VOID) return fallback;
  double v = fnargs::doubleParam(function, param, value);
  // isfinite refuses NaN and infinity, and nulls have a test of their own. Zero passes only with
  // allowZero, as for alpha in multinomialNB.
  if (!std::isfinite(v) || isNullValue(v) || (allowZero ? v < 0 : v <= 0))
    throwArgument(function, function + ": " + param + (allowZero ? " must be non-negative." : " must be positive."));
  return v;
}

bool boolOr(const std::string& function, const std::string& param, const ConstantPtr& value, bool fallback) {
  // An argument left out and one passed as void both give the fallback.
  if (!value || value->getType() == DT_VOID) return fallback;
  return fnargs::boolParam(function, param, value);
}

}  // namespace vlm::ml
