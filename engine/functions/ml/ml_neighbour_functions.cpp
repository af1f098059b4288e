// Classifiers and regressors that keep their training data or its per-class
// statistics: gaussianNB and multinomialNB (naive Bayes, as scikit-learn's GaussianNB
// and MultinomialNB) and knn (k nearest neighbours by Minkowski distance).
#include <algorithm>
#include <cmath>

#include "engine/functions/ml/ml_support.h"
#include "engine/functions/registry.h"

namespace vlm::ml_neighbour_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

// The labelled complete rows of Y and X: the sample's y holds class indices.
struct Labelled {
  // Covers the whole input, incomplete rows included, so its row numbers match those of
  // labels.index but not those of sample.x.
  ml::Features features;
  // One class index per input row, -1 where the label is null, together with the distinct labels
  // in sorted order.
  ml::ClassLabels labels;
  // Only the complete rows. sample.y carries the class index as a double, so users cast it back
  // before indexing.
  ml::Sample sample;
};

// Trains on rows where the label and each feature are present. classLabelsOf numbers the labels,
// and completeRows then drops the incomplete rows. Labels b, null, a get the indices 1, -1, 0, so
// y becomes 1, null, 0 and the middle row falls out. On return the sample has at least one row,
// which lets the callers divide by its row count.
Labelled labelledInput(const char* function, const ConstantPtr& y, const ConstantPtr& x) {
  Labelled l{ml::featuresOf(function, x), ml::classLabelsOf(function, y), {}};
  if (l.features.rows() != l.labels.index.size())
    throwArgument(function, std::string(function) + ": Y and X must have the same number of rows.");
  std::vector<double> index(l.labels.index.size());
  // A null label has index -1; turning it into a null double is what makes completeRows drop the
  // row, so no -1 reaches the callers as a class index.
  for (size_t i = 0; i < index.size(); ++i) index[i] = l.labels.index[i] < 0 ? DOUBLE_NULL : l.labels.index[i];
  l.sample = ml::completeRows(l.features, &index);
  if (l.sample.rows.empty()) throwArgument(function, std::string(function) + ": there are no complete observations.");
  return l;
}

// The position of the largest score, the first among equals.
int argmax(const std::vector<double>& scores) {
  return static_cast<int>(std::max_element(scores.begin(), scores.end()) - scores.begin());
}

// The class model of a naive Bayes predictor: scores[c] for one row.
ConstantPtr predictBayes(const ConstantPtr& model, const ConstantPtr& x, bool gaussian) {
  ConstantPtr classes = ml::field("predict", model, "classes");
  ml::Features f = ml::predictionFeatures("predict", model, x);
  size_t k = static_cast<size_t>(classes->size()), d = f.width();
  // The two models store the prior differently: gaussianNB as a plain probability, whose log is
  // taken in the loop, and multinomialNB already as a log.
  std::vector<double> prior = ml::doublesField("predict", model, gaussian ? "priors" : "classLogPrior");
  DenseMatrix first = ml::matrixField("predict", model, gaussian ? "means" : "featureLogProb");
  // The multinomial model has no second matrix. An empty-valued one of size k by d stands in, so
  // that the shape check below serves both models.
  DenseMatrix second = gaussian ? ml::matrixField("predict", model, "variances") : DenseMatrix(k, d);
  // The loops below index by k and d without checks of their own, so each matrix must have one row
  // per class and one column per feature.
  if (prior.size() != k || first.rows() != k || first.cols() != d || second.rows() != k || second.cols() != d)
    throwArgument("predict", "predict: model is not a valid naive Bayes model.");
  // One buffer serves all rows through the reference capture, so each call overwrites the scores
  // of the row before it.
  std::vector<double> scores(k);
  return ml::predictClasses(f, classes, [&](const double* row) {
    for (size_t c = 0; c < k; ++c) {
      // Scores are log probabilities up to a term that is the same for each class, which leaves
      // the winner unchanged. Adding logs also avoids the underflow a product of many small
      // densities would bring.
      double s = gaussian ? std::log(prior[c]) : prior[c];
      for (size_t j = 0; j < d; ++j) {
        if (gaussian) {
          double diff = row[j] - first(c, j);
          // The log of the normal density. With prior 0.5, mean 0, variance 1 and a value of 1,
          // the score is -0.693 - 0.5 * (1.838 + 1), about -2.112.
          s -= 0.5 * (std::log(2 * M_PI * second(c, j)) + diff * diff / second(c, j));
        } else {
          // Each count weighs the log probability of its feature, so a feature with count 0 adds
          // nothing.
          s += row[j] * first(c, j);
        }
      }
      scores[c] = s;
    }
    return argmax(scores);
  });
}

// gaussianNB(Y, X, [varSmoothing=1e-9]): per class the prior, the feature means and the
// population variances plus varSmoothing times the largest feature variance.
ConstantPtr gaussianNBFn(Heap*, Args& a) {
  const char* fn = "gaussianNB";
  Labelled l = labelledInput(fn, a[0], a[1]);
  double smoothing = ml::positiveOr(fn, "varSmoothing", fnargs::optionalArg(a, 2), 1e-9, true);
  const DenseMatrix& x = l.sample.x;
  size_t n = x.rows(), d = x.cols(), k = l.labels.count();
  // This variance is taken over all classes together, so the smoothing follows the scale of the
  // data. A single feature with values 1 and 3 has mean 2 and variance 1, which makes epsilon 1e-9
  // by default.
  double largestVar = 0;
  for (size_t j = 0; j < d; ++j) {
    double mean = 0, var = 0;
    for (size_t i = 0; i < n; ++i) mean += x(i, j) / static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) var += (x(i, j) - mean) * (x(i, j) - mean) / static_cast<double>(n);
    largestVar = std::max(largestVar, var);
  }
  double epsilon = smoothing * largestVar;
  DenseMatrix means(k, d), vars(k, d);
  std::vector<double> counts(k, 0.0);
  // First pass: means holds per-class totals until the division below. The variance pass needs the
  // finished means, so the two passes cannot be merged as they stand.
  for (size_t i = 0; i < n; ++i) {
    size_t c = static_cast<size_t>(l.sample.y[i]);
    counts[c] += 1;
    for (size_t j = 0; j < d; ++j) means(c, j) += x(i, j);
  }
  for (size_t c = 0; c < k; ++c)
    for (size_t j = 0; j < d; ++j) means(c, j) /= counts[c];
  for (size_t i = 0; i < n; ++i) {
    size_t c = static_cast<size_t>(l.sample.y[i]);
    for (size_t j = 0; j < d; ++j) vars(c, j) += (x(i, j) - means(c, j)) * (x(i, j) - means(c, j));
  }
  for (size_t c = 0; c < k; ++c)
    for (size_t j = 0; j < d; ++j) {
      // Dividing by the count, not the count less one, gives the population variance. Epsilon is
      // added after the division, so it weighs the same for small and large classes.
      vars(c, j) = vars(c, j) / counts[c] + epsilon;
      // Prediction divides by the variance and takes its log, so 0 is refused. It can remain 0
      // when varSmoothing is 0 or when each feature is constant over the whole sample. The negated
      // test also catches NaN.
      if (!(vars(c, j) > 0))
        throwArgument(fn, "gaussianNB: a feature has no spread within a class; pass a positive varSmoothing.");
    }
  std::vector<double> priors(k);
  for (size_t c = 0; c < k; ++c) priors[c] = counts[c] / static_cast<double>(n);
  // predictBayes reads these fields by the same names, and the model name must equal the one
  // registered in predictors below.
  ResultDict model = ml::newModel("gaussianNB");
  model.add("classes", l.labels.classes).add("priors", doubleVector(priors));
  model.add("means", means.toValue()).add("variances", vars.toValue()).add("epsilon", epsilon);
  ml::addFeatureNames(model, l.features);
  return model.result();
}

// multinomialNB(Y, X, [alpha=1]): per class the log prior and the log probability of
// each feature, from the feature totals smoothed by alpha. X holds counts (>= 0).
ConstantPtr multinomialNBFn(Heap*, Args& a) {
  const char* fn = "multinomialNB";
  Labelled l = labelledInput(fn, a[0], a[1]);
  double alpha = ml::positiveOr(fn, "alpha", fnargs::optionalArg(a, 2), 1.0, true);
  const DenseMatrix& x = l.sample.x;
  size_t n = x.rows(), d = x.cols(), k = l.labels.count();
  DenseMatrix totals(k, d);
  std::vector<double> counts(k, 0.0);
  for (size_t i = 0; i < n; ++i) {
    size_t c = static_cast<size_t>(l.sample.y[i]);
    counts[c] += 1;
    for (size_t j = 0; j < d; ++j) {
      // Tested on the sample only, so a negative value in a row dropped as incomplete raises no
      // error.
      if (x(i, j) < 0) throwArgument(fn, "multinomialNB: X must not hold negative values.");
      totals(c, j) += x(i, j);
    }
  }
  DenseMatrix logProb(k, d);
  std::vector<double> logPrior(k);
  for (size_t c = 0; c < k; ++c) {
    double sum = 0;
    // The sum includes alpha once per feature, so the probabilities of a class add up to 1. Totals
    // 3 and 1 with alpha 1 give the sum 6 and the probabilities 4/6 and 2/6.
    for (size_t j = 0; j < d; ++j) sum += totals(c, j) + alpha;
    for (size_t j = 0; j < d; ++j) logProb(c, j) = std::log((totals(c, j) + alpha) / sum);
    logPrior[c] = std::log(counts[c] / static_cast<double>(n));
  }
  // With alpha 0, a total of 0 gives log(0), minus infinity, or NaN when all totals of the class
  // are 0. Both are refused here, before a model is built.
  for (double v : logProb.data())
    if (!std::isfinite(v)) throwArgument(fn, "multinomialNB: a class has a feature total of 0; pass a positive alpha.");
  ResultDict model = ml::newModel("multinomialNB");
  model.add("classes", l.labels.classes).add("classLogPrior", doubleVector(logPrior)).add("featureLogProb", logProb.toValue());
  ml::addFeatureNames(model, l.features);
  return model.result();
}

// knn(Y, X, type, nNeighbors, [power=2]): keeps the training rows; a prediction takes the
// nNeighbors nearest rows by Minkowski distance of order power (ties: earlier rows first)
// and gives their most frequent class ("classifier"; ties: the class sorted first) or
// the mean of their Y ("regressor").
ConstantPtr knnFn(Heap*, Args& a) {
  const char* fn = "knn";
  std::string type = fnargs::stringParam(fn, "type", a[2]);
  if (type != "classifier" && type != "regressor") throwArgument(fn, "knn: type must be \"classifier\" or \"regressor\".");
  bool classifier = type == "classifier";
  double power = ml::positiveOr(fn, "power", fnargs::optionalArg(a, 4), 2.0);
  if (power < 1) throwArgument(fn, "knn: power must be at least 1.");
  ResultDict model = ml::newModel("knn");
  model.add("type", type);
  ml::Features f;
  ml::Sample s;
  // Both branches leave the features in f and the complete rows in s. s.y then holds class indices
  // for a classifier and the Y values themselves for a regressor.
  if (classifier) {
    Labelled l = labelledInput(fn, a[0], a[1]);
    f = std::move(l.features);
    s = std::move(l.sample);
    model.add("classes", l.labels.classes);
  } else {
    f = ml::featuresOf(fn, a[1]);
    std::vector<double> y = allValues(fn, a[0]);
    if (y.size() != f.rows()) throwArgument(fn, "knn: Y and X must have the same number of rows.");
    s = ml::completeRows(f, &y);
    if (s.rows.empty()) throwArgument(fn, "knn: there are no complete observations.");
  }
  // Read only now because its upper limit is the number of complete rows, not the number of rows
  // passed in.
  long long k = countParam(fn, "nNeighbors", a[3], 1);
  if (static_cast<size_t>(k) > s.rows.size())
    throwArgument(fn, "knn: nNeighbors must not exceed the " + std::to_string(s.rows.size()) + " complete observations.");
  model.add("nNeighbors", static_cast<double>(k)).add("power", power);
  model.add("data", s.x.toValue()).add("labels", doubleVector(s.y));
  ml::addFeatureNames(model, f);
  return model.result();
}

// Compares each row of X with all stored training rows, so the cost of one prediction grows with
// the training size times the number of features.
ConstantPtr predictKnn(const ConstantPtr& model, const ConstantPtr& x) {
  bool classifier = ml::field("predict", model, "type")->getString() == "classifier";
  size_t k = static_cast<size_t>(ml::numberField("predict", model, "nNeighbors"));
  double power = ml::numberField("predict", model, "power");
  DenseMatrix data = ml::matrixField("predict", model, "data");
  std::vector<double> labels = ml::doublesField("predict", model, "labels");
  ConstantPtr classes = classifier ? ml::field("predict", model, "classes") : ConstantPtr();
  ml::Features f = ml::predictionFeatures("predict", model, x);
  size_t n = data.rows(), d = f.width();
  // These checks keep the partial sort and the indexing below within range. Writing !(power >= 1)
  // refuses NaN as well.
  if (labels.size() != n || data.cols() != d || k < 1 || k > n || !(power >= 1))
    throwArgument("predict", "predict: model is not a valid knn model.");
  // distances and votes are allocated once and reused for each row of X, so the calls for
  // different rows must not overlap.
  std::vector<std::pair<double, size_t>> distances(n);
  std::vector<double> votes(classifier ? static_cast<size_t>(classes->size()) : 0);
  // The k nearest rows, nearest first (equal distances: earlier rows first).
  auto nearest = [&](const double* row) {
    for (size_t i = 0; i < n; ++i) {
      double s = 0;
      for (size_t j = 0; j < d; ++j) {
        double diff = std::fabs(row[j] - data(i, j));
        // The root of the Minkowski distance is left out, since it does not change the order:
        // differences 3 and 4 with power 2 give 25 instead of 5. Powers 1 and 2 avoid the call to
        // pow.
        s += power == 2 ? diff * diff : power == 1 ? diff : std::pow(diff, power);
      }
      // Pairs compare by distance and then by row number, which is what puts earlier rows first
      // among equals. All n entries are rewritten because the sort for the previous row has
      // shuffled them.
      distances[i] = {s, i};
    }
    // Only the first k entries end up sorted; the rest stay in no particular order and are not
    // read.
    std::partial_sort(distances.begin(), distances.begin() + static_cast<long>(k), distances.end());
  };
  if (!classifier)
    return ml::predictRows(f, [&](const double* row) {
      nearest(row);
      double sum = 0;
      for (size_t i = 0; i < k; ++i) sum += labels[distances[i].second];
      return sum / static_cast<double>(k);
    });
  return ml::predictClasses(f, classes, [&](const double* row) {
    nearest(row);
    std::fill(votes.begin(), votes.end(), 0.0);
    for (size_t i = 0; i < k; ++i) {
      // The label is used as a position in votes, so an index beyond the stored classes is refused
      // before the write.
      size_t c = static_cast<size_t>(labels[distances[i].second]);
      if (c >= votes.size()) throwArgument("predict", "predict: model is not a valid knn model.");
      votes[c] += 1;
    }
    // argmax takes the first maximum and the classes are sorted, so votes 2, 2, 1 choose the class
    // sorted first.
    return argmax(votes);
  });
}

ConstantPtr predictGaussianNB(const ConstantPtr& model, const ConstantPtr& x) { return predictBayes(model, x, true); }
ConstantPtr predictMultinomialNB(const ConstantPtr& model, const ConstantPtr& x) { return predictBayes(model, x, false); }

// Each name must equal the modelName its fit function stores, since predict finds the predictor
// through that field.
const ml::PredictorRegistrar predictors[] = {
    {"gaussianNB", predictGaussianNB}, {"multinomialNB", predictMultinomialNB}, {"knn", predictKnn}};

const FunctionRegistrar registrars[] = {
    {"gaussianNB", gaussianNBFn, 2, 3, {"Y", "X", "varSmoothing"}},
    {"knn", knnFn, 4, 5, {"Y", "X", "type", "nNeighbors", "power"}},
    {"multinomialNB", multinomialNBFn, 2, 3, {"Y", "X", "alpha"}},
};

}  // namespace vlm::ml_neighbour_functions
