// The cone-program solver on small problems with known answers.
#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace vlm::numeric::cone_program_test
