// The cone-program solver on small problems with known answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/functions/optimisation/cone_program.h"

namespace vlm::numeric::cone_program_test {

DenseMatrix rows(std::initializer_list<std::initializer_list<double>> values) {
  size_t r = values.size(), c = r ? values.begin()->size() : 0;
  DenseMatrix m(r, c);
  size_t i = 0;
  for (const auto& row : values) {
    size_t j = 0;
    for (double v : row) m(i, j++) = v;
    ++i;
  }
  return m;
}

TEST(ConeProgram, LinearQuadraticAndSecondOrderConeOptima) {
  // min x + y on the unit disc: (-1/sqrt2, -1/sqrt2)
  ConeProgram disc;
  disc.q = {1, 1};
  disc.G = rows({{0, 0}, {-1, 0}, {0, -1}});
  disc.h = {1, 0, 0};
  disc.cones = {3};
  disc.A = DenseMatrix(0, 2);
  ConeResult r = solveConeProgram(disc);
  ASSERT_EQ(r.status, ConeResult::SOLVED);
  EXPECT_NEAR(r.x[0], -std::sqrt(0.5), 1e-7);
  EXPECT_NEAR(r.objective, -std::sqrt(2.0), 1e-7);

  // min (x - 3)^2 / 2 + (y + 1)^2 / 2 with x + y = 1 and x <= 1.5: (1.5, -0.5)
  ConeProgram qp;
  qp.P = rows({{1, 0}, {0, 1}});
  qp.q = {-3, 1};
  qp.G = rows({{1, 0}});
  qp.h = {1.5};
  qp.nonneg = 1;
  qp.A = rows({{1, 1}});
  qp.b = {1};
  r = solveConeProgram(qp);
  ASSERT_EQ(r.status, ConeResult::SOLVED);
  EXPECT_NEAR(r.x[0], 1.5, 1e-7);
  EXPECT_NEAR(r.x[1], -0.5, 1e-7);
  EXPECT_GT(r.z[0], 0);  // the bound is active: its multiplier is positive

  // equalities alone: one Newton step
  ConeProgram eq;
  eq.P = rows({{2, 0}, {0, 2}});
  eq.q = {0, 0};
  eq.G = DenseMatrix(0, 2);
  eq.A = rows({{1, 1}});
  eq.b = {2};
  r = solveConeProgram(eq);
  ASSERT_EQ(r.status, ConeResult::SOLVED);
  EXPECT_NEAR(r.x[0], 1, 1e-9);
}

TEST(ConeProgram, InfeasibleUnboundedAndSingularProblemsAreTold) {
  ConeProgram infeasible;  // x >= 1 and x <= 0
  infeasible.q = {1};
  infeasible.G = rows({{-1}, {1}});
  infeasible.h = {-1, 0};
  infeasible.nonneg = 2;
  infeasible.A = DenseMatrix(0, 1);
  EXPECT_EQ(solveConeProgram(infeasible).status, ConeResult::PRIMAL_INFEASIBLE);

  ConeProgram unbounded;  // min -x with x >= 0
  unbounded.q = {-1};
  unbounded.G = rows({{-1}});
  unbounded.h = {0};
  unbounded.nonneg = 1;
  unbounded.A = DenseMatrix(0, 1);
  EXPECT_EQ(solveConeProgram(unbounded).status, ConeResult::DUAL_INFEASIBLE);

  ConeProgram free;  // min x with no constraint: nothing determines x
  free.q = {1};
  free.G = DenseMatrix(0, 1);
  free.A = DenseMatrix(0, 1);
  EXPECT_EQ(solveConeProgram(free).status, ConeResult::SINGULAR);
}

// A strictly feasible, bounded program with a quadratic objective: x0 and s0 inside
// the cones, q from an interior dual point (5 orthant rows, cones of 3 and 4, two
// equalities on 6 variables).
ConeProgram randomProgram(unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform(0.1, 1.1);
  const size_t n = 6, p = 2, nonneg = 5;
  const std::vector<size_t> cones = {3, 4};
  const size_t m = nonneg + 3 + 4;
  ConeProgram prog;
  prog.nonneg = nonneg;
  prog.cones = cones;
  prog.G = DenseMatrix(m, n);
  prog.A = DenseMatrix(p, n);
  DenseMatrix root(n, n);
  for (DenseMatrix* mat : {&prog.G, &prog.A, &root})
    for (size_t j = 0; j < mat->cols(); ++j)
      for (size_t i = 0; i < mat->rows(); ++i) (*mat)(i, j) = normal(gen);
  prog.P = root.transposeTimes(root);
  Point x0(n);
  for (double& v : x0) v = normal(gen);
  auto interior = [&] {
    Point v(m);
    for (double& e : v) e = uniform(gen);
    size_t at = nonneg;
    for (size_t k : cones) {
      double tail = 0;
      for (size_t i = 1; i < k; ++i) tail += v[at + i] * v[at + i];
      v[at] = std::sqrt(tail) + 0.5;
      at += k;
    }
    return v;
  };
  Point s0 = interior(), z0 = interior(), y0(p);
  for (double& v : y0) v = normal(gen);
  prog.h = s0;
  prog.b.assign(p, 0.0);
  prog.q.assign(n, 0.0);
  for (size_t j = 0; j < n; ++j) {
    for (size_t i = 0; i < m; ++i) prog.h[i] += prog.G(i, j) * x0[j], prog.q[j] -= prog.G(i, j) * z0[i];
    for (size_t i = 0; i < p; ++i) prog.b[i] += prog.A(i, j) * x0[j], prog.q[j] -= prog.A(i, j) * y0[i];
  }
  return prog;
}

// Every random program is solved, and what is reported as solved is: the point meets
// the constraints, slacks and multipliers lie in their cones and the duality gap is
// closed. Near the optimum the KKT system grows ill-conditioned; the solves are refined
// and the slack step keeps the constraints' linear part exact, so that this does not
// leak into the point as infeasibility (which had run some of these programs into the
// iteration limit).
TEST(ConeProgram, RandomProgramsAreSolvedToTheirConstraints) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    ConeProgram prog = randomProgram(seed);
    ConeResult r = solveConeProgram(prog);
    ASSERT_EQ(r.status, ConeResult::SOLVED) << seed;
    double worst = 0, scale = 1;
    for (double v : prog.h) scale = std::max(scale, std::fabs(v));
    for (double v : prog.b) scale = std::max(scale, std::fabs(v));
    for (size_t i = 0; i < prog.G.rows(); ++i) {
      double v = r.s[i] - prog.h[i];
      for (size_t j = 0; j < prog.q.size(); ++j) v += prog.G(i, j) * r.x[j];
      worst = std::max(worst, std::fabs(v));
    }
    for (size_t i = 0; i < prog.A.rows(); ++i) {
      double v = -prog.b[i];
      for (size_t j = 0; j < prog.q.size(); ++j) v += prog.A(i, j) * r.x[j];
      worst = std::max(worst, std::fabs(v));
    }
    EXPECT_LE(worst, 1e-8 * scale) << seed;
    double gap = 0;
    for (size_t i = 0; i < r.s.size(); ++i) gap += r.s[i] * r.z[i];
    EXPECT_LE(std::fabs(gap), 1e-7 * std::max(1.0, std::fabs(r.objective))) << seed;
    for (const Point* v : {&r.s, &r.z}) {
      for (size_t i = 0; i < prog.nonneg; ++i) EXPECT_GE((*v)[i], 0) << seed;
      size_t at = prog.nonneg;
      for (size_t k : prog.cones) {
        double tail = 0;
        for (size_t i = 1; i < k; ++i) tail += (*v)[at + i] * (*v)[at + i];
        EXPECT_GE((*v)[at], std::sqrt(tail) - 1e-12) << seed;
        at += k;
      }
    }
  }
}

}  // namespace vlm::numeric::cone_program_test
