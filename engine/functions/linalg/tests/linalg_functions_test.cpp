#include <gtest/gtest.h>

#include <cblas.h>
#define LAPACK_COMPLEX_CPP
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/functions/linalg/blas_threads.h"
#include "engine/functions/linalg/dense_matrix.h"
#include "engine/functions/linalg/recursive_factor.h"
#include "engine/functions/tests/builtin_test_support.h"
#include "engine/parallel/parallel.h"
#include "engine/tables/table.h"

namespace vlm::linalg_functions_test {

using namespace builtin_test_support;
constexpr double ND = DOUBLE_NULL;

// A matrix from its rows.
VectorPtr matrix(const std::vector<std::vector<double>>& rows) {
  size_t r = rows.size(), c = rows[0].size();
  std::vector<double> flat;
  for (size_t j = 0; j < c; ++j)
    for (size_t i = 0; i < r; ++i) flat.push_back(rows[i][j]);
  VectorPtr m = doubles(flat);
  m->reshape(static_cast<INDEX>(c), static_cast<INDEX>(r));
  return m;
}

// The element at row r, column c of an engine matrix.
double at(const ConstantPtr& m, INDEX r, INDEX c) { return m->getDouble(c * m->rows() + r); }

ConstantPtr product(const ConstantPtr& a, const ConstantPtr& b) { return call("dot", {a, b}); }

void expectMatrixNear(const ConstantPtr& got, const ConstantPtr& expected, double tol, const std::string& what) {
  ASSERT_EQ(got->rows(), expected->rows()) << what;
  ASSERT_EQ(got->columns(), expected->columns()) << what;
  for (INDEX r = 0; r < got->rows(); ++r)
    for (INDEX c = 0; c < got->columns(); ++c) EXPECT_NEAR(at(got, r, c), at(expected, r, c), tol) << what << " " << r << "," << c;
}

const std::vector<std::vector<double>> kSpd = {{4, 2, 1}, {2, 5, 3}, {1, 3, 6}};

TEST(LinalgBuiltins, ProductsDeterminantInverseAndSolve) {
  VectorPtr a = matrix(kSpd);
  EXPECT_NEAR(call("det", {a})->getDouble(), 67, 1e-10);
  ConstantPtr inv = call("inverse", {a});
  EXPECT_NEAR(at(inv, 0, 0), 0.31343284, 1e-8);
  EXPECT_NEAR(at(inv, 1, 2), -0.14925373, 1e-8);
  expectMatrixNear(product(a, inv), call("eye", {Util::createInt(3)}), 1e-12, "A inv(A)");
  // dot of vectors is their inner product; matrix times vector is a vector.
  EXPECT_DOUBLE_EQ(product(doubles({1, 2, 3}), doubles({4, 5, 6}))->getDouble(), 32);
  EXPECT_EQ(doublesOf(product(a, doubles({1, 0, 0}))), (std::vector<double>{4, 2, 1}));
  std::vector<double> x = doublesOf(call("solve", {a, doubles({7, 10, 10})}));
  EXPECT_NEAR(x[0], 1, 1e-12);
  EXPECT_NEAR(x[1], 1, 1e-12);
  EXPECT_NEAR(x[2], 1, 1e-12);
  EXPECT_TRUE(call("dot", {doubles({1, ND}), doubles({1, 2})})->isNull());

  VectorPtr singular = matrix({{1, 2}, {2, 4}});
  EXPECT_DOUBLE_EQ(call("det", {singular})->getDouble(), 0);
  EXPECT_THROW(call("inverse", {singular}), IllegalArgumentException);
  EXPECT_THROW(call("solve", {singular, doubles({1, 2})}), IllegalArgumentException);
  EXPECT_THROW(call("det", {matrix({{1, 2, 3}, {4, 5, 6}})}), IllegalArgumentException);
  EXPECT_THROW(call("dot", {matrix({{1, 2}}), matrix({{1, 2}})}), IllegalArgumentException);
  EXPECT_THROW(call("inverse", {matrix({{1, ND}, {0, 1}})}), IllegalArgumentException);
}

TEST(LinalgBuiltins, DecompositionsRebuildTheirMatrix) {
  VectorPtr a = matrix(kSpd);
  ConstantPtr l = call("cholesky", {a});
  expectMatrixNear(product(l, call("transpose", {l})), a, 1e-12, "L L'");
  EXPECT_EQ(at(l, 0, 2), 0);
  EXPECT_THROW(call("cholesky", {matrix({{1, 2}, {2, 1}})}), IllegalArgumentException);

  VectorPtr g = matrix({{0, 2, 1}, {3, 1, 4}, {1, 5, 9}});
  ConstantPtr plu = call("lu", {g});
  expectMatrixNear(product(product(plu->get(0), plu->get(1)), plu->get(2)), g, 1e-12, "P L U");

  VectorPtr tall = matrix({{1, 2}, {3, 4}, {5, 6}});
  ConstantPtr qr = call("qr", {tall});
  EXPECT_EQ(qr->get(0)->rows(), 3);
  EXPECT_EQ(qr->get(0)->columns(), 3);
  expectMatrixNear(product(qr->get(0), qr->get(1)), tall, 1e-12, "Q R");
  ConstantPtr thin = call("qr", {tall, Util::createString("economic")});
  EXPECT_EQ(thin->get(0)->columns(), 2);
  expectMatrixNear(product(thin->get(0), thin->get(1)), tall, 1e-12, "thin Q R");

  ConstantPtr usv = call("svd", {tall});
  std::vector<double> s = doublesOf(usv->get(1));
  EXPECT_NEAR(s[0], 9.52551809, 1e-8);
  EXPECT_NEAR(s[1], 0.51430058, 1e-8);
  EXPECT_EQ(usv->get(0)->columns(), 3);  // full U
  ConstantPtr thinSvd = call("svd", {tall, Util::createBool(false)});
  VectorPtr sigma = matrix({{s[0], 0}, {0, s[1]}});
  expectMatrixNear(product(product(thinSvd->get(0), sigma), thinSvd->get(2)), tall, 1e-12, "U S Vh");

  ConstantPtr eig = call("eig", {a});
  std::vector<double> values = doublesOf(eig->get(Util::createString("values")));
  EXPECT_NEAR(values[0], 1.92134694, 1e-8);
  EXPECT_NEAR(values[2], 9.34849393, 1e-8);
  ConstantPtr vectors = eig->get(Util::createString("vectors"));
  for (INDEX k = 0; k < 3; ++k) {
    std::vector<double> av = doublesOf(product(a, vectors->getColumn(k)));
    for (INDEX i = 0; i < 3; ++i) EXPECT_NEAR(av[i], values[k] * at(vectors, i, k), 1e-10);
  }
  // A non-symmetric matrix with real eigenvalues.
  VectorPtr n = matrix({{2, 1, 0}, {1, 3, 1}, {0, 0, 4}});
  ConstantPtr en = call("eig", {n});
  std::vector<double> ev = doublesOf(en->get(Util::createString("values")));
  std::sort(ev.begin(), ev.end());
  EXPECT_NEAR(ev[0], 1.38196601, 1e-8);
  EXPECT_NEAR(ev[1], 3.61803399, 1e-8);
  EXPECT_NEAR(ev[2], 4, 1e-8);
  ConstantPtr nv = en->get(Util::createString("vectors"));
  std::vector<double> evs = doublesOf(en->get(Util::createString("values")));
  for (INDEX k = 0; k < 3; ++k) {
    std::vector<double> av = doublesOf(product(n, nv->getColumn(k)));
    for (INDEX i = 0; i < 3; ++i) EXPECT_NEAR(av[i], evs[k] * at(nv, i, k), 1e-9);
  }
  EXPECT_THROW(call("eig", {matrix({{0, -1}, {1, 0}})}), IllegalArgumentException);  // a rotation

  ConstantPtr tz = call("schur", {matrix({{0, -1, 2}, {1, 0, 3}, {0.5, 1, 1}})});
  ConstantPtr z = tz->get(1);
  expectMatrixNear(product(product(z, tz->get(0)), call("transpose", {z})), matrix({{0, -1, 2}, {1, 0, 3}, {0.5, 1, 1}}), 1e-10, "Z T Z'");

  ConstantPtr q = call("gramSchmidt", {tall});
  expectMatrixNear(product(call("transpose", {q}), q), call("eye", {Util::createInt(2)}), 1e-12, "Q'Q");
  EXPECT_THROW(call("gramSchmidt", {matrix({{1, 2}, {2, 4}})}), IllegalArgumentException);
}

// Q as LAPACK forms it from dgeqrf's reflectors (dorgqr), full or thin: the reference
// for the Q that DenseMatrix::qr forms in blocks from fewer than 256 reflectors.
DenseMatrix lapackQ(const DenseMatrix& a, bool full) {
  size_t m = a.rows(), n = a.cols(), k = std::min(m, n), qCols = full ? m : k;
  DenseMatrix f = a, q(m, qCols);
  std::vector<double> tau(k);
  LAPACKE_dgeqrf(LAPACK_COL_MAJOR, static_cast<int>(m), static_cast<int>(n), f.column(0), static_cast<int>(m),
                 tau.data());
  for (size_t j = 0; j < k; ++j) std::copy(f.column(j), f.column(j) + m, q.column(j));
  LAPACKE_dorgqr(LAPACK_COL_MAJOR, static_cast<int>(m), static_cast<int>(qCols), static_cast<int>(k), q.column(0),
                 static_cast<int>(m), tau.data());
  return q;
}

// Tall, wide and square, one block of reflectors or several with a short last one, full
// and thin, Q formed from blocks of reflectors or by LAPACK's own routine (from 256
// reflectors on: over the reflectors in place when the matrix has Q's columns, else in a
// matrix of its own): Q is LAPACK's to rounding (same signs), R is zero below its
// diagonal and Q R is the matrix.
TEST(LinalgBuiltins, QrFormsLapacksQ) {
  struct Case {
    size_t m, n;
  };
  for (Case c : {Case{9, 5}, Case{5, 9}, Case{100, 100}, Case{150, 70}, Case{70, 150}, Case{1, 1}, Case{300, 300},
                 Case{400, 270}, Case{270, 400}}) {
    DenseMatrix a(c.m, c.n);
    std::mt19937 bits(7);
    for (size_t i = 0; i < c.m * c.n; ++i) a.column(0)[i] = static_cast<double>(bits()) / 4294967296.0 - 0.5;
    for (bool full : {true, false}) {
      std::string what = std::to_string(c.m) + "x" + std::to_string(c.n) + (full ? " full" : " thin");
      DenseMatrix q, r;
      a.qr(q, r, full);
      DenseMatrix expected = lapackQ(a, full);
      ASSERT_EQ(q.rows(), expected.rows()) << what;
      ASSERT_EQ(q.cols(), expected.cols()) << what;
      for (size_t i = 0; i < q.data().size(); ++i) ASSERT_NEAR(q.data()[i], expected.data()[i], 1e-12) << what << " at " << i;
      for (size_t j = 0; j < r.cols(); ++j)
        for (size_t i = j + 1; i < r.rows(); ++i) ASSERT_EQ(r(i, j), 0.0) << what << " at " << i << "," << j;
      DenseMatrix rebuilt = q * r;
      for (size_t i = 0; i < a.data().size(); ++i) ASSERT_NEAR(rebuilt.data()[i], a.data()[i], 1e-12) << what << " at " << i;
    }
  }
}

TEST(LinalgBuiltins, ShapesAndNorms) {
  VectorPtr b = matrix({{1, 2}, {3, 4}, {5, 6}});
  EXPECT_EQ(doublesOf(call("diag", {b})), (std::vector<double>{1, 4}));
  EXPECT_EQ(doublesOf(call("diag", {doubles({1, 2})})), (std::vector<double>{1, 0, 0, 2}));
  EXPECT_EQ(doublesOf(call("tril", {b})), (std::vector<double>{1, 3, 5, 0, 4, 6}));
  EXPECT_EQ(doublesOf(call("triu", {b, Util::createInt(-1)})), (std::vector<double>{1, 3, 0, 2, 4, 6}));
  VectorPtr im = ints({1, 2, 3, 4});
  im->reshape(2, 2);
  EXPECT_EQ(call("triu", {im})->getType(), DT_INT);
  EXPECT_EQ(show(call("flip", {b})), (std::vector<std::string>{"6", "4", "2", "5", "3", "1"}));
  EXPECT_EQ(doublesOf(call("flip", {b, Util::createInt(1)})), (std::vector<double>{2, 4, 6, 1, 3, 5}));
  ConstantPtr tiled = call("repmat", {matrix({{1, 2}}), Util::createInt(2), Util::createInt(2)});
  EXPECT_EQ(tiled->rows(), 2);
  EXPECT_EQ(doublesOf(tiled), (std::vector<double>{1, 1, 2, 2, 1, 1, 2, 2}));
  ConstantPtr joined = call("concatMatrix", {Util::createVectorFrom(DT_ANY, {b, b}), Util::createBool(false)});
  EXPECT_EQ(joined->rows(), 6);
  VectorPtr pairDim = Util::createPair(DT_INT);
  pairDim->set(0, Util::createInt(2));
  pairDim->set(1, Util::createInt(3));
  ConstantPtr reshaped = call("reshape", {ints({1, 2, 3, 4, 5, 6}), pairDim});
  EXPECT_EQ(reshaped->rows(), 2);
  EXPECT_EQ(reshaped->columns(), 3);
  EXPECT_EQ(reshaped->getType(), DT_INT);
  EXPECT_EQ(call("reshape", {reshaped})->isMatrix(), false);
  EXPECT_THROW(call("reshape", {ints({1, 2, 3}), pairDim}), IllegalArgumentException);
  EXPECT_THROW(call("tril", {doubles({1, 2})}), IllegalArgumentException);

  EXPECT_NEAR(call("norm", {b})->getDouble(), 9.539392014169456, 1e-12);
  EXPECT_NEAR(call("norm", {b, Util::createInt(1)})->getDouble(), 12, 1e-12);
  EXPECT_NEAR(call("norm", {b, Util::createInt(2)})->getDouble(), 9.525518091565107, 1e-10);
  EXPECT_NEAR(call("norm", {b, Util::createString("nuc")})->getDouble(), 10.03981867222375, 1e-10);
  EXPECT_NEAR(call("norm", {b, Util::createString("inf")})->getDouble(), 11, 1e-12);
  EXPECT_NEAR(call("norm", {doubles({3, -4})})->getDouble(), 5, 1e-12);
  EXPECT_NEAR(call("vectorNorm", {doubles({3, -4}), Util::createInt(1)})->getDouble(), 7, 1e-12);
  EXPECT_EQ(doublesOf(call("vectorNorm", {b, Util::createString("inf"), Util::createInt(0)})), (std::vector<double>{5, 6}));
  EXPECT_THROW(call("norm", {b, Util::createInt(3)}), IllegalArgumentException);
}

// Matrices of one element, right-hand sides of several columns, and shapes or nulls
// the factorizations refuse.
TEST(LinalgBuiltins, OneByOneSeveralRightHandSidesAndRefusedShapes) {
  VectorPtr one = matrix({{4}});
  EXPECT_EQ(doublesOf(call("solve", {one, doubles({8})})), (std::vector<double>{2}));
  EXPECT_EQ(doublesOf(call("inverse", {one})), (std::vector<double>{0.25}));
  EXPECT_EQ(doublesOf(call("cholesky", {one})), (std::vector<double>{2}));
  ConstantPtr eig = call("eig", {one});
  EXPECT_EQ(doublesOf(eig->get(Util::createString("values"))), (std::vector<double>{4}));
  EXPECT_EQ(std::fabs(eig->get(Util::createString("vectors"))->getDouble(0)), 1);

  VectorPtr a = matrix(kSpd), b = matrix({{1, 2}, {3, -1}, {0.5, 4}});
  ConstantPtr x = call("solve", {a, b});
  ASSERT_TRUE(x->isMatrix());
  expectMatrixNear(product(a, x), b, 1e-12, "A X = B");
  // The input is left as it was by the factorizations that work in a copy.
  ConstantPtr before = a->getValue();
  call("inverse", {a});
  call("cholesky", {a});
  call("eig", {a});
  expectMatrixNear(a, before, 0, "input kept");

  VectorPtr wide = matrix({{1, 2, 3}, {4, 5, 6}});
  for (const char* name : {"inverse", "cholesky", "eig"})
    EXPECT_THROW(call(name, {wide}), IllegalArgumentException) << name;
  EXPECT_THROW(call("solve", {wide, doubles({1, 2})}), IllegalArgumentException);
  EXPECT_THROW(call("solve", {a, doubles({1, 2})}), IllegalArgumentException);
  VectorPtr withNull = matrix({{4, 2, 1}, {2, ND, 3}, {1, 3, 6}});
  for (const char* name : {"inverse", "cholesky", "eig"})
    EXPECT_THROW(call(name, {withNull}), IllegalArgumentException) << name;
  EXPECT_THROW(call("solve", {withNull, doubles({1, 2, 3})}), IllegalArgumentException);
  EXPECT_THROW(call("cholesky", {matrix({{4, 2, 1}, {2, 5, 3}, {1.5, 3, 6}})}), IllegalArgumentException);
}

// The regressors as a matrix, a tuple, a table or integer columns give one fit; a
// null anywhere in a row leaves that row out; the fit meets the normal equations
// X'(y - X beta) = 0.
TEST(RegressionBuiltins, EveryFormOfTheRegressorsGivesOneFit) {
  const size_t n = 40;
  std::vector<double> c1(n), c2(n), yv(n);
  for (size_t i = 0; i < n; ++i) {
    c1[i] = static_cast<double>((i * 7) % 13);
    c2[i] = static_cast<double>((i * 5) % 11) - 4;
    yv[i] = 1.5 + 0.75 * c1[i] - 2 * c2[i] + std::sin(static_cast<double>(i));
  }
  VectorPtr y = doubles(yv), x1 = doubles(c1), x2 = doubles(c2);
  VectorPtr xm = doubles([&] {
    std::vector<double> all = c1;
    all.insert(all.end(), c2.begin(), c2.end());
    return all;
  }());
  xm->reshape(2, static_cast<INDEX>(n));
  std::vector<int> i1(c1.begin(), c1.end()), i2(c2.begin(), c2.end());
  std::vector<double> beta = doublesOf(call("ols", {y, xm}));
  ASSERT_EQ(beta.size(), 3u);
  for (size_t i = 0; i < n; ++i) {
    double r = yv[i] - beta[0] - beta[1] * c1[i] - beta[2] * c2[i];
    EXPECT_LT(std::fabs(r), 2) << i;
  }
  double g[3] = {0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    double r = yv[i] - beta[0] - beta[1] * c1[i] - beta[2] * c2[i];
    g[0] += r, g[1] += c1[i] * r, g[2] += c2[i] * r;
  }
  for (double v : g) EXPECT_NEAR(v, 0, 1e-9);
  std::vector<ConstantPtr> forms = {Util::createVectorFrom(DT_ANY, {x1, x2}),
                                    Util::createTable({"a", "b"}, {x1, x2}),
                                    Util::createVectorFrom(DT_ANY, {ints(i1), ints(i2)})};
  for (size_t f = 0; f < forms.size(); ++f) {
    std::vector<double> got = doublesOf(call("ols", {y, forms[f]}));
    for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(got[j], beta[j], 1e-12) << "form " << f << " beta " << j;
  }
  // Nulls in y (row 3), in the matrix's second column (row 17) and in its first (row
  // 30): the fit over the other 37 rows.
  std::vector<double> yn = yv, all = c1;
  all.insert(all.end(), c2.begin(), c2.end());
  yn[3] = ND, all[n + 17] = ND, all[30] = ND;
  VectorPtr xmn = doubles(all);
  xmn->reshape(2, static_cast<INDEX>(n));
  std::vector<double> yk, k1, k2;
  for (size_t i = 0; i < n; ++i)
    if (i != 3 && i != 17 && i != 30) yk.push_back(yv[i]), k1.push_back(c1[i]), k2.push_back(c2[i]);
  std::vector<double> dropped = doublesOf(call("ols", {doubles(yn), xmn}));
  std::vector<double> complete = doublesOf(call("ols", {doubles(yk), Util::createVectorFrom(DT_ANY, {doubles(k1), doubles(k2)})}));
  for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(dropped[j], complete[j], 1e-12) << j;
  EXPECT_GT(std::fabs(dropped[1] - beta[1]), 1e-9);
}

// A product element that is a NaN (inf times 0) comes back as the null, wherever it
// falls (in the first column, or the very last of many elements), while an infinite
// element stays.
TEST(LinalgBuiltins, ProductNaNsComeBackAsNulls) {
  for (size_t rows : {1, 5, 37, 300})
    for (INDEX nanColumn : {0, 2}) {
      std::vector<std::vector<double>> left(rows, std::vector<double>{1, 2});
      left[rows - 1] = {INFINITY, 1};
      std::vector<std::vector<double>> right = {{1, 1, 3}, {1, 1, 4}};
      right[0][static_cast<size_t>(nanColumn)] = 0;
      ConstantPtr got = product(matrix(left), matrix(right));
      INDEX last = static_cast<INDEX>(rows - 1);
      for (INDEX c = 0; c < 3; ++c) {
        for (INDEX r = 0; r < last; ++r) EXPECT_FALSE(got->get(c * got->rows() + r)->isNull()) << rows;
        if (c == nanColumn)  // the null itself in the buffer, not a NaN read as null
          EXPECT_EQ(static_cast<const double*>(static_cast<Vector*>(got.get())->getDataArray())[c * got->rows() + last],
                    DOUBLE_NULL)
              << rows << " " << c;
        else
          EXPECT_TRUE(std::isinf(at(got, last, c))) << rows << " " << c;
      }
    }
  // A product large enough to be shared out tile by tile with BLAS's team: a NaN in a
  // tile far from the first, found by the thread of its tile.
  int before = openblas_get_num_threads();
  openblas_set_num_threads(2);
  size_t n = 400;
  std::vector<std::vector<double>> left(n, std::vector<double>(n, 0.5)), right = left;
  left[n - 3][n - 1] = INFINITY;
  right[n - 1][n - 2] = 0;
  ConstantPtr got = product(matrix(left), matrix(right));
  openblas_set_num_threads(before);
  const double* data = static_cast<const double*>(static_cast<Vector*>(got.get())->getDataArray());
  for (size_t c = 0; c < n; ++c)
    for (size_t r = 0; r < n; ++r) {
      double v = data[c * n + r];
      if (r == n - 3)
        ASSERT_TRUE(c == n - 2 ? v == DOUBLE_NULL : std::isinf(v)) << r << "," << c;
      else
        ASSERT_EQ(v, 0.25 * static_cast<double>(c == n - 2 ? n - 1 : n)) << r << "," << c;
    }
}

// The factorizations agree whether BLAS runs one thread or several, and singular
// input is refused either way. Small matrices run on the calling thread alone with
// several threads too, so their results are the one-thread results bit for bit;
// larger ones are factored recursively with several (201: two levels deep, blocks
// of odd widths; 333: the products and solves of LU shared out tile by tile).
TEST(LinalgBuiltins, FactorizationsAgreeAtOneAndSeveralBlasThreads) {
  for (size_t n : {60, 80, 110, 140, 201, 333}) {
    std::vector<std::vector<double>> rows(n, std::vector<double>(n)), spd(n, std::vector<double>(n));
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j)
        rows[i][j] = std::sin(static_cast<double>(i * n + j)) + (i == j ? 4 + static_cast<double>(n) / 10 : 0);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        double v = i == j ? static_cast<double>(n) : 0;
        for (size_t k = 0; k < n; ++k) v += rows[i][k] * rows[j][k];
        spd[i][j] = v;
      }
    VectorPtr a = matrix(rows), s = matrix(spd), b = doubles(std::vector<double>(n, 1.0));
    std::vector<std::vector<double>> singularRows = rows, indefinite = spd;
    singularRows[7] = singularRows[3];
    indefinite[n - 1][n - 1] = -1;
    VectorPtr singular = matrix(singularRows), notPositive = matrix(indefinite);
    int before = openblas_get_num_threads();
    std::vector<std::vector<double>> results[2];
    for (int t : {0, 1}) {
      openblas_set_num_threads(t == 0 ? 1 : 2);
      results[t] = {doublesOf(call("inverse", {a})), doublesOf(call("solve", {a, b})),
                    doublesOf(call("cholesky", {s})), {call("det", {a})->getDouble()}};
      if (n < 128) {  // the decompositions, their every part, through the same small path
        for (const ConstantPtr& parts : {call("qr", {a}), call("svd", {a})})
          for (INDEX i = 0; i < parts->size(); ++i) results[t].push_back(doublesOf(parts->get(i)));
        ConstantPtr eig = call("eig", {s});
        for (const char* key : {"values", "vectors"}) results[t].push_back(doublesOf(eig->get(Util::createString(key))));
      }
      EXPECT_THROW(call("inverse", {singular}), IllegalArgumentException) << n << " " << t;
      EXPECT_EQ(call("det", {singular})->getDouble(), 0) << n << " " << t;
      EXPECT_ANY_THROW(call("cholesky", {notPositive})) << n << " " << t;
    }
    openblas_set_num_threads(before);
    if (n < 128) {
      EXPECT_EQ(results[1], results[0]) << n;
      continue;
    }
    for (size_t r = 0; r < results[0].size(); ++r)
      for (size_t i = 0; i < results[0][r].size(); ++i)
        if (std::isinf(results[0][r][i]))  // a determinant past the largest double
          EXPECT_EQ(results[1][r][i], results[0][r][i]) << n << " " << r;
        else
          EXPECT_NEAR(results[1][r][i], results[0][r][i], 1e-12 * std::max(1.0, std::fabs(results[0][r][i])))
              << n << " " << r << " " << i;
  }
}

// Reference values from statsmodels (OLS / WLS) and numpy.polyfit.
TEST(RegressionBuiltins, LeastSquaresCoefficientsAndStatistics) {
  VectorPtr x1 = doubles({1, 2, 3, 4, 5, 6, 7, 8}), x2 = doubles({2, 1, 4, 3, 6, 5, 8, 9});
  VectorPtr y = doubles({3.1, 3.9, 7.2, 7.8, 11.1, 11.9, 15.2, 17.5});
  ConstantPtr xs = Util::createVectorFrom(DT_ANY, {x1, x2});
  std::vector<double> beta = doublesOf(call("ols", {y, xs}));
  ASSERT_EQ(beta.size(), 3u);
  EXPECT_NEAR(beta[0], 0.40098039, 1e-8);
  EXPECT_NEAR(beta[1], 1.36862745, 1e-8);
  EXPECT_NEAR(beta[2], 0.66372549, 1e-8);

  ConstantPtr full = call("ols", {y, xs, Util::createBool(true), Util::createInt(2)});
  ConstantPtr coef = full->get(Util::createString("Coefficient"));
  std::vector<double> se = doublesOf(static_cast<Table*>(coef.get())->getColumn("stdError"));
  EXPECT_NEAR(se[0], 0.09353167, 1e-8);
  EXPECT_NEAR(se[2], 0.04444541, 1e-8);
  std::vector<double> pv = doublesOf(static_cast<Table*>(coef.get())->getColumn("pvalue"));
  EXPECT_NEAR(pv[0], 7.8105143e-03, 1e-9);
  ConstantPtr stat = full->get(Util::createString("RegressionStat"));
  std::vector<double> stats = doublesOf(static_cast<Table*>(stat.get())->getColumn("statistics"));
  EXPECT_NEAR(stats[0], 0.9996109150004326, 1e-12);
  EXPECT_NEAR(stats[1], 0.9994552810006057, 1e-12);
  ConstantPtr anova = full->get(Util::createString("ANOVA"));
  EXPECT_NEAR(static_cast<Table*>(anova.get())->getColumn("F")->getDouble(0), 6422.831232970021, 1e-6);
  EXPECT_EQ(full->get(Util::createString("Residual"))->size(), 8);

  // Rows with a null are left out; the same fit comes from a table through olsEx.
  VectorPtr yn = doubles({3.1, 3.9, 7.2, 7.8, 11.1, 11.9, 15.2, 17.5, ND});
  VectorPtr x1n = doubles({1, 2, 3, 4, 5, 6, 7, 8, 9}), x2n = doubles({2, 1, 4, 3, 6, 5, 8, 9, 1});
  std::vector<double> withNull = doublesOf(call("ols", {yn, Util::createVectorFrom(DT_ANY, {x1n, x2n})}));
  EXPECT_NEAR(withNull[1], beta[1], 1e-12);
  ConstantPtr t = Util::createTable({"y", "a", "b"}, {y, x1, x2});
  std::vector<double> ex = doublesOf(call("olsEx", {t, Util::createString("y"), texts({"a", "b"})}));
  EXPECT_NEAR(ex[2], beta[2], 1e-12);

  std::vector<double> wbeta = doublesOf(call("wls", {y, xs, doubles({1, 2, 1, 2, 1, 2, 1, 2})}));
  EXPECT_NEAR(wbeta[0], 0.39844961, 1e-8);
  EXPECT_NEAR(wbeta[1], 1.36007752, 1e-8);

  std::vector<double> res = doublesOf(call("residual", {y, xs, doubles(beta)}));
  EXPECT_NEAR(res[0], 3.1 - (beta[0] + beta[1] * 1 + beta[2] * 2), 1e-12);

  std::vector<double> poly = doublesOf(call("polyFit", {x1, y, Util::createInt(2)}));
  EXPECT_NEAR(poly[0], 0.06845238, 1e-8);
  EXPECT_NEAR(poly[2], 1.38035714, 1e-8);
  EXPECT_NEAR(call("polyPredict", {doubles(poly), Util::createDouble(2)})->getDouble(), poly[0] * 4 + poly[1] * 2 + poly[2], 1e-12);
  EXPECT_EQ(doublesOf(call("polynomial", {doubles({0, 1, 2}), doubles({1, 2, 3})})), (std::vector<double>{1, 6, 17}));

  EXPECT_THROW(call("ols", {y, Util::createVectorFrom(DT_ANY, {x1, x1})}), IllegalArgumentException);  // collinear
  EXPECT_THROW(call("ols", {y, doubles({1, 2})}), IllegalArgumentException);
  EXPECT_THROW(call("ols", {doubles({1, 2}), Util::createVectorFrom(DT_ANY, {doubles({1, 2}), doubles({3, 1})})}),
               IllegalArgumentException);  // fewer rows than coefficients
  // A degree of 8 has 9 coefficients for 8 points; an absurd one fails before asking
  // for its columns of powers.
  for (long long degree : {8LL, (1LL << 32) + 5})
    EXPECT_THROW(call("polyFit", {x1, y, Util::createLong(degree)}), IllegalArgumentException) << degree;
}

TEST(RegressionBuiltins, PenalizedFitsMeetTheirOptimalityConditions) {
  VectorPtr x1 = doubles({1, 2, 3, 4, 5, 6, 7, 8}), x2 = doubles({2, 1, 4, 3, 6, 5, 8, 9});
  VectorPtr y = doubles({3.1, 3.9, 7.2, 7.8, 11.1, 11.9, 15.2, 17.5});
  ConstantPtr xs = Util::createVectorFrom(DT_ANY, {x1, x2});
  std::vector<double> xa = doublesOf(x1), xb = doublesOf(x2), yy = doublesOf(y);
  double n = 8, ma = 4.5, mb = 4.75, my = 0;
  for (double v : yy) my += v / n;
  // Gradient of the squared loss (1/n) X_c'(y_c - X_c w) for each regressor.
  auto gradient = [&](const std::vector<double>& w) {
    std::vector<double> g(2, 0.0);
    for (size_t i = 0; i < 8; ++i) {
      double r = (yy[i] - my) - w[1] * (xa[i] - ma) - w[2] * (xb[i] - mb);
      g[0] += (xa[i] - ma) * r / n, g[1] += (xb[i] - mb) * r / n;
    }
    return g;
  };
  // Lasso: the gradient is alpha * sign(w) where w != 0 and within alpha where w = 0.
  double alpha = 0.5;
  std::vector<double> w = doublesOf(call("lassoBasic", {y, xs, Util::createDouble(alpha), Util::createBool(true),
                                                         Util::createInt(100000), Util::createDouble(1e-12)}));
  std::vector<double> g = gradient(w);
  for (int j = 0; j < 2; ++j) {
    if (w[j + 1] != 0) EXPECT_NEAR(g[j], alpha * (w[j + 1] > 0 ? 1 : -1), 1e-6);
    else EXPECT_LE(std::fabs(g[j]), alpha + 1e-9);
  }
  EXPECT_NEAR(w[0], my - w[1] * ma - w[2] * mb, 1e-9);
  // Ridge: X_c'(y_c - X_c w) = alpha w.
  std::vector<double> r = doublesOf(call("ridgeBasic", {y, xs, Util::createDouble(2)}));
  std::vector<double> gr = gradient(r);
  EXPECT_NEAR(gr[0] * n, 2 * r[1], 1e-9);
  EXPECT_NEAR(gr[1] * n, 2 * r[2], 1e-9);
  // Elastic net with l1Ratio 1 is the lasso; through a table.
  ConstantPtr t = Util::createTable({"y", "a", "b"}, {y, x1, x2});
  std::vector<double> en = doublesOf(call("elasticNet", {t, Util::createString("y"), texts({"a", "b"}), Util::createDouble(alpha),
                                                         Util::createDouble(1), Util::createBool(true), Util::createInt(100000),
                                                         Util::createDouble(1e-12)}));
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(en[j], w[j], 1e-6);
  // A large alpha shrinks every coefficient to 0.
  std::vector<double> zero = doublesOf(call("lasso", {t, Util::createString("y"), texts({"a", "b"}), Util::createDouble(1000)}));
  EXPECT_EQ(zero[1], 0);
  EXPECT_EQ(zero[2], 0);
  EXPECT_THROW(call("ridge", {t, Util::createString("nope"), texts({"a"})}), IllegalArgumentException);
}

// Symmetric matrices large enough that eig shares out the transformation of the
// eigenvectors over the engine's threads (BLAS given a team, at a size where it runs at
// one thread), in column slices that do not divide the side evenly, scaled so far that
// LAPACK's driver scales them first, and made of two blocks that do not touch (which the
// tridiagonal solver takes as two problems): values and vectors (up to sign) as that
// driver gives them in one call.
TEST(LinalgBuiltins, SymmetricEigenSharedOutMatchesOneDriverCall) {
  if (parallel::concurrency() < 2) GTEST_SKIP() << "one engine thread: eig is one LAPACK call";
  int before = openblas_get_num_threads();
  openblas_set_num_threads(3);
  struct Case {
    size_t n;
    double scale;
    size_t firstBlock = 0;  // the rows of the first of two blocks, none when 0
  };
  for (Case c : {Case{300, 1}, Case{333, 1}, Case{517, 1}, Case{320, 1e-150}, Case{320, 1e150}, Case{310, 1, 140}}) {
    size_t n = c.n;
    std::vector<double> a(n * n);
    for (size_t j = 0; j < n; ++j)
      for (size_t i = j; i < n; ++i) {
        bool apart = c.firstBlock > 0 && (i < c.firstBlock) != (j < c.firstBlock);
        a[j * n + i] = a[i * n + j] = apart ? 0 : c.scale * (std::sin(0.37 * (i + 1) * (j + 2)) + (i == j ? 0.01 * i : 0.0));
      }
    VectorPtr m = doubles(a);
    m->reshape(static_cast<INDEX>(n), static_cast<INDEX>(n));
    ConstantPtr eig = call("eig", {m});
    std::vector<double> values = doublesOf(eig->get(Util::createString("values")));
    std::vector<double> vectors = doublesOf(eig->get(Util::createString("vectors")));
    std::vector<double> expectedValues(n);
    ASSERT_EQ(LAPACKE_dsyevd(LAPACK_COL_MAJOR, 'V', 'L', static_cast<lapack_int>(n), a.data(),
                             static_cast<lapack_int>(n), expectedValues.data()),
              0);
    ASSERT_EQ(values.size(), n);
    ASSERT_EQ(vectors.size(), n * n);
    double largest = std::fabs(expectedValues.front()) + std::fabs(expectedValues.back());
    double valueError = 0, vectorError = 0;
    for (size_t j = 0; j < n; ++j) {
      valueError = std::max(valueError, std::fabs(values[j] - expectedValues[j]) / largest);
      double dot = cblas_ddot(static_cast<int>(n), &vectors[j * n], 1, &a[j * n], 1);
      double sign = dot < 0 ? -1 : 1;
      for (size_t i = 0; i < n; ++i) vectorError = std::max(vectorError, std::fabs(sign * vectors[j * n + i] - a[j * n + i]));
    }
    EXPECT_LT(valueError, 1e-13) << n << " x " << c.scale;
    EXPECT_LT(vectorError, 1e-12) << n << " x " << c.scale;
  }
  openblas_set_num_threads(before);
}


// Matrices large enough that svd shares out its steps over the engine's threads (BLAS
// given a team, at a size where it runs at one thread): square, with a few more rows
// than columns (both with the full and the thin U), as many rows as make LAPACK's
// driver factor by QR first, fewer rows than columns, scaled so far that the driver
// scales them first, and made of two blocks that do not touch (which the bidiagonal
// solver takes as two problems): U, the singular values and V^T as that driver gives them in one
// call (the vectors up to a sign shared by each pair).
TEST(LinalgBuiltins, SingularValuesSharedOutMatchOneDriverCall) {
  if (parallel::concurrency() < 2) GTEST_SKIP() << "one engine thread: svd is one LAPACK call";
  int before = openblas_get_num_threads();
  openblas_set_num_threads(3);
  struct Case {
    size_t rows, cols;
    double scale;
    size_t firstBlock = 0;  // the rows and columns of the first of two blocks, none when 0
  };
  for (Case c : {Case{300, 300, 1}, Case{517, 517, 1}, Case{549, 300, 1}, Case{550, 300, 1}, Case{300, 333, 1},
                 Case{320, 310, 1e-160}, Case{320, 310, 1e160}, Case{330, 310, 1, 150}}) {
    size_t m = c.rows, n = c.cols, k = std::min(m, n);
    std::vector<double> a(m * n);
    for (size_t j = 0; j < n; ++j)
      for (size_t i = 0; i < m; ++i) {
        bool apart = c.firstBlock > 0 && (i < c.firstBlock) != (j < c.firstBlock);
        a[j * m + i] = apart ? 0 : c.scale * (std::sin(0.37 * (i + 1) * (j + 2)) + std::cos(0.11 * i * j));
      }
    VectorPtr matrix = doubles(a);
    matrix->reshape(static_cast<INDEX>(n), static_cast<INDEX>(m));
    for (bool full : {true, false}) {
      std::string what = std::to_string(m) + " x " + std::to_string(n) + " x " + std::to_string(c.scale) +
                         (full ? " full" : " thin");
      ConstantPtr usv = call("svd", {matrix, Util::createBool(full)});
      std::vector<double> u = doublesOf(usv->get(0)), s = doublesOf(usv->get(1)), vt = doublesOf(usv->get(2));
      size_t uCols = full ? m : k, vtRows = full ? n : k;
      std::vector<double> copy = a, expectedU(m * uCols), expectedS(k), expectedVt(vtRows * n);
      ASSERT_EQ(LAPACKE_dgesdd(LAPACK_COL_MAJOR, full ? 'A' : 'S', static_cast<lapack_int>(m), static_cast<lapack_int>(n),
                               copy.data(), static_cast<lapack_int>(m), expectedS.data(), expectedU.data(),
                               static_cast<lapack_int>(m), expectedVt.data(), static_cast<lapack_int>(vtRows)),
                0);
      ASSERT_EQ(u.size(), expectedU.size()) << what;
      ASSERT_EQ(s.size(), k) << what;
      ASSERT_EQ(vt.size(), expectedVt.size()) << what;
      double valueError = 0, vectorError = 0;
      for (size_t j = 0; j < k; ++j) valueError = std::max(valueError, std::fabs(s[j] - expectedS[j]) / expectedS[0]);
      for (size_t j = 0; j < uCols; ++j) {
        double sign = cblas_ddot(static_cast<int>(m), &u[j * m], 1, &expectedU[j * m], 1) < 0 ? -1 : 1;
        for (size_t i = 0; i < m; ++i) vectorError = std::max(vectorError, std::fabs(sign * u[j * m + i] - expectedU[j * m + i]));
        // The pair's right vector, a row of V^T, takes the same sign.
        if (j < k)
          for (size_t i = 0; i < n; ++i)
            vectorError = std::max(vectorError, std::fabs(sign * vt[i * vtRows + j] - expectedVt[i * vtRows + j]));
      }
      for (size_t j = k; j < vtRows; ++j) {
        double sign = cblas_ddot(static_cast<int>(n), &vt[j], static_cast<int>(vtRows), &expectedVt[j],
                                 static_cast<int>(vtRows)) < 0 ? -1 : 1;
        for (size_t i = 0; i < n; ++i)
          vectorError = std::max(vectorError, std::fabs(sign * vt[i * vtRows + j] - expectedVt[i * vtRows + j]));
      }
      EXPECT_LT(valueError, 1e-13) << what;
      EXPECT_LT(vectorError, 1e-11) << what;
    }
  }
  openblas_set_num_threads(before);
}

// A matrix handed to the engine as it is discarded gives the engine matrix its storage:
// the same elements and shape as a copy gives, a NaN written as the null wherever it
// falls (in a matrix large enough that the engine's threads look for it, in its last
// morsel), and the matrix is left empty; an empty matrix keeps its shape.
TEST(LinalgBuiltins, MatrixHandedToTheEngineKeepsItsElements) {
  struct Case {
    size_t rows, cols;
    bool nan;
  };
  for (Case c : {Case{3, 2, false}, Case{3, 2, true}, Case{1100, 1000, true}, Case{0, 3, false}, Case{4, 0, false}}) {
    std::string what = std::to_string(c.rows) + "x" + std::to_string(c.cols) + (c.nan ? " with a NaN" : "");
    DenseMatrix m(c.rows, c.cols);
    for (size_t i = 0; i < c.rows * c.cols; ++i) m.column(0)[i] = 0.25 * static_cast<double>(i % 97) - 3;
    if (c.nan) m(c.rows - 1, c.cols - 1) = std::nan("");
    ConstantPtr copied = m.toValue(), handed = std::move(m).toValue();
    EXPECT_EQ(m.rows() * m.cols(), 0u) << what;
    EXPECT_TRUE(m.data().empty()) << what;
    ASSERT_TRUE(handed->isMatrix()) << what;
    ASSERT_EQ(handed->rows(), copied->rows()) << what;
    ASSERT_EQ(handed->columns(), copied->columns()) << what;
    if (c.rows * c.cols > 0) {
      ASSERT_EQ(handed->rows(), static_cast<INDEX>(c.rows)) << what;
    }
    ASSERT_EQ(doublesOf(handed), doublesOf(copied)) << what;
    if (c.nan) {
      const double* elements = static_cast<const double*>(static_cast<Vector*>(handed.get())->getDataArray());
      EXPECT_EQ(elements[c.rows * c.cols - 1], DOUBLE_NULL) << what;
    }
  }
}

// Exact mirrors, pairs that differ within the tolerance (scaled by the largest element
// from one on) or beyond it, and shapes that are not square.
TEST(LinalgBuiltins, SymmetryIsExactWithinToleranceOrNone) {
  using Symmetry = DenseMatrix::Symmetry;
  struct Case {
    std::vector<std::vector<double>> rows;
    Symmetry expected;
  };
  std::vector<Case> cases = {
      {{{1, 2}, {2, 3}}, Symmetry::exact},
      {{{1, -0.0}, {0.0, 3}}, Symmetry::exact},
      {{{1, 2 + 1e-12}, {2, 3}}, Symmetry::withinTolerance},
      {{{1e6, 2 + 1e-5}, {2, 3}}, Symmetry::withinTolerance},
      {{{1, 2 + 1e-8}, {2, 3}}, Symmetry::none},
      {{{1, 2, 3}, {2, 3, 4}}, Symmetry::none},
      {{{5}}, Symmetry::exact},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(DenseMatrix::fromValue("test", matrix(cases[i].rows)).symmetry(), cases[i].expected) << i;
}

// The elements of U and V^T are all LAPACK's: its driver sets each of them whatever
// they held (a NaN in each here), for square, tall (with and without its QR first) and
// wide matrices, full and thin, so the decomposition leaves them unset beforehand and
// gives that driver's results bit for bit.
TEST(LinalgBuiltins, SvdTakesEveryElementOfUAndVtFromLapack) {
  int before = openblas_get_num_threads();
  openblas_set_num_threads(1);
  struct Case {
    size_t rows, cols;
  };
  for (Case c : {Case{40, 40}, Case{60, 40}, Case{100, 40}, Case{40, 60}, Case{40, 100}}) {
    size_t m = c.rows, n = c.cols, k = std::min(m, n);
    DenseMatrix a(m, n);
    for (size_t i = 0; i < m * n; ++i) a.column(0)[i] = std::sin(0.37 * static_cast<double>(i) + 0.2);
    for (bool full : {true, false}) {
      std::string what = std::to_string(m) + "x" + std::to_string(n) + (full ? " full" : " thin");
      size_t uCols = full ? m : k, vtRows = full ? n : k;
      std::vector<double> copy(a.data().begin(), a.data().end()), s(k), u(m * uCols, std::nan("")),
          vt(vtRows * n, std::nan(""));
      ASSERT_EQ(LAPACKE_dgesdd(LAPACK_COL_MAJOR, full ? 'A' : 'S', static_cast<lapack_int>(m), static_cast<lapack_int>(n),
                               copy.data(), static_cast<lapack_int>(m), s.data(), u.data(), static_cast<lapack_int>(m),
                               vt.data(), static_cast<lapack_int>(vtRows)),
                0)
          << what;
      DenseMatrix gotU, gotVt;
      std::vector<double> gotS;
      a.svdTransposedV(gotU, gotS, gotVt, full);
      ASSERT_TRUE(std::none_of(u.begin(), u.end(), [](double v) { return std::isnan(v); })) << what;
      ASSERT_TRUE(std::none_of(vt.begin(), vt.end(), [](double v) { return std::isnan(v); })) << what;
      EXPECT_EQ(std::vector<double>(gotU.data().begin(), gotU.data().end()), u) << what;
      EXPECT_EQ(gotS, s) << what;
      EXPECT_EQ(std::vector<double>(gotVt.data().begin(), gotVt.data().end()), vt) << what;
    }
  }
  openblas_set_num_threads(before);
}

// A symmetric matrix so small that LAPACK's driver scales it first is decomposed by that
// driver's one call (bit for bit), also when its lower triangle, which the driver reads,
// is that small but its upper one holds a larger element within the tolerance of
// symmetry; the largest element of the whole matrix does not decide it.
TEST(LinalgBuiltins, EigOfAMatrixTheDriverScalesIsOneDriverCall) {
  if (parallel::concurrency() < 2) GTEST_SKIP() << "one engine thread: eig is one LAPACK call";
  int before = openblas_get_num_threads();
  openblas_set_num_threads(3);
  size_t n = 320;
  for (double upperLargest : {0.0, 1e-12}) {
    std::vector<double> a(n * n);
    for (size_t j = 0; j < n; ++j)
      for (size_t i = j; i < n; ++i) a[j * n + i] = a[i * n + j] = 1e-150 * (std::sin(0.37 * (i + 1) * (j + 2)) + (i == j ? 0.01 * i : 0.0));
    if (upperLargest != 0) a[7 * n + 2] = upperLargest;
    VectorPtr m = doubles(a);
    m->reshape(static_cast<INDEX>(n), static_cast<INDEX>(n));
    ConstantPtr eig = call("eig", {m});
    std::vector<double> expectedValues(n);
    {
      blas_threads::TeamScope one(1);
      ASSERT_EQ(LAPACKE_dsyevd(LAPACK_COL_MAJOR, 'V', 'L', static_cast<lapack_int>(n), a.data(),
                               static_cast<lapack_int>(n), expectedValues.data()),
                0);
    }
    EXPECT_EQ(doublesOf(eig->get(Util::createString("values"))), expectedValues) << upperLargest;
    EXPECT_EQ(doublesOf(eig->get(Util::createString("vectors"))), a) << upperLargest;
  }
  openblas_set_num_threads(before);
}

}  // namespace vlm::linalg_functions_test

namespace vlm::recursive_factor_test {

// A column-major symmetric positive definite n x n matrix with leading dimension ld: a
// product B B^T of uneven values plus n on the diagonal; the padding rows hold a marker
// and the strict upper triangle another, neither of which the factorization may touch.
constexpr double padding = -12345.0, upper = -54321.0;
std::vector<double> positiveDefinite(int n, size_t ld) {
  std::vector<double> b(static_cast<size_t>(n) * n);
  for (size_t i = 0; i < b.size(); ++i) b[i] = std::sin(static_cast<double>(i) * 0.61 + 0.3);
  std::vector<double> a(ld * n, padding);
  cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, n, n, 1.0, b.data(), n, 0.0, a.data(), static_cast<int>(ld));
  for (int j = 0; j < n; ++j) {
    a[j * ld + j] += n;
    for (int i = 0; i < j; ++i) a[j * ld + i] = upper;
  }
  return a;
}

// Factors a with BLAS given a team of three, as large work gets it (the engine's
// threads share the work out), or at one thread.
bool factor(std::vector<double>& a, int n, size_t ld, int blasThreads) {
  int before = openblas_get_num_threads();
  openblas_set_num_threads(blasThreads);
  bool ok;
  {
    blas_threads::WorkScope scope(ld * n);
    ok = recursive_factor::choleskyLower(n, a.data(), static_cast<int>(ld));
  }
  openblas_set_num_threads(before);
  return ok;
}

// Orders below the size from which the factorization is shared out (600), where it is
// LAPACK's one call bit for bit, and from it on, splitting two and three levels deep
// (odd halves included): the factor is LAPACK's one call to rounding and rebuilds the
// matrix, and neither the upper triangle nor the padding is touched. At one BLAS
// thread the factorization is that one call (on one thread), bit for bit.
TEST(RecursiveFactor, CholeskyMatchesOneLapackCall) {
  if (parallel::concurrency() < 2) GTEST_SKIP() << "one engine thread: the factorization is one LAPACK call";
  for (int n : {420, 600, 777}) {
    std::string what = std::to_string(n);
    size_t ld = n + 3;
    std::vector<double> a = positiveDefinite(n, ld), shared = a, once = a, alone = a;
    ASSERT_TRUE(factor(shared, n, ld, 3)) << what;
    ASSERT_TRUE(factor(alone, n, ld, 1)) << what;
    int before = openblas_get_num_threads();
    openblas_set_num_threads(1);
    ASSERT_EQ(LAPACKE_dpotrf_work(LAPACK_COL_MAJOR, 'L', n, once.data(), static_cast<int>(ld)), 0) << what;
    openblas_set_num_threads(before);
    EXPECT_EQ(alone, once) << what;
    if (n < 600) {
      EXPECT_EQ(shared, once) << what;
    }
    double largest = 0;
    for (double v : once) largest = std::max(largest, std::fabs(v));
    for (int j = 0; j < n; ++j)
      for (size_t i = 0; i < ld; ++i) {
        size_t at = j * ld + i;
        if (i < static_cast<size_t>(j) || i >= static_cast<size_t>(n)) {
          ASSERT_EQ(shared[at], a[at]) << what << " untouched (" << i << ", " << j << ")";
          continue;
        }
        ASSERT_NEAR(shared[at], once[at], 1e-12 * largest) << what << " (" << i << ", " << j << ")";
      }
    // L L^T, from the lower triangle alone, is the matrix again.
    std::vector<double> l(static_cast<size_t>(n) * n, 0.0), rebuilt(static_cast<size_t>(n) * n);
    for (int j = 0; j < n; ++j)
      for (int i = j; i < n; ++i) l[j * n + i] = shared[j * ld + i];
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, n, n, n, 1.0, l.data(), n, l.data(), n, 0.0, rebuilt.data(), n);
    for (int j = 0; j < n; ++j)
      for (int i = j; i < n; ++i) ASSERT_NEAR(rebuilt[j * n + i], a[j * ld + i], 1e-10 * n) << what;
  }
}

// A pivot that turns non-positive in the first block, one in the middle or the last
// is found wherever the split puts it, with BLAS at one thread or a team.
TEST(RecursiveFactor, CholeskyRefusesAMatrixNotPositiveDefinite) {
  int n = 777;
  size_t ld = n;
  for (int at : {5, 200, 388, 600, n - 1})
    for (int threads : {1, 3}) {
      std::vector<double> a = positiveDefinite(n, ld);
      a[at * ld + at] = -1.0;
      EXPECT_FALSE(factor(a, n, ld, threads)) << at << " " << threads;
    }
  // A row and column of zeros: the updates leave its pivot exactly zero.
  std::vector<double> zero = positiveDefinite(n, ld);
  for (int k = 0; k < n; ++k) zero[300 * ld + k] = zero[k * ld + 300] = 0.0;
  EXPECT_FALSE(factor(zero, n, ld, 3));
}

}  // namespace vlm::recursive_factor_test
