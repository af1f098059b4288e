/*
 * Fits each kind of model through script text run in a fresh session per test, then compares
 * entries of the model dictionary and predictions with numpy references, hand-worked figures or
 * the data's known structure. The fixture leaves the sample vectors and the table t in the
 * session, and later scripts in a test build on variables set by earlier ones, so the order of run
 * calls matters. Numbers reach C++ through doublesOf or intsOf and labels as printed text. Bad
 * input is checked by looking for a fragment of the error message, and the last test sends every
 * kind of model through a file and back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::ml_functions_test {

using builtin_test_support::doublesOf;
using builtin_test_support::intsOf;
using builtin_test_support::show;
// Labels are compared in printed form, so a null label appears in the expected lists as the text
// NULL.
std::vector<std::string> texts(const ConstantPtr& v) { return show(v); }
// The null is an ordinary double value that equals itself, so a null prediction can be matched
// with == or inside expectNear.
constexpr double ND = DOUBLE_NULL;

// Reference values computed with numpy (least squares, Newton iterations on the
// likelihoods, SVD) on the same samples.
class MlBuiltins : public builtin_test_support::ScriptBuiltinTest {
 protected:
  // Runs before each test. The twelve rows exist both as plain vectors, which some scripts use
  // directly, and as columns of t, which takes its column names from the variables. yb holds 0/1
  // labels, yc counts and yg strictly positive values, so each response suits different model
  // families; changing any number invalidates the reference figures below.
  void SetUp() override {
    run("x1 = 0.5 1.2 1.9 2.4 3.1 3.3 4.0 4.8 5.5 6.1 6.4 7.2");
    run("x2 = 2.0 1.1 3.5 2.2 4.1 1.0 3.3 5.0 2.6 4.4 6.0 3.9");
    run("yb = 0 0 1 0 1 0 0 1 1 1 1 1");
    run("yc = 1 0 2 1 3 1 2 4 3 5 6 4");
    run("yg = 1.2 0.9 2.5 1.8 3.9 1.6 2.8 5.1 3.2 5.9 7.7 5.0");
    run("t = table(x1, x2, yb, yc, yg)");
  }
  // Runs the script afresh on each call, so reading two keys fits the model twice. The script must
  // yield a dictionary; a scalar entry such as deviance comes back as a vector of one element.
  std::vector<double> field(const std::string& script, const std::string& key) {
    return doublesOf(run(script)->get(Util::createString(key)));
  }
  // The size assertion returns from this helper alone, which keeps the loop from reading past the
  // shorter vector while the calling test carries on. A tolerance of 0 demands exact equality.
  void expectNear(const std::vector<double>& got, const std::vector<double>& expected, double tolerance, const std::string& what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], tolerance) << what << " at " << i;
  }
};

TEST_F(MlBuiltins, GlmMatchesReferenceFits) {
  struct Case {
    std::string script, key;
    std::vector<double> expected;
    double tolerance;
  };
  // With 12 rows and 3 coefficients the gaussian dispersion divides by 9. Poisson dispersion is
  // fixed at 1, hence its zero tolerance. The gamma dispersion is not deviance over degrees of
  // freedom: that would be 1.6198 / 10 = 0.162, while 0.156 is expected. Tolerances are wider for
  // the fits that iterate.
  const std::vector<Case> cases = {
      // The gaussian family is ordinary least squares; its dispersion is RSS / (n - k).
      {"glm(t, `yg, `x1`x2)", "coefficients", {-1.0017063987073935, 0.391908577519694, 0.9062894830581828}, 1e-10},
      {"glm(t, `yg, `x1`x2)", "deviance", {2.3146629384827504}, 1e-10},
      {"glm(t, `yg, `x1`x2)", "dispersion", {2.3146629384827504 / 9}, 1e-10},
      {"glm(t, `yc, `x1`x2, \"poisson\")", "coefficients", {-0.7845017723870029, 0.16261347820101327, 0.27977456078187324}, 1e-8},
      {"glm(t, `yc, `x1`x2, \"poisson\")", "deviance", {2.308610373258916}, 1e-8},
      {"glm(t, `yc, `x1`x2, \"poisson\")", "nullDeviance", {15.73165524874231}, 1e-8},
      {"glm(t, `yc, `x1`x2, \"poisson\")", "dispersion", {1}, 0},
      {"glm(t, `yg, `x1, \"gamma\")", "coefficients", {0.6353183390397522, -0.07119575124119848}, 1e-8},
      {"glm(t, `yg, `x1, \"gamma\")", "deviance", {1.619821223940855}, 1e-8},
      {"glm(t, `yg, `x1, \"gamma\")", "dispersion", {0.1559999542262273}, 1e-8},
      {"glm(t, `yb, `x1, \"binomial\", \"probit\")", "coefficients", {-1.8461786937311133, 0.5789107924261655}, 1e-7},
  };
  for (const auto& c : cases) expectNear(field(c.script, c.key), c.expected, c.tolerance, c.script + " " + c.key);

  // The local keeps the table alive while a raw Table pointer taken from it is read in the next
  // statement.
  ConstantPtr gauss = run("glm(t, `yg, `x1`x2)")->get(Util::createString("coefficientTable"));
  expectNear(doublesOf(static_cast<Table*>(gauss.get())->getColumn("stdError")),
             {0.3650518829744939, 0.09348296741416699, 0.13167909426135146}, 1e-10, "gaussian standard errors");
  ConstantPtr poisson = run("glm(t, `yc, `x1`x2, \"poisson\")")->get(Util::createString("coefficientTable"));
  expectNear(doublesOf(static_cast<Table*>(poisson.get())->getColumn("stdError")),
             {0.5963548556439974, 0.1209206485053646, 0.16025763486322034}, 1e-7, "poisson standard errors");
  // Pins the row order that the standard errors above rely on: intercept first, then the
  // regressors in the order given.
  EXPECT_EQ(texts(static_cast<Table*>(poisson.get())->getColumn("factor")), (std::vector<std::string>{"intercept", "x1", "x2"}));
}

// No link is passed, so these sums vanish only if each family's default link is its canonical one.
// This needs no reference figures, and so covers families that have none above.
TEST_F(MlBuiltins, GlmCanonicalFitsSolveTheScoreEquations) {
  // With a canonical link the fitted means satisfy X'(y - mu) = 0.
  for (std::string c : {"`yg, `x1, \"gaussian\"", "`yb, `x1, \"binomial\"", "`yc, `x1, \"poisson\"", "`yg, `x1, \"gamma\"",
                        "`yg, `x1, \"inverseGaussian\""}) {
    run("g = glm(t, " + c + ")");
    // Skips the backtick and takes two characters, turning the start of "`yg, `x1" into yg. A
    // response whose name is not two characters long would break this.
    std::string y = c.substr(1, 2);
    // The two sums are the score equations for the intercept and for x1. The script's last
    // expression is its result, and y and x1 are read as session vectors, not as columns of t.
    expectNear(doublesOf(run("mu = predict(g, t); [sum(" + y + " - mu), sum(x1 * (" + y + " - mu))]")), {0, 0}, 1e-7, c);
    EXPECT_TRUE(run("g.converged")->getBool()) << c;
  }
}

// Each script breaks one rule. For example, yg exceeds 1 and so cannot be a binomial response, x3
// is exactly twice x1, and t[0:2] excludes its end, leaving two rows for three coefficients.
TEST_F(MlBuiltins, GlmRefusesBadInput) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"glm(t, `yc, `x1, \"negbin\")", "family must be one of"},
      {"glm(t, `yc, `x1, \"poisson\", \"cubic\")", "link must be one of"},
      {"glm(t, `yg, `x1, \"binomial\")", "must be between 0 and 1"},
      {"glm(t, `nope, `x1)", "no column nope"},
      {"glm(select yg, x1, 2 * x1 as x3 from t, `yg, `x1`x3)", "collinear"},
      {"glm(t[0:2], `yg, `x1`x2)", "more complete observations"},
      {"glm(t, `yg, `x1, \"gaussian\", NULL, NULL, 0)", "maxIter"},
  };
  for (const auto& [script, text] : cases) {
    std::string error = errorOf(script);
    // Checked apart from the text so that a script that wrongly succeeds is told from one that
    // fails with another message.
    EXPECT_FALSE(error.empty()) << script;
    EXPECT_NE(error.find(text), std::string::npos) << script << ": " << error;
  }
  // Rows with a null response or regressor are left out.
  run("u = table(1.0 2.0 NULL 4.0 5.0 as x, 1.1 1.9 3.0 4.2 NULL as y)");
  // Row 2 lacks x and row 4 lacks y, which leaves three of the five rows for the fit. Prediction
  // gives null at row 2 because its feature is missing.
  EXPECT_DOUBLE_EQ(run("glm(u, `y, `x).observations")->getDouble(), 3);
  EXPECT_EQ(doublesOf(run("predict(glm(u, `y, `x), u)"))[2], ND);
}

// The arguments after the feature names are the intercept switch and the penalty strength, which
// is 1 when omitted. Dropping the penalty lets the slopes grow, x2's from 1.05 to 2.45.
TEST_F(MlBuiltins, LogisticRegressionMinimizesThePenalizedLogLoss) {
  expectNear(field("logisticRegression(t, `yb, `x1`x2)", "coefficients"), {-4.600449552513736, 0.482740376563422, 1.0492371420138598},
             1e-8, "lambda 1");
  expectNear(field("logisticRegression(t, `yb, `x1`x2, true, 0)", "coefficients"),
             {-9.202787124022944, 0.583895027874299, 2.446378844423667}, 1e-7, "unpenalized");
  // The prediction is not a copy of yb: rows 2 and 6 fall on the wrong side. Row 2 scores -4.6004
  // + 0.4827 * 1.9 + 1.0492 * 3.5 = -0.011, just below zero, so it gets class 0 although its label
  // is 1.
  EXPECT_EQ(intsOf(run("m = logisticRegression(t, `yb, `x1`x2); m.predict(t)")),
            (std::vector<int>{0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1}));
  // Labels of any type: the second class in sorted order is the positive one.
  EXPECT_EQ(texts(run("t2 = select x1, x2, iif(yb == 1, `up, `down) as side from t; "
                     "predict(logisticRegression(t2, `side, `x1`x2), t2)"))[4],
            "up");
  EXPECT_NE(errorOf("logisticRegression(t, `yc, `x1)").find("exactly two classes"), std::string::npos);
  EXPECT_NE(errorOf("logisticRegression(t, `yb, `x1, true, -1)").find("non-negative"), std::string::npos);
}

TEST_F(MlBuiltins, NaiveBayes) {
  run("m = gaussianNB(yb, t[`x1`x2])");
  // Means have a class per row and a feature per column. Flattening runs down columns, so the
  // transpose makes the list go class by class: class 0 has x1 mean 11.4 / 5 = 2.28 and x2 mean
  // 9.6 / 5 = 1.92.
  expectNear(doublesOf(run("flatten(transpose(m.means))")), {2.28, 1.92, 5.0, 4.214285714285714}, 1e-12, "means");
  // Population variances plus a small smoothing term, 1e-9 times the largest feature variance over
  // all rows. For x1 that variance is 4.2872, so class 0 gets 1.6696 + 0.0000000042872. The 1e-12
  // tolerance is tight enough to notice if the term goes missing.
  expectNear(doublesOf(run("flatten(transpose(m.variances))")),
             {1.6696000042872219, 0.7016000042872221, 3.074285718572937, 1.009795922654569}, 1e-12, "variances");
  EXPECT_EQ(intsOf(run("predict(m, table(3.0 5.0 2.0 4.5 NULL as x1, 2.0 5.0 4.0 1.5 1.0 as x2))")),
            (std::vector<int>{0, 1, 1, 0, INT_NULL}));

  // Hand-worked: class 0 feature probabilities (4/6, 2/6), class 1 (1/5, 4/5).
  run("nb = multinomialNB(`a`a`b, matrix(2 1 0, 1 0 3))");
  // Each vector given to matrix is a column, so the rows are (2,1), (1,0) and (0,3). Class a
  // totals 3 and 1, class b 0 and 3; adding one to each count gives 4/6, 2/6 and 1/5, 4/5, so no
  // probability is zero.
  expectNear(doublesOf(run("flatten(transpose(nb.featureLogProb))")), {std::log(4.0 / 6), std::log(2.0 / 6), std::log(0.2), std::log(0.8)},
             1e-12, "feature log probabilities");
  // The query rows are (1,1) and (0,2). On feature probabilities alone, the first gives 0.222 for
  // a against 0.16 for b, the second 0.111 against 0.64.
  EXPECT_EQ(texts(run("predict(nb, matrix(1 0, 1 2))")), (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(errorOf("multinomialNB(`a`b, -1 2)").find("negative"), std::string::npos);
  EXPECT_NE(errorOf("gaussianNB(`a`b`c, 1 2)").find("same number of rows"), std::string::npos);
}

TEST_F(MlBuiltins, NearestNeighbours) {
  run("c = knn(`a`a`b`b`b, 1 2 3 4 10, \"classifier\", 3)");
  // The three nearest to 0 are 1, 2 and 3 with votes a, a, b; nearest to 3.6 are 4, 3 and 2 with
  // votes b, b, a.
  EXPECT_EQ(texts(run("predict(c, 0 3.6 NULL)")), (std::vector<std::string>{"a", "b", "NULL"}));
  // Equal distances take the earlier row; a tied vote takes the class sorted first.
  EXPECT_EQ(texts(run("predict(knn(`b`a`a, 2 3 9, \"classifier\", 2), [2.5])")), (std::vector<std::string>{"a"}));
  // A regressor averages the neighbours' values: 0 takes 1, 2 and 3, giving 2, and 9 takes 10, 4
  // and 3, giving 17/3.
  expectNear(doublesOf(run("predict(knn(1 2 3 4 10, 1 2 3 4 10, \"regressor\", 3, 1), 0 9)")), {2, 17.0 / 3}, 1e-12, "regressor");
  EXPECT_NE(errorOf("knn(1 2, 1 2, \"classifier\", 3)").find("nNeighbors"), std::string::npos);
  EXPECT_NE(errorOf("knn(1 2, 1 2, \"cluster\", 1)").find("type"), std::string::npos);
  EXPECT_NE(errorOf("predict(c, matrix(1 2, 3 4))").find("trained on 1"), std::string::npos);
}

TEST_F(MlBuiltins, KMeans) {
  // Hand-worked from the given centres: 1 -> {1}, then {1 2 3} and {10 11 12}.
  run("m = kmeans(1.0 2.0 3.0 10.0 11.0 12.0, 2, NULL, NULL, matrix([1.0, 2.0]))");
  // The first pass leaves {1} and {2 3 10 11 12}, whose mean is 7.6. The boundary then lies at
  // 4.3, so 2 and 3 change sides and the centres settle at 2 and 11.
  expectNear(doublesOf(run("flatten(m.centers)")), {2, 11}, 1e-12, "centres");
  EXPECT_EQ(intsOf(run("m.labels")), (std::vector<int>{0, 0, 0, 1, 1, 1}));
  // Inertia is the sum of squared distances to the assigned centres: 1 + 0 + 1 on each side.
  EXPECT_DOUBLE_EQ(run("m.inertia")->getDouble(), 4);
  // 7 lies 5 from the centre 2 and 4 from the centre 11, so it joins the second cluster.
  EXPECT_EQ(intsOf(run("predict(m, 0.0 7.0 NULL)")), (std::vector<int>{0, 1, INT_NULL}));

  // Seeded k-means++ is reproducible and separates distant blobs whatever the seed.
  run("blobs = table(join(randNormal(0, 0.1, 50), randNormal(5, 0.1, 50)) as a, join(randNormal(0, 0.1, 50), randNormal(5, 0.1, 50)) as b)");
  for (int seed : {1, 7, 42}) {
    std::string s = std::to_string(seed);
    std::vector<int> labels = intsOf(run("kmeans(blobs, 2, 300, " + s + ").labels"));
    EXPECT_EQ(labels, intsOf(run("kmeans(blobs, 2, 300, " + s + ").labels"))) << seed;
    // Which blob gets number 0 depends on the seed, so rows are compared with row 0's label rather
    // than with a fixed number. The first 50 rows form one blob and the rest the other.
    for (int i = 1; i < 100; ++i) EXPECT_EQ(labels[i] == labels[0], i < 50) << seed << " row " << i;
  }
  EXPECT_NE(errorOf("kmeans(1 2, 3)").find("k must not exceed"), std::string::npos);
  EXPECT_NE(errorOf("kmeans(1 2 3, 2, NULL, NULL, \"best\")").find("init"), std::string::npos);
}

TEST_F(MlBuiltins, GaussianMixture) {
  run("setRandomSeed(3); blobs = table(join(randNormal(0, 1, 200), randNormal(8, 0.5, 100)) as a, join(randNormal(0, 1, 200), randNormal(-4, 0.5, 100)) as b)");
  run("m = gmm(blobs, 2, NULL, NULL, 11)");
  std::vector<double> w = doublesOf(run("m.weights")), means = doublesOf(run("flatten(transpose(m.means))"));
  // Component order is not fixed, so the larger weight identifies the 200-row blob. Means are
  // listed component by component, putting component i's a at 2i and its b at 2i + 1.
  size_t big = w[0] > w[1] ? 0 : 1;
  // The blobs are so far apart that rows belong almost wholly to one component, which is why the
  // weight can be held to 200 / 300 within 1e-9 while the means need room for sampling noise.
  EXPECT_NEAR(w[big], 2.0 / 3, 1e-9);
  EXPECT_NEAR(means[big * 2], 0, 0.3);
  EXPECT_NEAR(means[(1 - big) * 2], 8, 0.2);
  EXPECT_NEAR(means[(1 - big) * 2 + 1], -4, 0.2);
  EXPECT_TRUE(run("m.converged")->getBool());
  // The mixture's own labels are what predict gives on the training rows.
  EXPECT_EQ(intsOf(run("m.labels")), intsOf(run("predict(m, blobs)")));
  // A single component is the sample mean and population covariance (plus regCovar).
  run("one = gmm(table(1.0 2.0 4.0 as a, 2.0 2.0 5.0 as b), 1)");
  expectNear(doublesOf(run("flatten(one.means)")), {7.0 / 3, 3}, 1e-12, "one mean");
  // Covariances divide by n = 3: a has 21 / 3 - 49 / 9 = 14/9, and the cross term is 26 / 3 - 7 =
  // 5/3. The 1e-6 is added on the diagonal only.
  expectNear(doublesOf(run("flatten(one.covariances[0])")), {14.0 / 9 + 1e-6, 5.0 / 3, 5.0 / 3, 2 + 1e-6}, 1e-12, "one covariance");
}

TEST_F(MlBuiltins, PrincipalComponents) {
  run("u = table(x1, x2, x1 * x2 / 10 as x3)");
  run("p = pca(u)");
  // Each group of three is one component's loadings on x1, x2 and x3. A component's sign is
  // arbitrary in the mathematics, so the expected values also pin a sign choice: here the largest
  // loading of each component is positive.
  expectNear(doublesOf(run("flatten(transpose(p.components))")),
             {0.7634191304136817, 0.474610695764073, 0.43810491755373, -0.5853618544841213, 0.7950934044903532,
              0.15867569899278858, -0.2730251465219426, -0.3775859711407222, 0.884808512484136},
             1e-9, "components");
  // These variances divide by n - 1 = 11. They sum to 8.517, the total sample variance of the
  // three columns, and the ratios below are shares of it: 7.3786 / 8.517 = 0.866.
  expectNear(doublesOf(run("p.explainedVariance")), {7.378648950465614, 1.0882980755938023, 0.04996709515270219}, 1e-9, "variance");
  expectNear(doublesOf(run("p.explainedVarianceRatio")), {0.8663523954161337, 0.1277807971414554, 0.005866807442410952}, 1e-12,
             "ratio");
  // Scores are taken after subtracting the training means. The first row is (-3.367, -1.258,
  // -1.359) from the mean, and its product with the first component is -3.763.
  expectNear(doublesOf(run("flatten(predict(p, u[0:1]))")), {-3.7627807808513727, 0.754585434514981, 0.19185890517667484}, 1e-9, "scores");
  // Scaling uses the population deviation while the variances still divide by n - 1, so the total
  // is 36 / 11 = 3.273 rather than 3. The two kept components already sum to 3.243.
  expectNear(doublesOf(run("pca(u, `x1`x2`x3, 2, true).explainedVariance")), {2.865931600774579, 0.3773268079272185}, 1e-9,
             "normalized, two components");
  EXPECT_NE(errorOf("pca(u, NULL, 4)").find("k must be"), std::string::npos);
  EXPECT_NE(errorOf("pca(table(1.0 2.0 as a, 1.0 1.0 as b), NULL, NULL, true)").find("no spread"), std::string::npos);
}

TEST_F(MlBuiltins, CrossValidatedPenalties) {
  // With 23 rows, none of the fold counts 5, 4 and 3 used below divides evenly, so folds of
  // unequal size are exercised.
  run("cv = table("
      "[0.034, -0.298, 0.747, 0.68, 0.825, -0.87, -1.92, -1.492, -0.744, 0.545, 0.348, -0.662, 0.528, 0.627, 0.614, -0.25, 0.343, 0.492, -0.178, -1.574, -1.007, 1.302, 0.244] as c0, "
      "[1.36, -0.527, -1.847, -0.137, -0.203, -1.514, -0.814, 0.037, 0.385, 1.043, 0.248, -0.838, -0.739, 0.402, 0.603, 0.782, -0.876, -0.522, 0.632, 0.883, 1.257, -1.6, 1.514] as c1, "
      "[1.225, 0.57, 1.567, -0.379, -0.153, 0.395, -0.468, 0.897, 0.717, -0.207, 1.099, -1.734, 1.386, 0.956, -1.768, -0.439, 0.599, 1.086, 1.26, 0.465, -1.262, -0.303, 2.024] as c2, "
      "[-0.51, -0.056, -0.096, 0.463, 0.686, -0.671, -1.193, -0.233, -0.3, -0.814, -1.285, 0.126, 0.822, -1.332, 0.347, -0.018, -0.105, 0.605, 1.791, -0.094, 0.567, -1.309, -1.778] as c3, "
      "[-2.761, 1.341, 6.548, 1.517, 1.001, 2.079, -1.406, -2.206, -2.258, -1.021, 0.602, 0.088, 2.508, -0.605, -1.204, -1.106, 2.294, 0.956, -0.085, -3.563, -2.717, 5.112, -2.424] as y)");
  // The references fit every fold to full precision, so the fits here do too.
  run("x = `c0`c1`c2`c3");
  run("lasso = lassoCV(cv, `y, x, NULL, true, 5, 100000, 1e-12)");
  EXPECT_NEAR(doublesOf(run("lasso.alphas"))[0], 1.978936933837429, 1e-12);
  // The chosen penalty is a thousandth of the largest one tried.
  EXPECT_NEAR(run("lasso.alpha")->getDouble(), 0.0019789369338374285, 1e-15);
  expectNear(doublesOf(run("lasso.coefficients")),
             {0.13637021570676078, 1.3260504826257806, -2.006419942230107, 0.22892184381403025, 0.20670319111976637}, 1e-8, "lasso");
  run("net = elasticNetCV(cv, `y, x, NULL, 0.5, true, 4, 100000, 1e-12)");
  // The largest penalty scales with 1 / l1Ratio: at 0.5 it is twice the lasso's 1.97894. A ratio
  // of 0 has no such starting point and is refused below.
  EXPECT_NEAR(doublesOf(run("net.alphas"))[0], 3.9578738676748575, 1e-12);
  EXPECT_NEAR(run("net.alpha")->getDouble(), 0.05232076326117787, 1e-12);
  expectNear(doublesOf(run("net.coefficients")),
             {0.13415147834422386, 1.2638551431606047, -1.9321820830376832, 0.2001796776024672, 0.16136599177153257}, 1e-8, "net");
  // Given alphas are tried largest first; mseMean follows that order.
  run("given = lassoCV(cv, `y, x, 0.01 1.0 0.1 0.3, true, 3, 100000, 1e-12)");
  expectNear(doublesOf(run("given.alphas")), {1.0, 0.3, 0.1, 0.01}, 0, "given alphas");
  expectNear(doublesOf(run("given.mseMean")), {3.4878950954406944, 0.8771421002244375, 0.7742591784700634, 0.7927948905260007}, 1e-9,
             "fold errors");
  // The smallest mean error, 0.7743, stands third in the descending order, which is 0.1. Reading
  // it against the order in which the alphas were passed would pick another value.
  EXPECT_DOUBLE_EQ(run("given.alpha")->getDouble(), 0.1);
  expectNear(doublesOf(run("predict(given, cv[0:2])")),
             doublesOf(run("c = given.coefficients; c[0] + c[1] * cv.c0[0:2] + c[2] * cv.c1[0:2] + c[3] * cv.c2[0:2] + c[4] * cv.c3[0:2]")),
             1e-12, "predict");
  EXPECT_NE(errorOf("lassoCV(cv, `y, x, NULL, true, 30)").find("cv must not exceed"), std::string::npos);
  EXPECT_NE(errorOf("lassoCV(cv, `y, x, -1.0)").find("non-negative"), std::string::npos);
  EXPECT_NE(errorOf("elasticNetCV(cv, `y, x, NULL, 0)").find("l1Ratio must be positive"), std::string::npos);
}

TEST_F(MlBuiltins, RandomForests) {
  // Fixing the session seed pins the data. quadrant adds 1 for a > 5 and 2 for b > 5, giving
  // classes 0 to 3, and step depends on a alone.
  run("setRandomSeed(1); a = rand(10.0, 400); b = rand(10.0, 400); quadrant = iif(a > 5, 1, 0) + iif(b > 5, 2, 0)");
  run("grid = table(a, b, quadrant, iif(a > 5, 10.0, 0.0) as step)");
  // One point well inside each quadrant, in class order, and a last row whose null feature must
  // give a null prediction.
  run("q = table(2.0 8.0 2.0 8.0 NULL as a, 2.0 2.0 8.0 8.0 1.0 as b)");
  // After the feature names come numClasses, maxFeatures, numTrees, numBins, maxDepth,
  // minImpurityDecrease and the seed. The regressor takes the same list without numClasses, so its
  // positions shift by one.
  run("m = randomForestClassifier(grid, `quadrant, `a`b, 4, NULL, 20, NULL, NULL, NULL, 7)");
  EXPECT_EQ(intsOf(run("predict(m, q)")), (std::vector<int>{0, 1, 2, 3, INT_NULL}));
  // A seed makes the forest reproducible; another seed grows other trees.
  EXPECT_EQ(doublesOf(run("m.nodeThreshold")), doublesOf(run("randomForestClassifier(grid, `quadrant, `a`b, 4, NULL, 20, NULL, NULL, NULL, 7).nodeThreshold")));
  EXPECT_NE(doublesOf(run("m.nodeThreshold")), doublesOf(run("randomForestClassifier(grid, `quadrant, `a`b, 4, NULL, 20, NULL, NULL, NULL, 8).nodeThreshold")));
  // Stumps with a threshold between every two values find the step exactly: each leaf
  // is the mean of one side's bootstrap rows.
  expectNear(doublesOf(run("predict(randomForestRegressor(grid, `step, `a`b, 2, 5, 1000, 1, NULL, 3), q)")), {0, 10, 0, 10, ND}, 1e-12,
             "stumps");
  // Depth bounds the trees: a depth-1 tree has three nodes.
  EXPECT_EQ(intsOf(run("randomForestRegressor(grid, `step, `a, NULL, 1, NULL, 1, NULL, 3).nodeLeft")), (std::vector<int>{1, -1, -1}));
  // A split must reduce the weighted impurity by minImpurityDecrease: the step's variance is 25.
  EXPECT_EQ(intsOf(run("randomForestRegressor(grid, `step, `a, NULL, 1, NULL, NULL, 30, 3).nodeLeft")), (std::vector<int>{-1}));
  // Each call puts one argument just out of range or in conflict with the data, such as labels up
  // to 3 with three classes, or three features to try when only two exist.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"randomForestClassifier(grid, `quadrant, `a`b, 3)", "from 0 to numClasses - 1"},
      {"randomForestClassifier(grid, `step, `a`b, 1)", "numClasses"},
      {"randomForestRegressor(grid, `step, `a`b, 3)", "maxFeatures"},
      {"randomForestRegressor(grid, `step, `a`b, NULL, 0)", "numTrees"},
      {"randomForestRegressor(grid, `step, `a`b, NULL, NULL, 1)", "numBins"},
      {"randomForestRegressor(grid, `step, `a`b, NULL, NULL, NULL, 100)", "maxDepth"},
  };
  // The streamed text is evaluated only on failure, so the second errorOf call does not run the
  // script again when the check passes.
  for (const auto& [script, text] : errors) EXPECT_NE(errorOf(script).find(text), std::string::npos) << script << ": " << errorOf(script);
  // A damaged model whose child points back up is refused instead of walked forever.
  run("bad = m; nodes = bad[`nodeLeft]; nodes[0] = 0; bad[`nodeLeft] = nodes");
  // Setting entry 0 to 0 makes the root its own left child, the shortest possible loop.
  EXPECT_NE(errorOf("predict(bad, q)").find("not a valid"), std::string::npos);
}

TEST_F(MlBuiltins, Boosting) {
  // Hand-worked SAMME with stumps: the first splits at 3.5 and misses x = 2 (err 0.2,
  // weight log 4); x = 2 then weighs 0.5 and the second splits at 1.5, missing x = 3
  // (err 0.125, weight log 7).
  run("five = table(1.0 2.0 3.0 4.0 5.0 as x, 0 1 0 1 1 as y)");
  // maxDepth is left null and must give stumps: a deeper tree could separate all five rows and end
  // the boosting at once.
  run("m = adaBoostClassifier(five, `y, `x, 2, NULL, 2, NULL, NULL, NULL, NULL, 1)");
  // A weight is log((1 - err) / err): log(0.8 / 0.2) and log(0.875 / 0.125). After the first tree,
  // x = 2 has its 0.2 multiplied by 4, which is 0.8 out of a total of 1.6, so half, and the other
  // four rows keep 0.125 each.
  expectNear(doublesOf(run("m.treeWeights")), {std::log(4.0), std::log(7.0)}, 1e-12, "tree weights");
  // The trees share flat node arrays, and treeRoots holds each tree's first node, so this indexing
  // reads the root thresholds. They are midpoints between neighbouring x values.
  expectNear(doublesOf(run("m.nodeThreshold[m.treeRoots]")), {3.5, 1.5}, 1e-12, "stump thresholds");
  // A perfect first tree ends the boosting with weight 1.
  expectNear(doublesOf(run("adaBoostClassifier(table(1.0 2.0 3.0 4.0 as x, 0 0 1 1 as y), `y, `x, 2).treeWeights")), {1}, 0,
             "perfect tree");
  // x = 2 and 3: the second tree's log 7 outvotes the first's log 4.
  EXPECT_EQ(intsOf(run("predict(m, 1.0 2.0 3.0 NULL)")), (std::vector<int>{0, 1, 1, INT_NULL}));

  run("setRandomSeed(1); a = rand(10.0, 400); b = rand(10.0, 400); quadrant = iif(a > 5, 1, 0) + iif(b > 5, 2, 0)");
  run("grid = table(a, b, quadrant, iif(a > 5, 10.0, 0.0) + b as y)");
  run("q = table(2.0 8.0 2.0 8.0 as a, 2.0 2.0 8.0 8.0 as b)");
  // Depth 2 lets a single tree split on both a and b, which telling four quadrants apart requires.
  EXPECT_EQ(intsOf(run("predict(adaBoostClassifier(grid, `quadrant, `a`b, 4, NULL, 20, NULL, 2, NULL, NULL, 5), q)")),
            (std::vector<int>{0, 1, 2, 3}));
  run("r = adaBoostRegressor(grid, `y, `a`b, NULL, 30, NULL, NULL, NULL, NULL, NULL, 5)");
  // The true values are b, plus 10 when a > 5. The trees are step functions approximating the
  // slope in b, hence the wide tolerance.
  expectNear(doublesOf(run("predict(r, q)")), {2, 12, 8, 18}, 1.5, "R2 regressor");
  EXPECT_EQ(doublesOf(run("predict(r, q)")),
            doublesOf(run("predict(adaBoostRegressor(grid, `y, `a`b, NULL, 30, NULL, NULL, NULL, NULL, NULL, 5), q)")));
  EXPECT_NE(errorOf("adaBoostRegressor(grid, `y, `a`b, NULL, NULL, NULL, NULL, NULL, NULL, \"huber\")").find("loss"), std::string::npos);
  EXPECT_NE(errorOf("adaBoostClassifier(grid, `quadrant, `a`b, 4, NULL, NULL, NULL, NULL, NULL, 0)").find("learningRate"),
            std::string::npos);
}

TEST_F(MlBuiltins, ModelsSurviveSaveAndLoad) {
  std::string path = ::testing::TempDir() + "ml_model.bin";
  run("path = \"" + path + "\"");
  // One fit per kind of model. Those trained on x1 and x2 still accept the whole of t because
  // prediction picks columns by their stored names.
  for (std::string fit : {"glm(t, `yc, `x1`x2, \"poisson\")", "logisticRegression(t, `yb, `x1`x2)", "gaussianNB(yb, t[`x1`x2])",
                          "knn(yc, t[`x1`x2], \"regressor\", 3)", "kmeans(t[`x1`x2], 3, NULL, 5)", "pca(t[`x1`x2])",
                          "gmm(t[`x1`x2], 2, NULL, NULL, 5)", "lassoCV(t, `yg, `x1`x2)",
                          "elasticNetCV(t, `yg, `x1`x2)",
                          "randomForestClassifier(t, `yb, `x1`x2, 2, NULL, 5, NULL, NULL, NULL, 1)",
                          "randomForestRegressor(t, `yg, `x1`x2, NULL, 5, NULL, NULL, NULL, 1)",
                          "adaBoostClassifier(t, `yb, `x1`x2, 2, NULL, 5)", "adaBoostRegressor(t, `yg, `x1`x2, NULL, 5)"}) {
    run("m = " + fit + "; saveModel(m, path); back = loadModel(path)");
    // Flattening lets matrix results such as the pca scores be compared like vectors. The
    // comparison is on printed text, so it holds to printed precision. Both models come from one
    // fit, so the unseeded fits need no reproducibility.
    EXPECT_EQ(texts(run("flatten(predict(back, t))")), texts(run("flatten(predict(m, t))"))) << fit;
  }
  // The file must be gone before the error cases, whose first entry expects loadModel to find
  // nothing at this path.
  std::remove(path.c_str());
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"loadModel(path)", "is not a file"},
      {"saveModel(dict(`a`b, 1 2), path)", "model dictionary"},
      {"saveModel(kmeans(x1, 2), \"/no/such/dir/m.bin\")", "cannot open"},
      {"predict(dict([\"modelName\"], [\"nothing\"]), t)", "no model named nothing"},
      {"predict(1 2 3, t)", "model dictionary"},
  };
  for (const auto& [script, text] : errors) EXPECT_NE(errorOf(script).find(text), std::string::npos) << script << ": " << errorOf(script);
  // A file that holds another value, or garbage, is no model.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // Plain text stands in for a file of another kind; it exists, so loading gets past the
  // missing-file error and must fail on the content.
  std::fputs("not a model", f);
  std::fclose(f);
  EXPECT_NE(errorOf("loadModel(path)").find("does not hold a model"), std::string::npos);
  std::remove(path.c_str());
}

}  // namespace vlm::ml_functions_test
