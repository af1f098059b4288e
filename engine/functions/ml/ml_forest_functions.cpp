// Tree ensembles. Random forests: randomForestClassifier (Gini impurity, class
// probabilities averaged over the trees) and randomForestRegressor (squared error, leaf
// means averaged); each tree grows on a bootstrap sample of the rows. Boosting:
// adaBoostClassifier (SAMME) and adaBoostRegressor (AdaBoost.R2), as scikit-learn's
// AdaBoost estimators. Each split considers a random subset of the features and, per
// feature, at most numBins - 1 thresholds at the quantiles of the training values. A
// seed makes an ensemble reproducible.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/functions/ml/ml_support.h"
#include "engine/functions/registry.h"

namespace vlm::ml_forest_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

// A split search keeps a histogram of bins x classes per feature: both stay bounded.
constexpr long long kMaxBins = 1024, kMaxClasses = 1024;

// Each feature's candidate thresholds (ascending) and each row's bin: the number of
// thresholds below its value, so that bin <= t means value <= thresholds[t].
struct BinnedFeatures {
  // Indexed by feature. A feature with a single distinct value has an empty list and can't split a
  // node.
  std::vector<std::vector<double>> thresholds;
  // bins[feature][row], with rows numbered as in the sample. Sixteen bits are enough, since
  // kMaxBins keeps the codes at 1023 or below.
  std::vector<std::vector<std::uint16_t>> bins;
};

// Sorts each feature once, before any tree is grown, so that the split search can work on small
// integers. Values 1, 2, 4 give thresholds 1.5 and 3, and the value 2 gets bin 1: one threshold
// lies below it, and bin <= 1 selects the values up to 3.
BinnedFeatures binFeatures(const DenseMatrix& x, size_t numBins) {
  size_t n = x.rows(), d = x.cols();
  BinnedFeatures b;
  b.thresholds.resize(d);
  b.bins.assign(d, std::vector<std::uint16_t>(n));
  std::vector<double> values(n);
  for (size_t j = 0; j < d; ++j) {
    for (size_t i = 0; i < n; ++i) values[i] = x(i, j);
    std::sort(values.begin(), values.end());
    std::vector<double> distinct;
    for (double v : values)
      if (distinct.empty() || v != distinct.back()) distinct.push_back(v);
    std::vector<double>& t = b.thresholds[j];
    // Here the thresholds number at most numBins - 1, the same bound that the quantile branch
    // keeps.
    if (distinct.size() <= numBins) {
      // Few values: split between every two neighbours.
      for (size_t i = 0; i + 1 < distinct.size(); ++i) t.push_back(distinct[i] + (distinct[i + 1] - distinct[i]) / 2);
    } else {
      for (size_t q = 1; q < numBins; ++q) {
        // Picks evenly spaced positions of the sorted column: 100 rows and 4 bins read positions
        // 24, 49 and 74.
        double v = values[(n - 1) * q / numBins];
        // A threshold at the largest value would leave nothing on its right, and a repeated
        // quantile would add an empty bin; both are skipped, so heavy ties give fewer bins than
        // asked for.
        if (v < distinct.back() && (t.empty() || v > t.back())) t.push_back(v);
      }
    }
    for (size_t i = 0; i < n; ++i)
      b.bins[j][i] = static_cast<std::uint16_t>(std::lower_bound(t.begin(), t.end(), x(i, j)) - t.begin());
  }
  return b;
}

// The nodes of a forest in one set of arrays; a tree's nodes follow its root in
// preorder, so children always come after their parent.
struct Forest {
  // Children and roots are positions in these shared arrays, not relative to a tree, so trees can
  // be appended without renumbering.
  std::vector<int> feature, left, right, roots;  // feature -1 marks a leaf
  // value has width entries per node, starting at node * width; threshold is null at a leaf.
  std::vector<double> threshold, value;           // `width` values per node
  size_t width = 1;
};

// Settings of one tree, held by reference in TreeGrower. The caller must set totalWeight to the
// sum of the row weights before growing, since minImpurityDecrease is measured against it.
struct TreeSettings {
  size_t classes = 0;  // 0 for a regression tree
  size_t maxFeatures = 1, maxDepth = 32;
  double minImpurityDecrease = 0, totalWeight = 1;
};

// Grows one tree over the rows `rows` (weights w) of the binned sample.
class TreeGrower {
 public:
  TreeGrower(const BinnedFeatures& binned, const std::vector<double>& y, const std::vector<double>& w, const TreeSettings& s,
             Forest& forest, std::mt19937_64& gen)
      : binned_(binned), y_(y), w_(w), s_(s), forest_(forest), gen_(gen), stats_(s.classes ? s.classes : 3) {}

  // Appends one tree to the forest. The root's position is recorded before node adds it, and the
  // caller's rows are reordered while the tree grows.
  void grow(std::vector<size_t>& rows) {
    forest_.roots.push_back(static_cast<int>(forest_.feature.size()));
    node(rows.data(), rows.size(), 0);
  }

 private:
  // Per class weights, or the weight, weighted sum and weighted sum of squares.
  void accumulate(double* stats, size_t row) const {
    if (s_.classes) {
      // The label itself is the index, so labels must be integers below classes; the fitting
      // functions check this beforehand.
      stats[static_cast<size_t>(y_[row])] += w_[row];
    } else {
      stats[0] += w_[row];
      stats[1] += w_[row] * y_[row];
      stats[2] += w_[row] * y_[row] * y_[row];
    }
  }
  double weightOf(const std::vector<double>& stats) const {
    // In a regression the first slot is the weight already; for classes it is the sum over the
    // slots.
    if (!s_.classes) return stats[0];
    double total = 0;
    for (double v : stats) total += v;
    return total;
  }
  // Gini impurity or variance of the rows the statistics describe.
  double impurity(const std::vector<double>& stats) const {
    double total = weightOf(stats);
    if (total <= 0) return 0;
    // Mean of squares minus squared mean, clamped because rounding can take it slightly below
    // zero. Values 1 and 3 with unit weights give the statistics {2, 4, 10} and 10 / 2 - 2 * 2 =
    // 1.
    if (!s_.classes) return std::max(0.0, stats[2] / total - (stats[1] / total) * (stats[1] / total));
    double sq = 0;
    for (double v : stats) sq += (v / total) * (v / total);
    // Class weights {3, 1} give 1 - (0.5625 + 0.0625) = 0.375; a node with one class gives 0.
    return 1 - sq;
  }

  // Adds a node as a leaf, then turns it into a split if a good enough one is found. Returning
  // early at any point therefore leaves a valid leaf. The rows are a range of the shared buffer
  // that this call may reorder.
  void node(size_t* rows, size_t count, size_t depth) {
    // A position, not a reference: the recursive calls grow the arrays and can move them in
    // memory.
    size_t at = forest_.feature.size();
    forest_.feature.push_back(-1);
    forest_.threshold.push_back(DOUBLE_NULL);
    forest_.left.push_back(-1);
    forest_.right.push_back(-1);
    std::vector<double> stats(stats_.size(), 0.0);
    for (size_t i = 0; i < count; ++i) accumulate(stats.data(), rows[i]);
    double total = weightOf(stats), nodeImpurity = impurity(stats);
    if (s_.classes) {
      // One share per class goes in here, so the forest's width must equal classes; the callers
      // set it before growing.
      for (double v : stats) forest_.value.push_back(v / total);
    } else {
      forest_.value.push_back(stats[1] / total);
    }
    // The root has depth 0, so maxDepth = 1 allows one split and gives a stump.
    if (depth >= s_.maxDepth || nodeImpurity <= 1e-14 || count < 2) return;

    // Features in random order until maxFeatures of them could split this node.
    size_t d = binned_.bins.size();
    std::vector<size_t> order(d);
    for (size_t j = 0; j < d; ++j) order[j] = j;
    // bestFeature = d means that no split has been found yet.
    size_t tried = 0, bestFeature = d, bestBin = 0;
    // The children's impurities are compared as weight times impurity, so the parent is put on the
    // same scale once and no division is needed per candidate.
    double bestScore = nodeImpurity * total;  // weighted impurity of the children to beat
    for (size_t k = 0; k < d && tried < s_.maxFeatures; ++k) {
      std::uniform_int_distribution<size_t> pick(k, d - 1);
      // One step of a Fisher-Yates shuffle at a time, so random numbers are drawn just for the
      // features that are looked at.
      std::swap(order[k], order[pick(gen_)]);
      size_t j = order[k], binCount = binned_.thresholds[j].size() + 1;
      if (binCount < 2) continue;
      // Laid out as one block of statistics for each bin, so the scan over thresholds costs time
      // by bins and not by rows.
      std::vector<double> hist(binCount * stats.size(), 0.0);
      std::vector<bool> used(binCount, false);
      for (size_t i = 0; i < count; ++i) {
        size_t bin = binned_.bins[j][rows[i]];
        used[bin] = true;
        accumulate(&hist[bin * stats.size()], rows[i]);
      }
      // A feature whose rows here share one bin is passed over without counting as tried, so
      // maxFeatures counts features that could separate this node. A node may thus examine more
      // features than that.
      if (std::count(used.begin(), used.end(), true) < 2) continue;  // constant here
      ++tried;
      std::vector<double> leftStats(stats.size(), 0.0), rightStats(stats.size());
      for (size_t bin = 0; bin + 1 < binCount; ++bin) {
        // Running totals: after this step leftStats describes the rows with a bin up to and
        // including this one.
        for (size_t c = 0; c < stats.size(); ++c) leftStats[c] += hist[bin * stats.size() + c];
        // An empty bin gives the same two groups of rows as the threshold before it, so scoring it
        // again would be wasted work.
        if (!used[bin]) continue;
        for (size_t c = 0; c < stats.size(); ++c) rightStats[c] = stats[c] - leftStats[c];
        double wl = weightOf(leftStats), wr = weightOf(rightStats);
        // The right side comes from a subtraction and can hold a rounding residue instead of an
        // exact zero, hence the relative limit. It also guards against a side without weight.
        if (wl <= 0 || wr <= 1e-12 * total) continue;
        double score = wl * impurity(leftStats) + wr * impurity(rightStats);
        // A candidate must win by more than rounding noise; otherwise the earlier one stays, and a
        // split that gains nothing isn't taken at all.
        if (score < bestScore - 1e-12 * total * (nodeImpurity + 1)) bestScore = score, bestFeature = j, bestBin = bin;
      }
    }
    if (bestFeature == d) return;
    // Measured against the whole tree's weight, so the same gain counts less deep in the tree. A
    // pure split of a node with impurity 0.5 and weight 4 in a tree of weight 10 gives 0.5 * 4 /
    // 10 = 0.2.
    double decrease = (nodeImpurity * total - bestScore) / s_.totalWeight;
    if (decrease < s_.minImpurityDecrease) return;
    const auto& codes = binned_.bins[bestFeature];
    // Splits the range in place by the same test that the histogram used; the children then work
    // on neighbouring, disjoint parts of the buffer.
    size_t* middle = std::partition(rows, rows + count, [&](size_t r) { return codes[r] <= bestBin; });
    size_t leftCount = static_cast<size_t>(middle - rows);
    forest_.feature[at] = static_cast<int>(bestFeature);
    forest_.threshold[at] = binned_.thresholds[bestFeature][bestBin];
    // The next free position is where the recursive call puts its first node, so it must be read
    // just before that call. The right child lies after the entire left subtree.
    forest_.left[at] = static_cast<int>(forest_.feature.size());
    node(rows, leftCount, depth + 1);
    forest_.right[at] = static_cast<int>(forest_.feature.size());
    node(middle, count - leftCount, depth + 1);
  }

  const BinnedFeatures& binned_;
  const std::vector<double>& y_;
  const std::vector<double>& w_;
  const TreeSettings& s_;
  Forest& forest_;
  std::mt19937_64& gen_;
  // Only its length is used: one slot per class, or three for a regression.
  std::vector<double> stats_;
};

// The leaf of tree `root` that a row reaches.
size_t leafOf(const Forest& f, size_t root, const double* row) {
  // Walks down with the raw value and the stored threshold. This takes the same side as the bin
  // codes did in training, as both send values equal to the threshold to the left.
  size_t at = root;
  while (f.feature[at] >= 0) at = static_cast<size_t>(row[f.feature[at]] <= f.threshold[at] ? f.left[at] : f.right[at]);
  return at;
}

// randomForestClassifier(ds, yColName, xColNames, numClasses, [maxFeatures=0],
// [numTrees=10], [numBins=32], [maxDepth=32], [minImpurityDecrease=0], [randomSeed]) and
// randomForestRegressor(ds, yColName, xColNames, [maxFeatures=0], [numTrees=10],
// [numBins=32], [maxDepth=32], [minImpurityDecrease=0], [randomSeed]). maxFeatures 0
// means sqrt(features) for classifiers and features / 3 for regressors (at least 1).
template <bool Classifier>
ConstantPtr forestFn(Heap*, Args& a) {
  const char* fn = Classifier ? "randomForestClassifier" : "randomForestRegressor";
  auto [yCol, xTable] = ml::tableInput(fn, a[0], a[1], a[2]);
  size_t at = 3, classes = 0;
  // at moves past numClasses for the classifier alone, so that the optional arguments after it
  // line up in both variants.
  if (Classifier) classes = static_cast<size_t>(ml::boundedCount(fn, "numClasses", a[at++], 2, 2, kMaxClasses));
  ml::Features f = ml::featuresOf(fn, xTable);
  size_t d = f.width();
  long long maxFeatures = ml::boundedCount(fn, "maxFeatures", fnargs::optionalArg(a, at++), 0, 0, static_cast<long long>(d));
  long long numTrees = ml::boundedCount(fn, "numTrees", fnargs::optionalArg(a, at++), 10, 1, 10000);
  long long numBins = ml::boundedCount(fn, "numBins", fnargs::optionalArg(a, at++), 32, 2, kMaxBins);
  long long maxDepth = ml::boundedCount(fn, "maxDepth", fnargs::optionalArg(a, at++), 32, 1, 64);
  double minDecrease = ml::positiveOr(fn, "minImpurityDecrease", fnargs::optionalArg(a, at++), 0, true);
  std::mt19937_64 gen = ml::generatorFor(fn, fnargs::optionalArg(a, at++));
  std::vector<double> y = allValues(fn, yCol);
  // The labels go in together with the features, so s.y and the rows of s.x describe the same
  // observations.
  ml::Sample s = ml::completeRows(f, &y);
  size_t n = s.rows.size();
  if (n == 0) throwArgument(fn, std::string(fn) + ": there are no complete observations.");
  if (Classifier)
    for (double v : s.y)
      if (v != std::floor(v) || v < 0 || v >= static_cast<double>(classes))
        throwArgument(fn, std::string(fn) + ": the labels must be integers from 0 to numClasses - 1.");
  // classes stays 0 for the regressor, which is what switches TreeGrower to variance and means.
  TreeSettings settings;
  settings.classes = classes;
  settings.maxDepth = static_cast<size_t>(maxDepth);
  settings.minImpurityDecrease = minDecrease;
  // For 10 features both defaults come to 3 (the square root 3.16 and 10 / 3, cut down); the lower
  // limit of 1 matters for a regressor with one or two features.
  settings.maxFeatures = maxFeatures > 0 ? static_cast<size_t>(maxFeatures)
                         : Classifier    ? std::max<size_t>(1, static_cast<size_t>(std::sqrt(static_cast<double>(d))))
                                         : std::max<size_t>(1, d / 3);
  // The bins are computed once and shared by the trees, which differ in their row weights and
  // random choices.
  BinnedFeatures binned = binFeatures(s.x, static_cast<size_t>(numBins));
  Forest forest;
  forest.width = Classifier ? classes : 1;
  std::vector<double> weights(n);
  std::vector<size_t> rows;
  std::uniform_int_distribution<size_t> draw(0, n - 1);
  for (long long t = 0; t < numTrees; ++t) {
    // A bootstrap sample: each row weighted by how often it was drawn.
    std::fill(weights.begin(), weights.end(), 0.0);
    // For n = 4 and draws 2, 0, 2, 3 the weights become {1, 0, 2, 1} and the rows {0, 2, 3}.
    // Repeated rows count by weight, so no copies of the data are made.
    for (size_t i = 0; i < n; ++i) weights[draw(gen)] += 1;
    // Filled afresh for each tree, because the drawn rows change and growing a tree reorders the
    // list.
    rows.clear();
    for (size_t i = 0; i < n; ++i)
      if (weights[i] > 0) rows.push_back(i);
    // n draws add up to a weight of n, whichever rows were drawn.
    settings.totalWeight = static_cast<double>(n);
    TreeGrower(binned, s.y, weights, settings, forest, gen).grow(rows);
  }
  ResultDict model = ml::newModel(fn);
  if (Classifier) model.add("numClasses", static_cast<double>(classes));
  // The node arrays are stored as they are; forestOf reads them back under the same field names.
  model.add("numTrees", static_cast<double>(numTrees)).add("treeRoots", intVector(forest.roots));
  model.add("nodeFeature", intVector(forest.feature)).add("nodeThreshold", doubleVector(forest.threshold));
  model.add("nodeLeft", intVector(forest.left)).add("nodeRight", intVector(forest.right));
  model.add("nodeValue", doubleVector(forest.value));
  ml::addFeatureNames(model, f);
  return model.result();
}

// The forest a model holds, checked so that every walk from a root ends at a leaf.
Forest forestOf(const ConstantPtr& model, size_t width, size_t features) {
  auto ints = [&](const char* key) {
    // The integer fields are read as doubles and then converted, since doublesField is the reader
    // at hand.
    std::vector<double> v = ml::doublesField("predict", model, key);
    return std::vector<int>(v.begin(), v.end());
  };
  Forest f;
  f.width = width;
  f.roots = ints("treeRoots");
  f.feature = ints("nodeFeature");
  f.left = ints("nodeLeft");
  f.right = ints("nodeRight");
  f.threshold = ml::doublesField("predict", model, "nodeThreshold");
  f.value = ml::doublesField("predict", model, "nodeValue");
  size_t nodes = f.feature.size();
  // The sizes are settled before any node is examined, because the loop below indexes the arrays
  // by the same position.
  bool valid = !f.roots.empty() && f.left.size() == nodes && f.right.size() == nodes && f.threshold.size() == nodes &&
               f.value.size() == nodes * width;
  for (size_t i = 0; valid && i < nodes; ++i) {
    int feature = f.feature[i];
    if (feature >= 0)
      valid = static_cast<size_t>(feature) < features && f.left[i] > static_cast<int>(i) && f.right[i] > static_cast<int>(i) &&
              static_cast<size_t>(f.left[i]) < nodes && static_cast<size_t>(f.right[i]) < nodes;
  }
  // Keeps an earlier failure: once valid is false, later roots can't make it true again.
  for (int root : f.roots) valid = valid && root >= 0 && static_cast<size_t>(root) < nodes;
  if (!valid) throwArgument("predict", "predict: model is not a valid " + ml::modelNameOf(model) + " model.");
  return f;
}

// What a classifier ensemble's prediction needs: the features of X, the checked trees
// and the class labels 0 .. classes - 1.
struct ClassifierTrees {
  ml::Features features;
  Forest forest;
  size_t classes = 0;
  ConstantPtr labels;
};

ClassifierTrees classifierTrees(const ConstantPtr& model, const ConstantPtr& x) {
  ClassifierTrees c;
  double classCount = ml::numberField("predict", model, "numClasses");
  // Written as a negated range so that NaN fails too; the check comes before the conversion to
  // size_t and before the count sizes anything.
  if (!(classCount >= 2 && classCount <= kMaxClasses))
    throwArgument("predict", "predict: model is not a valid " + ml::modelNameOf(model) + " model.");
  c.classes = static_cast<size_t>(classCount);
  c.features = ml::predictionFeatures("predict", model, x);
  // Uses the class count as the width, so a model whose node values don't match numClasses is
  // refused here.
  c.forest = forestOf(model, c.classes, c.features.width());
  std::vector<int> ids(c.classes);
  for (size_t k = 0; k < c.classes; ++k) ids[k] = static_cast<int>(k);
  c.labels = intVector(ids);
  return c;
}

ConstantPtr predictForestClassifier(const ConstantPtr& model, const ConstantPtr& x) {
  ClassifierTrees c = classifierTrees(model, x);
  const Forest& forest = c.forest;
  size_t classes = c.classes;
  // One buffer reused for every row through the capture by reference, hence the fill at the start
  // of the callback.
  std::vector<double> votes(classes);
  return ml::predictClasses(c.features, c.labels, [&](const double* row) {
    std::fill(votes.begin(), votes.end(), 0.0);
    for (int root : forest.roots) {
      size_t leaf = leafOf(forest, static_cast<size_t>(root), row);
      // Adds the leaf's class shares rather than one vote per tree, so a mixed leaf counts partly
      // for several classes. The sum isn't divided by the number of trees, since that wouldn't
      // change the largest.
      for (size_t c = 0; c < classes; ++c) votes[c] += forest.value[leaf * classes + c];
    }
    // The lowest label wins when sums are equal.
    return static_cast<int>(std::max_element(votes.begin(), votes.end()) - votes.begin());
  });
}

ConstantPtr predictForestRegressor(const ConstantPtr& model, const ConstantPtr& x) {
  ml::Features f = ml::predictionFeatures("predict", model, x);
  Forest forest = forestOf(model, 1, f.width());
  return ml::predictRows(f, [&](const double* row) {
    double sum = 0;
    for (int root : forest.roots) sum += forest.value[leafOf(forest, static_cast<size_t>(root), row)];
    // forestOf has refused a model without roots, so the divisor is at least 1.
    return sum / static_cast<double>(forest.roots.size());
  });
}

// ---- boosting -------------------------------------------------------------------------------
// The settings and data shared by the two boosting fits.
struct BoostInput {
  ml::Features features;
  ml::Sample sample;
  BinnedFeatures binned;
  // totalWeight is not filled in by boostInput; each fit sets it to suit its own row weights.
  TreeSettings settings;
  long long numTrees = 50;
  double learningRate = 1;
  // Replaced by the callers after boostInput returns, because the seed stands at a different
  // position in the two argument lists.
  std::mt19937_64 gen;
};

// (ds, yColName, xColNames, [numClasses], [maxFeatures=0: all], [numTrees=50],
// [numBins=32], [maxDepth], [minImpurityDecrease=0], [learningRate=1], ...); `at` moves
// past them.
BoostInput boostInput(const char* fn, const Args& a, bool classifier, long long depth, size_t& at) {
  auto [yCol, xTable] = ml::tableInput(fn, a[0], a[1], a[2]);
  BoostInput in;
  at = 3;
  // As in the forests, the required class count shifts the optional arguments that follow, and
  // classes stays 0 for a regression.
  if (classifier) in.settings.classes = static_cast<size_t>(ml::boundedCount(fn, "numClasses", a[at++], 2, 2, kMaxClasses));
  in.features = ml::featuresOf(fn, xTable);
  size_t d = in.features.width();
  long long maxFeatures = ml::boundedCount(fn, "maxFeatures", fnargs::optionalArg(a, at++), 0, 0, static_cast<long long>(d));
  in.numTrees = ml::boundedCount(fn, "numTrees", fnargs::optionalArg(a, at++), 50, 1, 10000);
  long long numBins = ml::boundedCount(fn, "numBins", fnargs::optionalArg(a, at++), 32, 2, kMaxBins);
  // depth is the caller's default: 1 for the classifier, 3 for the regressor.
  in.settings.maxDepth = static_cast<size_t>(ml::boundedCount(fn, "maxDepth", fnargs::optionalArg(a, at++), depth, 1, 64));
  in.settings.minImpurityDecrease = ml::positiveOr(fn, "minImpurityDecrease", fnargs::optionalArg(a, at++), 0, true);
  in.learningRate = ml::positiveOr(fn, "learningRate", fnargs::optionalArg(a, at++), 1.0);
  // 0 means every feature here, unlike in the random forests, where it selects a subset.
  in.settings.maxFeatures = maxFeatures > 0 ? static_cast<size_t>(maxFeatures) : d;
  std::vector<double> y = allValues(fn, yCol);
  in.sample = ml::completeRows(in.features, &y);
  if (in.sample.rows.empty()) throwArgument(fn, std::string(fn) + ": there are no complete observations.");
  if (classifier)
    for (double v : in.sample.y)
      if (v != std::floor(v) || v < 0 || v >= static_cast<double>(in.settings.classes))
        throwArgument(fn, std::string(fn) + ": the labels must be integers from 0 to numClasses - 1.");
  in.binned = binFeatures(in.sample.x, static_cast<size_t>(numBins));
  return in;
}

// The class a tree's leaf favours (the first among equal shares).
size_t leafClass(const Forest& f, size_t leaf) {
  // Reads the width shares of this leaf in place. Shares {0.5, 0.5} give class 0.
  const double* shares = &f.value[leaf * f.width];
  return static_cast<size_t>(std::max_element(shares, shares + f.width) - shares);
}

std::vector<size_t> allRows(size_t n) {
  std::vector<size_t> rows(n);
  for (size_t i = 0; i < n; ++i) rows[i] = i;
  return rows;
}

// Stores the kept trees in the same node fields as the forests, so that forestOf can read them,
// and adds the tree weights.
ConstantPtr boostModel(const char* fn, const BoostInput& in, const Forest& forest, const std::vector<double>& treeWeights) {
  ResultDict model = ml::newModel(fn);
  if (in.settings.classes) model.add("numClasses", static_cast<double>(in.settings.classes));
  // numTrees is the number of trees kept, which can be lower than the number asked for when
  // boosting ended early.
  model.add("numTrees", static_cast<double>(forest.roots.size())).add("treeWeights", doubleVector(treeWeights));
  model.add("treeRoots", intVector(forest.roots));
  model.add("nodeFeature", intVector(forest.feature)).add("nodeThreshold", doubleVector(forest.threshold));
  model.add("nodeLeft", intVector(forest.left)).add("nodeRight", intVector(forest.right));
  model.add("nodeValue", doubleVector(forest.value));
  ml::addFeatureNames(model, in.features);
  return model.result();
}

// adaBoostClassifier(ds, yColName, xColNames, numClasses, [maxFeatures=0], [numTrees=50],
// [numBins=32], [maxDepth=1], [minImpurityDecrease=0], [learningRate=1], [randomSeed]):
// SAMME. Each tree fits the weighted rows; its weight is learningRate * (log((1 - err)
// / err) + log(K - 1)) and misclassified rows gain weight. A perfect tree ends the
// boosting; a tree no better than chance ends it without being kept.
ConstantPtr adaBoostClassifierFn(Heap*, Args& a) {
  const char* fn = "adaBoostClassifier";
  size_t at = 0;
  BoostInput in = boostInput(fn, a, true, 1, at);
  in.gen = ml::generatorFor(fn, fnargs::optionalArg(a, at));
  size_t n = in.sample.rows.size(), k = in.settings.classes;
  // Equal weights that sum to 1; the renormalization at the end of each round keeps that sum, so
  // err can be read as a share of the whole.
  std::vector<double> w(n, 1.0 / static_cast<double>(n)), treeWeights;
  Forest forest;
  forest.width = k;
  // Made once: growing a tree permutes the list but doesn't remove entries, so it still holds
  // every row for the next one.
  std::vector<size_t> rows = allRows(n);
  std::vector<bool> wrong(n);
  const DenseMatrix byRow = in.sample.x.transposed();  // column i holds row i's features
  for (long long t = 0; t < in.numTrees; ++t) {
    // A full copy, kept so that a rejected tree can be undone together with its nodes and its
    // root.
    Forest before = forest;
    in.settings.totalWeight = 1;
    TreeGrower(in.binned, in.sample.y, w, in.settings, forest, in.gen).grow(rows);
    size_t root = static_cast<size_t>(forest.roots.back());
    double err = 0;
    for (size_t i = 0; i < n; ++i) {
      // Judged by the class the leaf favours, which is also how predictBoostClassifier counts a
      // tree's vote.
      wrong[i] = leafClass(forest, leafOf(forest, root, byRow.column(i))) != static_cast<size_t>(in.sample.y[i]);
      if (wrong[i]) err += w[i];
    }
    if (err <= 0) {
      // The formula would give a perfect tree an infinite weight, so it gets 1; the row weights
      // could not change either, as no row is wrong.
      treeWeights.push_back(1);
      break;
    }
    // Guessing among k classes is wrong with probability 1 - 1/k, which is 0.5 for two classes and
    // 0.667 for three. Below that limit alpha is positive.
    if (err >= 1 - 1.0 / static_cast<double>(k)) {
      if (treeWeights.empty()) throwArgument(fn, "adaBoostClassifier: the first tree is no better than chance.");
      forest = before;
      break;
    }
    // For two classes log(k - 1) is 0. With err = 0.2 and a learning rate of 1, alpha = log(4) =
    // 1.386, so the weight of the wrong rows grows from 0.2 to 0.8 against 0.8 for the right ones,
    // and after scaling each group holds half.
    double alpha = in.learningRate * (std::log((1 - err) / err) + std::log(static_cast<double>(k) - 1));
    treeWeights.push_back(alpha);
    double total = 0;
    // Updates the weight first and then adds the new value, so total is the sum that the next line
    // divides by.
    for (size_t i = 0; i < n; ++i) total += w[i] *= wrong[i] ? std::exp(alpha) : 1;
    for (double& v : w) v /= total;
  }
  return boostModel(fn, in, forest, treeWeights);
}

// adaBoostRegressor(ds, yColName, xColNames, [maxFeatures=0], [numTrees=50], [numBins=32],
// [maxDepth=3], [minImpurityDecrease=0], [learningRate=1], [loss="linear"], [randomSeed]):
// AdaBoost.R2. Each tree fits a sample drawn by the row weights; errors scaled by the
// largest one and passed through the loss ("linear", "square", "exponential") give
// err; the tree's weight is learningRate * log((1 - err) / err); a prediction is the
// weighted median of the trees'.
ConstantPtr adaBoostRegressorFn(Heap*, Args& a) {
  const char* fn = "adaBoostRegressor";
  size_t at = 0;
  BoostInput in = boostInput(fn, a, false, 3, at);
  // loss stands between the shared arguments and the seed, so at has to move past it before the
  // generator is made.
  ConstantPtr lossArg = fnargs::optionalArg(a, at++);
  std::string loss = lossArg ? fnargs::stringParam(fn, "loss", lossArg) : "linear";
  if (loss != "linear" && loss != "square" && loss != "exponential")
    throwArgument(fn, "adaBoostRegressor: loss must be \"linear\", \"square\" or \"exponential\".");
  in.gen = ml::generatorFor(fn, fnargs::optionalArg(a, at));
  size_t n = in.sample.rows.size();
  std::vector<double> w(n, 1.0 / static_cast<double>(n)), counts(n), errors(n), treeWeights;
  Forest forest;
  std::vector<size_t> rows;
  const DenseMatrix byRow = in.sample.x.transposed();  // column i holds row i's features
  for (long long t = 0; t < in.numTrees; ++t) {
    // Built again in each round, since the weights have changed. Here the row weights decide which
    // rows are drawn, while the tree itself is weighted by the number of draws.
    std::discrete_distribution<size_t> draw(w.begin(), w.end());
    std::fill(counts.begin(), counts.end(), 0.0);
    for (size_t i = 0; i < n; ++i) counts[draw(in.gen)] += 1;
    rows.clear();
    for (size_t i = 0; i < n; ++i)
      if (counts[i] > 0) rows.push_back(i);
    Forest before = forest;
    // The counts add up to n draws, unlike the classifier's weights, which add up to 1.
    in.settings.totalWeight = static_cast<double>(n);
    TreeGrower(in.binned, in.sample.y, counts, in.settings, forest, in.gen).grow(rows);
    size_t root = static_cast<size_t>(forest.roots.back());
    double largest = 0;
    for (size_t i = 0; i < n; ++i) {
      // Errors are taken over all rows, including those that the sample left out.
      errors[i] = std::fabs(forest.value[leafOf(forest, root, byRow.column(i))] - in.sample.y[i]);
      largest = std::max(largest, errors[i]);
    }
    double err = 0;
    for (size_t i = 0; i < n; ++i) {
      // Scaling by the largest error puts the values in 0 to 1; if the tree is exact everywhere,
      // the zero divisor is avoided.
      double e = largest > 0 ? errors[i] / largest : 0;
      // Each loss maps 0 to 0 and stays within 0 to 1; the exponential one reaches 1 - exp(-1) =
      // 0.632 at the largest error.
      errors[i] = loss == "square" ? e * e : loss == "exponential" ? 1 - std::exp(-e) : e;
      err += w[i] * errors[i];
    }
    if (err <= 0) {
      treeWeights.push_back(1);
      break;
    }
    // From 0.5 on beta would be at least 1 and the tree's weight zero or negative, so the tree is
    // dropped unless it is the first.
    if (err >= 0.5) {
      if (treeWeights.empty()) treeWeights.push_back(1);  // the only tree is kept
      else forest = before;
      break;
    }
    // With err = 0.2 beta is 0.25 and, at a learning rate of 1, the tree's weight is log(4) =
    // 1.386.
    double beta = err / (1 - err);
    treeWeights.push_back(in.learningRate * std::log(1 / beta));
    double total = 0;
    // The exponent shrinks as the error grows: with beta = 0.25 a row without error keeps a
    // quarter of its weight, while the row with the largest linear error keeps it whole. After
    // scaling, badly fitted rows are drawn more often.
    for (size_t i = 0; i < n; ++i) total += w[i] *= std::pow(beta, (1 - errors[i]) * in.learningRate);
    for (double& v : w) v /= total;
  }
  return boostModel(fn, in, forest, treeWeights);
}

// Makes sure there is one weight per root, because both boosted predictors index the two lists by
// the same tree number.
std::vector<double> treeWeightsOf(const ConstantPtr& model, const Forest& forest) {
  std::vector<double> weights = ml::doublesField("predict", model, "treeWeights");
  if (weights.size() != forest.roots.size()) throwArgument("predict", "predict: model is not a valid " + ml::modelNameOf(model) + " model.");
  return weights;
}

// Differs from the random forest in that a tree gives its whole weight to the one class its leaf
// favours, instead of spreading shares.
ConstantPtr predictBoostClassifier(const ConstantPtr& model, const ConstantPtr& x) {
  ClassifierTrees c = classifierTrees(model, x);
  const Forest& forest = c.forest;
  std::vector<double> weights = treeWeightsOf(model, forest), votes(c.classes);
  return ml::predictClasses(c.features, c.labels, [&](const double* row) {
    std::fill(votes.begin(), votes.end(), 0.0);
    for (size_t t = 0; t < forest.roots.size(); ++t)
      votes[leafClass(forest, leafOf(forest, static_cast<size_t>(forest.roots[t]), row))] += weights[t];
    return static_cast<int>(std::max_element(votes.begin(), votes.end()) - votes.begin());
  });
}

ConstantPtr predictBoostRegressor(const ConstantPtr& model, const ConstantPtr& x) {
  ml::Features f = ml::predictionFeatures("predict", model, x);
  Forest forest = forestOf(model, 1, f.width());
  std::vector<double> weights = treeWeightsOf(model, forest);
  // Allocated once and refilled for each row; the sort reorders it, so entry t matches tree t only
  // until then.
  std::vector<std::pair<double, double>> predictions(forest.roots.size());
  return ml::predictRows(f, [&](const double* row) {
    double total = 0;
    for (size_t t = 0; t < forest.roots.size(); ++t) {
      predictions[t] = {forest.value[leafOf(forest, static_cast<size_t>(forest.roots[t]), row)], weights[t]};
      total += weights[t];
    }
    // Sorts by value, with the weight deciding among equal values, which doesn't affect the
    // result.
    std::sort(predictions.begin(), predictions.end());
    double run = 0;
    for (const auto& [value, weight] : predictions)
      if ((run += weight) >= total / 2) return value;
    return predictions.back().first;
  });
}

// The keys repeat the names that forestFn and the two boosting fits give their models, so a
// renamed fit needs the new name here as well.
const ml::PredictorRegistrar predictors[] = {{"randomForestClassifier", predictForestClassifier},
                                             {"randomForestRegressor", predictForestRegressor},
                                             {"adaBoostClassifier", predictBoostClassifier},
                                             {"adaBoostRegressor", predictBoostRegressor}};

// The counts are the required and the total arguments. The order of the names has to follow the
// order in which forestFn and boostInput move through their arguments.
const FunctionRegistrar registrars[] = {
    {"adaBoostClassifier", adaBoostClassifierFn, 4, 11,
     {"ds", "yColName", "xColNames", "numClasses", "maxFeatures", "numTrees", "numBins", "maxDepth", "minImpurityDecrease",
      "learningRate", "randomSeed"}},
    {"adaBoostRegressor", adaBoostRegressorFn, 3, 11,
     {"ds", "yColName", "xColNames", "maxFeatures", "numTrees", "numBins", "maxDepth", "minImpurityDecrease", "learningRate",
      "loss", "randomSeed"}},
    {"randomForestClassifier", forestFn<true>, 4, 10,
     {"ds", "yColName", "xColNames", "numClasses", "maxFeatures", "numTrees", "numBins", "maxDepth", "minImpurityDecrease",
      "randomSeed"}},
    {"randomForestRegressor", forestFn<false>, 3, 9,
     {"ds", "yColName", "xColNames", "maxFeatures", "numTrees", "numBins", "maxDepth", "minImpurityDecrease", "randomSeed"}},
};

}  // namespace vlm::ml_forest_functions
