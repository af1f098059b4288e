#include "engine/functions/optimisation/linear_program.h"

#include <cmath>
#include <limits>

namespace vlm::numeric {

namespace simplex_detail {
constexpr double kTol = 1e-9;

// A simplex tableau over standard-form rows M z = r (r >= 0), z >= 0.
class Tableau {
 public:
  Tableau(std::vector<Point> rows, Point rhs, size_t vars) : rows_(std::move(rows)), rhs_(std::move(rhs)), vars_(vars) {}

  // Minimises cost'z over the current basis, using only columns < `usable`. Returns
  // false when unbounded; `pivots` counts up to `limit` (hitting it sets `limited`).
  bool minimise(const Point& cost, size_t usable, long long& pivots, long long limit, bool& limited) {
    size_t m = rows_.size();
    for (;;) {
      // Reduced costs of the usable columns.
      Point reduced(usable);
      for (size_t j = 0; j < usable; ++j) {
        double s = cost[j];
        for (size_t i = 0; i < m; ++i) s -= cost[basis_[i]] * rows_[i][j];
        reduced[j] = s;
      }
      size_t enter = usable;
      for (size_t j = 0; j < usable; ++j)
        if (reduced[j] < -kTol) {
          enter = j;
          break;
        }
      if (enter == usable) return true;
      if (pivots >= limit) {
        limited = true;
        return true;
      }
      size_t leave = m;
      double best = std::numeric_limits<double>::infinity();
      for (size_t i = 0; i < m; ++i) {
        if (rows_[i][enter] <= kTol) continue;
        double ratio = rhs_[i] / rows_[i][enter];
        if (ratio < best - kTol || (ratio <= best + kTol && leave < m && basis_[i] < basis_[leave])) best = ratio, leave = i;
      }
      if (leave == m) return false;
      pivot(leave, enter);
      ++pivots;
    }
  }

  void pivot(size_t r, size_t c) {
    double p = rows_[r][c];
    for (double& v : rows_[r]) v /= p;
    rhs_[r] /= p;
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (i == r || rows_[i][c] == 0) continue;
      double f = rows_[i][c];
      for (size_t j = 0; j < rows_[i].size(); ++j) rows_[i][j] -= f * rows_[r][j];
      rhs_[i] -= f * rhs_[r];
    }
    basis_[r] = c;
  }

  std::vector<Point> rows_;
  Point rhs_;
  std::vector<size_t> basis_;
  size_t vars_;
};

// How an original variable maps onto non-negative standard variables.
struct VariableMap {
  enum Kind { SHIFTED, MIRRORED, SPLIT } kind;
  size_t index;   // the standard variable (the positive part when split)
  double offset;  // x = offset + z, offset - z, or z+ - z-
};
}  // namespace simplex_detail

using namespace simplex_detail;

const char* linearProgramMessage(LinearProgramResult::Status status) {
  switch (status) {
    case LinearProgramResult::OPTIMAL: return "Optimization terminated successfully.";
    case LinearProgramResult::ITERATION_LIMIT: return "The iteration limit was reached.";
    case LinearProgramResult::INFEASIBLE: return "The problem is infeasible.";
    default: return "The problem is unbounded.";
  }
}

LinearProgramResult solveLinearProgram(const LinearProgram& lp, long long maxPivots) {
  size_t n = lp.c.size();
  std::vector<VariableMap> map;
  size_t vars = 0;
  std::vector<Point> rows;
  Point rhs;
  std::vector<size_t> upperRows;  // variables with a finite range need a row z <= ub - lb
  for (size_t j = 0; j < n; ++j) {
    if (std::isfinite(lp.lower[j])) {
      map.push_back({VariableMap::SHIFTED, vars++, lp.lower[j]});
      if (std::isfinite(lp.upper[j])) upperRows.push_back(j);
    } else if (std::isfinite(lp.upper[j])) {
      map.push_back({VariableMap::MIRRORED, vars++, lp.upper[j]});
    } else {
      map.push_back({VariableMap::SPLIT, vars, 0});
      vars += 2;
    }
  }
  size_t slacks = lp.aub.size() + upperRows.size();
  size_t total = vars + slacks;
  // a'x (op) b as a row over the standard variables.
  auto addRow = [&](const Point& a, double b, bool withSlack, size_t slack) {
    Point row(total, 0.0);
    double r = b;
    for (size_t j = 0; j < n; ++j) {
      const VariableMap& v = map[j];
      if (v.kind == VariableMap::SHIFTED) row[v.index] += a[j], r -= a[j] * v.offset;
      else if (v.kind == VariableMap::MIRRORED) row[v.index] -= a[j], r -= a[j] * v.offset;
      else row[v.index] += a[j], row[v.index + 1] -= a[j];
    }
    if (withSlack) row[vars + slack] = 1;
    if (r < 0) {
      for (double& x : row) x = -x;
      r = -r;
    }
    rows.push_back(row);
    rhs.push_back(r);
  };
  size_t slack = 0;
  for (size_t i = 0; i < lp.aub.size(); ++i) addRow(lp.aub[i], lp.bub[i], true, slack++);
  for (size_t j : upperRows) {
    Point a(n, 0.0);
    a[j] = 1;
    addRow(a, lp.upper[j], true, slack++);
  }
  for (size_t i = 0; i < lp.aeq.size(); ++i) addRow(lp.aeq[i], lp.beq[i], false, 0);
  size_t m = rows.size();
  // Phase 1: an artificial variable per row, minimise their sum.
  for (size_t i = 0; i < m; ++i) {
    rows[i].resize(total + m, 0.0);
    rows[i][total + i] = 1;
  }
  Tableau t(rows, rhs, total);
  for (size_t i = 0; i < m; ++i) t.basis_.push_back(total + i);
  Point cost1(total + m, 0.0);
  for (size_t i = 0; i < m; ++i) cost1[total + i] = 1;
  LinearProgramResult res;
  bool limited = false;
  t.minimise(cost1, total + m, res.iterations, maxPivots, limited);
  double infeasibility = 0, scale = 1;
  for (size_t i = 0; i < m; ++i) {
    if (t.basis_[i] >= total) infeasibility += t.rhs_[i];
    scale = std::max(scale, std::fabs(rhs[i]));
  }
  res.x.assign(n, DOUBLE_NULL);
  if (limited) {
    res.status = LinearProgramResult::ITERATION_LIMIT;
    return res;
  }
  if (infeasibility > 1e-8 * scale) {
    res.status = LinearProgramResult::INFEASIBLE;
    return res;
  }
  // Drive artificial variables out of the basis (rows where none can leave are redundant).
  for (size_t i = 0; i < m; ++i) {
    if (t.basis_[i] < total) continue;
    for (size_t j = 0; j < total; ++j)
      if (std::fabs(t.rows_[i][j]) > kTol) {
        t.pivot(i, j);
        break;
      }
  }
  // Phase 2 over the real variables; redundant rows keep their artificial at zero.
  Point cost2(total + m, 0.0);
  for (size_t j = 0; j < n; ++j) {
    const VariableMap& v = map[j];
    if (v.kind == VariableMap::SHIFTED) cost2[v.index] += lp.c[j];
    else if (v.kind == VariableMap::MIRRORED) cost2[v.index] -= lp.c[j];
    else cost2[v.index] += lp.c[j], cost2[v.index + 1] -= lp.c[j];
  }
  if (!t.minimise(cost2, total, res.iterations, maxPivots, limited)) {
    res.status = LinearProgramResult::UNBOUNDED;
    return res;
  }
  if (limited) res.status = LinearProgramResult::ITERATION_LIMIT;
  Point z(total + m, 0.0);
  for (size_t i = 0; i < m; ++i) z[t.basis_[i]] = t.rhs_[i];
  for (size_t j = 0; j < n; ++j) {
    const VariableMap& v = map[j];
    if (v.kind == VariableMap::SHIFTED) res.x[j] = v.offset + z[v.index];
    else if (v.kind == VariableMap::MIRRORED) res.x[j] = v.offset - z[v.index];
    else res.x[j] = z[v.index] - z[v.index + 1];
  }
  res.f = dot(lp.c, res.x);
  return res;
}

}  // namespace vlm::numeric
