// Unsupervised models: kmeans (Lloyd's iterations from k-means++ seeds), gmm (a
// Gaussian mixture with full covariances fitted by expectation maximization from a
// k-means start) and pca (principal components by the singular value decomposition).
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/functions/ml/ml_support.h"
#include "engine/functions/registry.h"

namespace vlm::ml_cluster_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

// Groups or reduces the rows of a numeric matrix and turns what was learned into a model
// dictionary that a matching predict function reads back. The fits first drop incomplete rows.
// Both k-means and the mixture go through clusterInput, a set of starting centres and lloyd; the
// mixture then turns the labels into responsibilities and alternates expect and maximize on them.
// Labels are spread back over the input rows, with nulls where a row was incomplete. The predict
// functions depend on the field names and shapes the fits store, so both sides must change
// together.
double squaredDistance(const DenseMatrix& a, size_t row, const DenseMatrix& b, size_t other) {
  double s = 0;
  for (size_t j = 0; j < a.cols(); ++j) {
    double diff = a(row, j) - b(other, j);
    s += diff * diff;
  }
  return s;
}

// Takes the row as a plain array of b.cols() consecutive values, so the same code serves a column
// of a transposed sample while fitting and the row that predict hands to its callback.
double squaredDistance(const double* row, const DenseMatrix& b, size_t other) {
  double s = 0;
  for (size_t j = 0; j < b.cols(); ++j) {
    double diff = row[j] - b(other, j);
    s += diff * diff;
  }
  return s;
}

// The nearest centre of a row (the first among equals).
size_t nearestCentre(const double* row, const DenseMatrix& centres, double& distance) {
  size_t best = 0;
  distance = std::numeric_limits<double>::infinity();
  for (size_t c = 0; c < centres.rows(); ++c) {
    double d = squaredDistance(row, centres, c);
    // The strict comparison lets the lower index win a tie. Prediction uses the same function, so
    // a training row on a boundary is treated there as it was in the fit.
    if (d < distance) distance = d, best = c;
  }
  return best;
}

// k-means++: the first centre uniformly, each next one with probability proportional
// to the squared distance to the nearest centre chosen so far.
DenseMatrix plusPlusSeeds(const DenseMatrix& x, size_t k, std::mt19937_64& gen) {
  // Needs at least one row, because n - 1 is unsigned and would wrap at 0; clusterInput refuses an
  // empty sample before this is reached.
  size_t n = x.rows(), d = x.cols();
  DenseMatrix centres(k, d);
  std::uniform_int_distribution<size_t> pick(0, n - 1);
  size_t first = pick(gen);
  for (size_t j = 0; j < d; ++j) centres(0, j) = x(first, j);
  std::vector<double> nearest(n);
  for (size_t i = 0; i < n; ++i) nearest[i] = squaredDistance(x, i, centres, 0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (size_t c = 1; c < k; ++c) {
    double total = 0;
    for (double v : nearest) total += v;
    // This draw happens on each pass, even when the weighted choice below replaces it, so moving
    // it into a branch would change what a given seed produces.
    size_t chosen = pick(gen);  // every row coincides with a centre: any row will do
    if (total > 0) {
      // Walks the running sum until it passes a uniform point of the total. With nearest = {0, 1,
      // 3} the total is 4; a target of 2.5 passes 0 and 1 and stops at row 2, which is therefore
      // chosen three times in four.
      double target = unit(gen) * total, run = 0;
      // Falls back to the last row in case rounding keeps the running sum from passing the target.
      chosen = n - 1;
      for (size_t i = 0; i < n; ++i) {
        run += nearest[i];
        if (run > target && nearest[i] > 0) {
          chosen = i;
          break;
        }
      }
    }
    for (size_t j = 0; j < d; ++j) centres(c, j) = x(chosen, j);
    // One comparison with the newest centre is enough, since nearest already holds the minimum
    // over the earlier ones.
    for (size_t i = 0; i < n; ++i) nearest[i] = std::min(nearest[i], squaredDistance(x, i, centres, c));
  }
  return centres;
}

// k distinct rows chosen uniformly.
DenseMatrix randomSeeds(const DenseMatrix& x, size_t k, std::mt19937_64& gen) {
  std::vector<size_t> order(x.rows());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  DenseMatrix centres(k, x.cols());
  for (size_t c = 0; c < k; ++c) {
    // A partial Fisher-Yates shuffle: position c is filled from the positions not yet used, so no
    // row is taken twice. It needs k <= rows, or the range of the draw would be empty.
    std::uniform_int_distribution<size_t> pick(c, order.size() - 1);
    std::swap(order[c], order[pick(gen)]);
    for (size_t j = 0; j < x.cols(); ++j) centres(c, j) = x(order[c], j);
  }
  return centres;
}

// What lloyd returns: labels and inertia belong to the final centres, and labels has one entry per
// sample row, not per input row.
struct KMeansFit {
  DenseMatrix centres;
  std::vector<int> labels;
  double inertia = 0;
  long long iterations = 0;
};

// Lloyd's iterations until no centre moves more than `tolerance` (squared, summed over
// the centres) or maxIter; an emptied cluster takes the row farthest from its centre.
KMeansFit lloyd(const DenseMatrix& x, DenseMatrix centres, long long maxIter, double tolerance) {
  size_t n = x.rows(), d = x.cols(), k = centres.rows();
  KMeansFit fit;
  fit.labels.assign(n, 0);
  std::vector<double> distance(n);
  const DenseMatrix byRow = x.transposed();  // column i holds row i's features
  // Relabels the rows against the current centres, which it sees by reference, and leaves in
  // distance the values that the repair of empty clusters reads afterwards.
  auto assign = [&]() {
    fit.inertia = 0;
    for (size_t i = 0; i < n; ++i) {
      fit.labels[i] = static_cast<int>(nearestCentre(byRow.column(i), centres, distance[i]));
      fit.inertia += distance[i];
    }
  };
  for (fit.iterations = 1; fit.iterations <= maxIter; ++fit.iterations) {
    assign();
    // The sums below build on a zeroed matrix; the division by the count turns them into means
    // once the whole sample has been added.
    DenseMatrix next(k, d);
    std::vector<double> counts(k, 0.0);
    for (size_t i = 0; i < n; ++i) {
      counts[static_cast<size_t>(fit.labels[i])] += 1;
      for (size_t j = 0; j < d; ++j) next(static_cast<size_t>(fit.labels[i]), j) += x(i, j);
    }
    for (size_t c = 0; c < k; ++c) {
      if (counts[c] == 0) {
        // The farthest row still counts in the mean of its old cluster during this pass and can
        // change cluster at the next assign.
        size_t far = static_cast<size_t>(std::max_element(distance.begin(), distance.end()) - distance.begin());
        for (size_t j = 0; j < d; ++j) next(c, j) = x(far, j);
        // Clearing the distance makes a second empty cluster in the same pass pick another row, as
        // long as some distance is still above zero.
        distance[far] = 0;
      } else {
        for (size_t j = 0; j < d; ++j) next(c, j) /= counts[c];
      }
    }
    double shift = 0;
    for (size_t c = 0; c < k; ++c) shift += squaredDistance(next, c, centres, c);
    centres = next;
    if (shift <= tolerance) break;
  }
  // When the loop runs out without a break its counter stands at maxIter + 1, so it is cut back to
  // the passes really made.
  fit.iterations = std::min(fit.iterations, maxIter);
  // The centres moved after the last labelling, so labels and inertia are computed again to agree
  // with the centres returned.
  assign();
  fit.centres = centres;
  return fit;
}

// The mean of the features' population variances: tolerances scale with it.
double meanVariance(const DenseMatrix& x) {
  size_t n = x.rows(), d = x.cols();
  double total = 0;
  for (size_t j = 0; j < d; ++j) {
    double mean = 0, var = 0;
    // Dividing inside the sum keeps large values from overflowing an intermediate total.
    for (size_t i = 0; i < n; ++i) mean += x(i, j) / static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) var += (x(i, j) - mean) * (x(i, j) - mean) / static_cast<double>(n);
    total += var;
  }
  return total / static_cast<double>(d);
}

// The features of X, their complete rows and the cluster count k (1 .. rows).
struct ClusterInput {
  ml::Features features;
  // Sample row i is input row sample.rows[i]; labelsPerRow uses this to find the way back.
  ml::Sample sample;
  size_t k = 0;
};

ClusterInput clusterInput(const char* function, const ConstantPtr& x, const ConstantPtr& kArg) {
  ClusterInput in;
  in.features = ml::featuresOf(function, x);
  in.sample = ml::completeRows(in.features);
  // Checked before k, because the seeding draws from 0 to rows - 1 and the means divide by the row
  // count.
  if (in.sample.rows.empty()) throwArgument(function, std::string(function) + ": X has no complete rows.");
  long long k = countParam(function, "k", kArg, 1);
  if (static_cast<size_t>(k) > in.sample.rows.size())
    throwArgument(function, std::string(function) + ": k must not exceed the " + std::to_string(in.sample.rows.size()) +
                                " complete rows of X.");
  in.k = static_cast<size_t>(k);
  return in;
}

// A label per input row: the sample's labels at its rows, null elsewhere.
ConstantPtr labelsPerRow(size_t rows, const ml::Sample& s, const std::vector<int>& labels) {
  // With 4 input rows, s.rows = {0, 2, 3} and labels {1, 0, 1}, the result is {1, null, 0, 1}.
  std::vector<int> out(rows, INT_NULL);
  for (size_t i = 0; i < s.rows.size(); ++i) out[s.rows[i]] = labels[i];
  return intVector(out);
}

// The class labels handed to predictClasses: entry c is c itself, so the index a callback returns
// is also the label reported.
ConstantPtr clusterIds(size_t k) {
  std::vector<int> ids(k);
  for (size_t c = 0; c < k; ++c) ids[c] = static_cast<int>(c);
  return intVector(ids);
}

// kmeans(X, k, [maxIter=300], [randomSeed], [init="k-means++"], [tolerance=1e-4]): init
// is "k-means++", "random" or a k x features matrix of starting centres; iterations
// stop when the centres move less than tolerance times the mean feature variance.
ConstantPtr kmeansFn(Heap*, Args& a) {
  const char* fn = "kmeans";
  ClusterInput in = clusterInput(fn, a[0], a[1]);
  const ml::Features& f = in.features;
  const ml::Sample& s = in.sample;
  size_t k = in.k;
  long long maxIter = ml::boundedCount(fn, "maxIter", fnargs::optionalArg(a, 2), 300, 1, 1000000);
  // The generator is made even when init is a matrix and no random number is needed, so a seed
  // argument is still processed.
  std::mt19937_64 gen = ml::generatorFor(fn, fnargs::optionalArg(a, 3));
  ConstantPtr init = fnargs::optionalArg(a, 4);
  double tolerance = ml::positiveOr(fn, "tolerance", fnargs::optionalArg(a, 5), 1e-4, true);
  DenseMatrix centres;
  if (init && init->isMatrix()) {
    centres = DenseMatrix::fromValue(fn, init);
    // A wrong shape has to stop here, because lloyd takes k from the rows of the centres and
    // indexes them by the columns of the sample.
    if (centres.rows() != k || centres.cols() != f.width())
      throwArgument(fn, "kmeans: init must be a k x features matrix of starting centres.");
  } else {
    std::string method = init ? fnargs::stringParam(fn, "init", init) : "k-means++";
    if (method == "k-means++") centres = plusPlusSeeds(s.x, k, gen);
    else if (method == "random") centres = randomSeeds(s.x, k, gen);
    else throwArgument(fn, "kmeans: init must be \"k-means++\", \"random\" or a matrix of centres.");
  }
  // lloyd compares squared movement with this product, so the stopping rule follows the scale of
  // the data: with tolerance 1e-4 and a mean variance of 4 the limit is 4e-4.
  KMeansFit fit = lloyd(s.x, centres, maxIter, tolerance * meanVariance(s.x));
  ResultDict model = ml::newModel("kmeans");
  model.add("centers", fit.centres.toValue()).add("labels", labelsPerRow(f.rows(), s, fit.labels));
  model.add("inertia", fit.inertia).add("iterations", static_cast<double>(fit.iterations));
  ml::addFeatureNames(model, f);
  return model.result();
}

// Assigns new rows to the stored centres by the same nearestCentre as the fit. Both the width and
// the presence of at least one centre are checked first, since the callback indexes the row by the
// centres' columns.
ConstantPtr predictKmeans(const ConstantPtr& model, const ConstantPtr& x) {
  DenseMatrix centres = ml::matrixField("predict", model, "centers");
  ml::Features f = ml::predictionFeatures("predict", model, x);
  if (centres.cols() != f.width() || centres.rows() == 0) throwArgument("predict", "predict: model is not a valid kmeans model.");
  return ml::predictClasses(f, clusterIds(centres.rows()), [&](const double* row) {
    double distance;
    return static_cast<int>(nearestCentre(row, centres, distance));
  });
}

// ---- Gaussian mixtures ------------------------------------------------------------------------
struct Mixture {
  // The logarithm of these is taken, so they must be positive; maximize ensures that with a tiny
  // addition and predictGmm checks it.
  std::vector<double> weights;
  DenseMatrix means;
  // Parallel to covariances, one per component. Densities are computed from the factors alone,
  // while the model stores the covariances.
  std::vector<DenseMatrix> lowers;  // Cholesky factors of the covariances
  std::vector<DenseMatrix> covariances;
};

// log N(row; mean_c, L_c L_c') for each component c plus log weight_c.
void weightedLogDensities(const Mixture& m, const double* row, std::vector<double>& out, std::vector<double>& scratch) {
  size_t k = m.weights.size(), d = m.means.cols();
  // scratch is a buffer the caller keeps between rows to save allocations; out must already have
  // one slot per component.
  scratch.resize(d);
  for (size_t c = 0; c < k; ++c) {
    const DenseMatrix& l = m.lowers[c];
    double logDet = 0, quad = 0;
    for (size_t i = 0; i < d; ++i) {
      double v = row[i] - m.means(c, i);
      // Forward substitution: scratch becomes the solution z of L z = row - mean, and z'z is the
      // squared Mahalanobis distance, so no covariance has to be inverted.
      for (size_t j = 0; j < i; ++j) v -= l(i, j) * scratch[j];
      scratch[i] = v / l(i, i);
      quad += scratch[i] * scratch[i];
      logDet += std::log(l(i, i));
    }
    // logDet sums the logs of the factor's diagonal, which is already half the log determinant, so
    // it is subtracted without the 0.5. For one feature with variance 4 and a row 4 above the
    // mean, L = 2, z = 2, quad = 4, and the log density is -0.5 * (1.838 + 4) - 0.693 = -3.612.
    out[c] = std::log(m.weights[c]) - 0.5 * (static_cast<double>(d) * std::log(2 * M_PI) + quad) - logDet;
  }
}

// Factors out the largest term so that the exponentials don't underflow together: for {-1000,
// -1000} it computes -1000 + log(2), where a direct sum of exponentials would give log(0). The
// vector must not be empty.
double logSumExp(const std::vector<double>& v) {
  double top = *std::max_element(v.begin(), v.end());
  if (!std::isfinite(top)) return top;
  double s = 0;
  for (double x : v) s += std::exp(x - top);
  return top + std::log(s);
}

// The mixture that responsibilities resp (rows x k) give, covariances regularized by
// regCovar on the diagonal.
Mixture maximize(const char* function, const DenseMatrix& x, const DenseMatrix& resp, double regCovar) {
  size_t n = x.rows(), d = x.cols(), k = resp.cols();
  Mixture m;
  m.weights.assign(k, 0.0);
  m.means = DenseMatrix(k, d);
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < k; ++c) {
      // At this stage weights and means hold plain sums; the loop over components below normalizes
      // them.
      m.weights[c] += resp(i, c);
      for (size_t j = 0; j < d; ++j) m.means(c, j) += resp(i, c) * x(i, j);
    }
  for (size_t c = 0; c < k; ++c) {
    // The small addition keeps the division and the later logarithm finite for a component that no
    // row supports.
    double nk = m.weights[c] + 10 * std::numeric_limits<double>::epsilon();
    for (size_t j = 0; j < d; ++j) m.means(c, j) /= nk;
    DenseMatrix cov(d, d);
    for (size_t i = 0; i < n; ++i)
      for (size_t p = 0; p < d; ++p) {
        double dp = resp(i, c) * (x(i, p) - m.means(c, p));
        // Fills the lower triangle only; the other half is mirrored when the sums are divided.
        for (size_t q = 0; q <= p; ++q) cov(p, q) += dp * (x(i, q) - m.means(c, q));
      }
    for (size_t p = 0; p < d; ++p) {
      for (size_t q = 0; q <= p; ++q) cov(p, q) = cov(q, p) = cov(p, q) / nk;
      // Added after the division, so regCovar is an absolute variance that doesn't depend on the
      // component's weight.
      cov(p, p) += regCovar;
    }
    DenseMatrix lower;
    if (!cov.choleskyLower(lower))
      throwArgument(function, std::string(function) + ": a component's covariance is singular; increase regCovar or lower k.");
    m.covariances.push_back(cov);
    m.lowers.push_back(lower);
    // The sum is replaced by the share of the rows only here, after nk has been used for the mean
    // and the covariance.
    m.weights[c] = nk / static_cast<double>(n);
  }
  return m;
}

// The responsibilities of the mixture for each row and the mean log-likelihood.
double expect(const Mixture& m, const DenseMatrix& x, DenseMatrix& resp) {
  size_t n = x.rows(), k = m.weights.size();
  std::vector<double> logp(k), scratch;
  double total = 0;
  const DenseMatrix byRow = x.transposed();  // column i holds row i's features
  for (size_t i = 0; i < n; ++i) {
    weightedLogDensities(m, byRow.column(i), logp, scratch);
    // The log density of the row under the whole mixture. Subtracting it in log space makes the
    // row's responsibilities sum to 1, up to rounding.
    double norm = logSumExp(logp);
    total += norm;
    for (size_t c = 0; c < k; ++c) resp(i, c) = std::exp(logp[c] - norm);
  }
  return total / static_cast<double>(n);
}

// gmm(X, k, [maxIter=100], [tolerance=1e-3], [randomSeed], [regCovar=1e-6]): starts from
// the clusters of one k-means++ run and stops when the mean log-likelihood gains less
// than tolerance.
ConstantPtr gmmFn(Heap*, Args& a) {
  const char* fn = "gmm";
  ClusterInput in = clusterInput(fn, a[0], a[1]);
  const ml::Features& f = in.features;
  const ml::Sample& s = in.sample;
  size_t k = in.k;
  long long maxIter = ml::boundedCount(fn, "maxIter", fnargs::optionalArg(a, 2), 100, 1, 1000000);
  double tolerance = ml::positiveOr(fn, "tolerance", fnargs::optionalArg(a, 3), 1e-3, true);
  std::mt19937_64 gen = ml::generatorFor(fn, fnargs::optionalArg(a, 4));
  double regCovar = ml::positiveOr(fn, "regCovar", fnargs::optionalArg(a, 5), 1e-6, true);
  const DenseMatrix& x = s.x;
  size_t n = x.rows();
  // The starting run has its own fixed limit and tolerance; maxIter and tolerance of the call
  // govern the mixture iterations alone.
  KMeansFit start = lloyd(x, plusPlusSeeds(x, k, gen), 300, 1e-4 * meanVariance(x));
  DenseMatrix resp(n, k);
  // Hard assignments as the first responsibilities: 1 for the row's cluster and 0 elsewhere, so
  // the first maximize gives the mean and covariance of each cluster.
  for (size_t i = 0; i < n; ++i) resp(i, static_cast<size_t>(start.labels[i])) = 1;
  Mixture m = maximize(fn, x, resp, regCovar);
  double previous = -std::numeric_limits<double>::infinity(), logLikelihood = previous;
  bool converged = false;
  long long iterations = 0;
  for (iterations = 1; iterations <= maxIter; ++iterations) {
    logLikelihood = expect(m, x, resp);
    m = maximize(fn, x, resp, regCovar);
    // The first pass compares with minus infinity and so can't converge. With values -3, -2.5 and
    // -2.4995 and tolerance 1e-3, the third pass changes by 0.0005 and stops with iterations = 3.
    // A tolerance of 0 runs to maxIter, as the comparison is strict.
    if (std::fabs(logLikelihood - previous) < tolerance) {
      converged = true;
      break;
    }
    previous = logLikelihood;
  }
  iterations = std::min(iterations, maxIter);
  // Labels and likelihood of the final mixture.
  logLikelihood = expect(m, x, resp);
  std::vector<int> labels(n);
  for (size_t i = 0; i < n; ++i) {
    // Starting at 0 with a strict comparison gives ties to the lower component, as max_element
    // does in predictGmm.
    size_t best = 0;
    for (size_t c = 1; c < k; ++c)
      if (resp(i, c) > resp(i, best)) best = c;
    labels[i] = static_cast<int>(best);
  }
  std::vector<ConstantPtr> covariances;
  for (const auto& cov : m.covariances) covariances.push_back(cov.toValue());
  ResultDict model = ml::newModel("gmm");
  model.add("weights", doubleVector(m.weights)).add("means", m.means.toValue());
  // The matrices are kept in component order, because predictGmm pairs entry c with weights[c] and
  // row c of the means.
  model.add("covariances", Util::createVectorFrom(DT_ANY, covariances));
  model.add("labels", labelsPerRow(f.rows(), s, labels)).add("logLikelihood", logLikelihood);
  model.add("iterations", static_cast<double>(iterations)).add("converged", Util::createBool(converged));
  ml::addFeatureNames(model, f);
  return model.result();
}

// Rebuilds the mixture from the model and factors the stored covariances again. The label is the
// component with the largest weighted log density; normalizing to responsibilities would not
// change which one is largest.
ConstantPtr predictGmm(const ConstantPtr& model, const ConstantPtr& x) {
  Mixture m;
  m.weights = ml::doublesField("predict", model, "weights");
  m.means = ml::matrixField("predict", model, "means");
  ConstantPtr covariances = ml::field("predict", model, "covariances");
  ml::Features f = ml::predictionFeatures("predict", model, x);
  size_t k = m.weights.size(), d = f.width();
  bool valid = m.means.rows() == k && m.means.cols() == d && covariances->isVector() && static_cast<size_t>(covariances->size()) == k;
  for (size_t c = 0; valid && c < k; ++c) {
    ConstantPtr cov = covariances->get(static_cast<INDEX>(c));
    DenseMatrix lower;
    // The order of the tests matters: the matrix check comes before the shape is read, and the
    // factorization runs only on a matrix of the right shape.
    valid = cov->isMatrix() && m.weights[c] > 0 && static_cast<size_t>(cov->rows()) == d && static_cast<size_t>(cov->columns()) == d &&
            DenseMatrix::fromValue("predict", cov).choleskyLower(lower);
    m.lowers.push_back(lower);
  }
  if (!valid || k == 0) throwArgument("predict", "predict: model is not a valid gmm model.");
  std::vector<double> logp(k), scratch;
  return ml::predictClasses(f, clusterIds(k), [&](const double* row) {
    weightedLogDensities(m, row, logp, scratch);
    return static_cast<int>(std::max_element(logp.begin(), logp.end()) - logp.begin());
  });
}

// ---- principal components ------------------------------------------------------------------
// pca(X, [colNames], [k], [normalize=false]): X a table (colNames picks its columns) or a
// matrix; the features are centred (and scaled to unit population variance with
// normalize). Components are the rows of `components`, each signed so that its largest
// loading is positive.
ConstantPtr pcaFn(Heap*, Args& a) {
  const char* fn = "pca";
  ConstantPtr x = a[0], names = fnargs::optionalArg(a, 1);
  if (names) x = ml::selectColumns(fn, x, names);
  ml::Features f = ml::featuresOf(fn, x);
  ml::Sample s = ml::completeRows(f);
  size_t n = s.rows.size(), d = f.width();
  // The explained variance divides by n - 1, which would be zero for a single row.
  if (n < 2) throwArgument(fn, "pca: X needs at least two complete rows.");
  size_t most = std::min(n, d);
  long long k = ml::boundedCount(fn, "k", fnargs::optionalArg(a, 2), static_cast<long long>(most), 1, static_cast<long long>(most));
  bool normalize = ml::boolOr(fn, "normalize", fnargs::optionalArg(a, 3), false);
  std::vector<double> mean(d, 0.0), scale(d, 1.0);
  // A copy with the right shape; its values are overwritten column by column while s.x keeps the
  // originals that the sums read.
  DenseMatrix centred = s.x;
  for (size_t j = 0; j < d; ++j) {
    for (size_t i = 0; i < n; ++i) mean[j] += s.x(i, j) / static_cast<double>(n);
    double var = 0;
    for (size_t i = 0; i < n; ++i) var += (s.x(i, j) - mean[j]) * (s.x(i, j) - mean[j]) / static_cast<double>(n);
    if (normalize) {
      // Written as a negation so that a NaN variance is refused too.
      if (!(var > 0)) throwArgument(fn, "pca: a feature has no spread and cannot be normalized.");
      scale[j] = std::sqrt(var);
    }
    for (size_t i = 0; i < n; ++i) centred(i, j) = (s.x(i, j) - mean[j]) / scale[j];
  }
  DenseMatrix u, v;
  std::vector<double> sv;
  centred.svd(u, sv, v);
  // Summed over all singular values, not just the k kept, so the ratios add up to less than 1 when
  // components with some variance are left out.
  double total = 0;
  for (double value : sv) total += value * value;
  size_t kk = static_cast<size_t>(k);
  DenseMatrix components(kk, d);
  std::vector<double> variance(kk), ratio(kk), singular(sv.begin(), sv.begin() + static_cast<long>(kk));
  for (size_t c = 0; c < kk; ++c) {
    size_t largest = 0;
    for (size_t j = 1; j < d; ++j)
      if (std::fabs(v(j, c)) > std::fabs(v(largest, c))) largest = j;
    // The sign of a singular vector is arbitrary; fixing it by the largest loading keeps repeated
    // fits comparable.
    double sign = v(largest, c) < 0 ? -1 : 1;
    for (size_t j = 0; j < d; ++j) components(c, j) = sign * v(j, c);
    // Uses n - 1, whereas the scaling above uses n. A singular value of 6 over 10 rows gives 36 /
    // 9 = 4.
    variance[c] = sv[c] * sv[c] / static_cast<double>(n - 1);
    ratio[c] = total > 0 ? sv[c] * sv[c] / total : DOUBLE_NULL;
  }
  ResultDict model = ml::newModel("pca");
  model.add("components", components.toValue()).add("explainedVariance", doubleVector(variance));
  model.add("explainedVarianceRatio", doubleVector(ratio)).add("singularValues", doubleVector(singular));
  // predictPca needs mean and scale to bring new rows into the same coordinates; without normalize
  // each scale is 1.
  model.add("mean", doubleVector(mean)).add("scale", doubleVector(scale));
  ml::addFeatureNames(model, f);
  return model.result();
}

// predict for pca: each row's coordinates along the components (a rows x k matrix).
ConstantPtr predictPca(const ConstantPtr& model, const ConstantPtr& x) {
  DenseMatrix components = ml::matrixField("predict", model, "components");
  std::vector<double> mean = ml::doublesField("predict", model, "mean"), scale = ml::doublesField("predict", model, "scale");
  ml::Features f = ml::predictionFeatures("predict", model, x);
  size_t k = components.rows(), d = f.width(), n = f.rows();
  // The three sizes are checked together, since the inner loop indexes mean, scale and the
  // components by the same feature number.
  if (components.cols() != d || mean.size() != d || scale.size() != d) throwArgument("predict", "predict: model is not a valid pca model.");
  VectorPtr out = Util::createMatrix(DT_DOUBLE, static_cast<INDEX>(k), static_cast<INDEX>(n));
  double* dst = fnargs::dataOf<double>(out);
  for (size_t r = 0; r < n; ++r) {
    bool complete = f.rowComplete(r);
    for (size_t c = 0; c < k; ++c) {
      double v = 0;
      for (size_t j = 0; complete && j < d; ++j) v += (f.cols[j][r] - mean[j]) / scale[j] * components(c, j);
      // The output is stored column by column, so component c of row r is at c * n + r. An
      // incomplete row gets nulls in every column.
      dst[c * n + r] = complete ? v : DOUBLE_NULL;
    }
  }
  return out;
}

// The names equal those the fits pass to ml::newModel, and must be kept in step with them.
const ml::PredictorRegistrar predictors[] = {{"kmeans", predictKmeans}, {"gmm", predictGmm}, {"pca", predictPca}};

// The two numbers are the required and the total argument counts; the parameter names follow the
// positions at which the functions read their arguments.
const FunctionRegistrar registrars[] = {
    {"gmm", gmmFn, 2, 6, {"X", "k", "maxIter", "tolerance", "randomSeed", "regCovar"}},
    {"kmeans", kmeansFn, 2, 6, {"X", "k", "maxIter", "randomSeed", "init", "tolerance"}},
    {"pca", pcaFn, 1, 4, {"X", "colNames", "k", "normalize"}},
};

}  // namespace vlm::ml_cluster_functions
