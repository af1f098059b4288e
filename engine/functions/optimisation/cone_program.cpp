#include "engine/functions/optimisation/cone_program.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vlm::numeric {

namespace cone_detail {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kFeasTol = 1e-8, kGapTol = 1e-8;

// The blocks of a cone vector: the orthant (one block of `nonneg` scalars, each its own
// cone) and the second-order cones.
struct Layout {
  size_t nonneg = 0;
  std::vector<size_t> start, size;  // second-order cones
  size_t degree() const { return nonneg + size.size(); }
};

double norm(const double* v, size_t k) {
  double s = 0;
  for (size_t i = 0; i < k; ++i) s += v[i] * v[i];
  return std::sqrt(s);
}
double norm(const Point& v) { return norm(v.data(), v.size()); }

// inf{t : v + t e in K}: how far v is from the interior (negative when inside).
double distanceOutside(const Layout& k, const Point& v) {
  double t = -kInf;
  for (size_t i = 0; i < k.nonneg; ++i) t = std::max(t, -v[i]);
  for (size_t c = 0; c < k.size.size(); ++c) {
    const double* u = v.data() + k.start[c];
    t = std::max(t, norm(u + 1, k.size[c] - 1) - u[0]);
  }
  return t;
}

void addIdentity(const Layout& k, Point& v, double t) {
  for (size_t i = 0; i < k.nonneg; ++i) v[i] += t;
  for (size_t c = 0; c < k.size.size(); ++c) v[k.start[c]] += t;
}

// The largest t >= 0 with x + t d in K, for x in the interior (kInf when unbounded).
double maxStep(const Layout& k, const Point& x, const Point& d) {
  double t = kInf;
  for (size_t i = 0; i < k.nonneg; ++i)
    if (d[i] < 0) t = std::min(t, -x[i] / d[i]);
  for (size_t c = 0; c < k.size.size(); ++c) {
    const double* u = x.data() + k.start[c];
    const double* v = d.data() + k.start[c];
    size_t n = k.size[c];
    double a = v[0] * v[0], b = u[0] * v[0], cc = u[0] * u[0];
    for (size_t i = 1; i < n; ++i) a -= v[i] * v[i], b -= u[i] * v[i], cc -= u[i] * u[i];
    b *= 2;
    if (v[0] < 0) t = std::min(t, -u[0] / v[0]);
    // the first positive root of a t^2 + b t + cc (cc > 0 inside the cone)
    if (std::fabs(a) < 1e-300) {
      if (b < 0) t = std::min(t, -cc / b);
      continue;
    }
    double disc = b * b - 4 * a * cc;
    if (disc < 0) continue;
    double root = -0.5 * (b + std::copysign(std::sqrt(disc), b));
    for (double r : {root / a, root != 0 ? cc / root : kInf})
      if (r > 0) t = std::min(t, r);
  }
  return t;
}

// u o v, the Jordan product of the cone.
Point product(const Layout& k, const Point& u, const Point& v) {
  Point out(u.size());
  for (size_t i = 0; i < k.nonneg; ++i) out[i] = u[i] * v[i];
  for (size_t c = 0; c < k.size.size(); ++c) {
    size_t s = k.start[c], n = k.size[c];
    double d = 0;
    for (size_t i = 0; i < n; ++i) d += u[s + i] * v[s + i];
    out[s] = d;
    for (size_t i = 1; i < n; ++i) out[s + i] = u[s] * v[s + i] + v[s] * u[s + i];
  }
  return out;
}

// x with lambda o x = r.
Point divide(const Layout& k, const Point& lambda, const Point& r) {
  Point out(r.size());
  for (size_t i = 0; i < k.nonneg; ++i) out[i] = r[i] / lambda[i];
  for (size_t c = 0; c < k.size.size(); ++c) {
    size_t s = k.start[c], n = k.size[c];
    const double* l = lambda.data() + s;
    double det = l[0] * l[0], dot = l[0] * r[s];
    for (size_t i = 1; i < n; ++i) det -= l[i] * l[i], dot -= l[i] * r[s + i];
    double x0 = dot / det;
    out[s] = x0;
    for (size_t i = 1; i < n; ++i) out[s + i] = (r[s + i] - x0 * l[i]) / l[0];
  }
  return out;
}

// The Nesterov-Todd scaling W (symmetric, block diagonal) of s and z, W z = W^-1 s.
void ntScaling(const Layout& k, const Point& s, const Point& z, DenseMatrix& w, DenseMatrix& winv) {
  size_t m = s.size();
  w = DenseMatrix(m, m);
  winv = DenseMatrix(m, m);
  for (size_t i = 0; i < k.nonneg; ++i) {
    w(i, i) = std::sqrt(s[i] / z[i]);
    winv(i, i) = 1 / w(i, i);
  }
  for (size_t c = 0; c < k.size.size(); ++c) {
    size_t st = k.start[c], n = k.size[c];
    double sn = s[st] * s[st], zn = z[st] * z[st];
    for (size_t i = 1; i < n; ++i) sn -= s[st + i] * s[st + i], zn -= z[st + i] * z[st + i];
    sn = std::sqrt(std::max(sn, 1e-300));
    zn = std::sqrt(std::max(zn, 1e-300));
    double sz = 0;
    for (size_t i = 0; i < n; ++i) sz += (s[st + i] / sn) * (z[st + i] / zn);
    double gamma = std::sqrt(std::max((1 + sz) / 2, 1e-300));
    Point wb(n);
    wb[0] = (s[st] / sn + z[st] / zn) / (2 * gamma);
    for (size_t i = 1; i < n; ++i) wb[i] = (s[st + i] / sn - z[st + i] / zn) / (2 * gamma);
    double eta = std::sqrt(sn / zn);
    w(st, st) = eta * wb[0];
    winv(st, st) = wb[0] / eta;
    for (size_t i = 1; i < n; ++i) {
      w(st, st + i) = w(st + i, st) = eta * wb[i];
      winv(st, st + i) = winv(st + i, st) = -wb[i] / eta;
      for (size_t j = 1; j < n; ++j) {
        double v = (i == j ? 1.0 : 0.0) + wb[i] * wb[j] / (1 + wb[0]);
        w(st + i, st + j) = eta * v;
        winv(st + i, st + j) = v / eta;
      }
    }
  }
}

Point times(const DenseMatrix& m, const Point& v) {
  Point out(m.rows(), 0.0);
  for (size_t i = 0; i < m.rows(); ++i)
    for (size_t j = 0; j < m.cols(); ++j) out[i] += m(i, j) * v[j];
  return out;
}
Point timesTransposed(const DenseMatrix& m, const Point& v) {
  Point out(m.cols(), 0.0);
  for (size_t i = 0; i < m.rows(); ++i)
    for (size_t j = 0; j < m.cols(); ++j) out[j] += m(i, j) * v[i];
  return out;
}

// The KKT system of the program in its scaled form [P A' G'W^-1; A 0 0; W^-1 G 0 -I]
// (W the symmetric scaling): the -I block keeps it well conditioned as the slacks of
// active constraints go to zero.
class Kkt {
 public:
  explicit Kkt(const ConeProgram& p) : p_(p), n_(p.q.size()), pRows_(p.A.rows()), m_(p.G.rows()) {}
  bool factor(const DenseMatrix& winv) {
    winv_ = winv;
    DenseMatrix g = m_ ? winv * p_.G : DenseMatrix(0, n_);
    size_t size = n_ + pRows_ + m_;
    DenseMatrix k(size, size);
    for (size_t i = 0; i < n_ && p_.P.rows(); ++i)
      for (size_t j = 0; j < n_; ++j) k(i, j) = p_.P(i, j);
    for (size_t r = 0; r < pRows_; ++r)
      for (size_t j = 0; j < n_; ++j) k(n_ + r, j) = k(j, n_ + r) = p_.A(r, j);
    for (size_t r = 0; r < m_; ++r) {
      for (size_t j = 0; j < n_; ++j) k(n_ + pRows_ + r, j) = k(j, n_ + pRows_ + r) = g(r, j);
      k(n_ + pRows_ + r, n_ + pRows_ + r) = -1;
    }
    int swaps = 0;
    bool regular = size == 0 || k.luDecompose(lu_, pivots_, swaps);
    k_ = std::move(k);
    return regular;
  }
  // Solves [P A' G'; A 0 0; G 0 -W'W] (x, y, z) = (bx, by, bz); false on a result that
  // is not finite.
  bool solve(const Point& bx, const Point& by, const Point& bz, Point& x, Point& y, Point& z) const {
    size_t size = n_ + pRows_ + m_;
    Point rhs(size);
    std::copy(bx.begin(), bx.end(), rhs.begin());
    std::copy(by.begin(), by.end(), rhs.begin() + n_);
    if (m_) {
      Point scaled = times(winv_, bz);
      std::copy(scaled.begin(), scaled.end(), rhs.begin() + n_ + pRows_);
    }
    Point v = solveFactored(rhs);
    // Iterative refinement: near the optimum the system grows ill-conditioned and one
    // solve by the factors leaves a residual that the iterates would carry on as
    // infeasibility; correcting by the residual against the system itself restores
    // the accuracy, and stops once the residual no longer shrinks.
    Point residual = residualOf(rhs, v);
    double last = norm(residual);
    for (int step = 0; step < kRefinements && last > 0; ++step) {
      Point corrected = axpy(v, 1, solveFactored(residual));
      Point next = residualOf(rhs, corrected);
      double size = norm(next);
      if (!(size < last)) break;
      v = std::move(corrected), residual = std::move(next), last = size;
    }
    x.assign(v.begin(), v.begin() + n_);
    y.assign(v.begin() + n_, v.begin() + n_ + pRows_);
    z = m_ ? times(winv_, Point(v.begin() + n_ + pRows_, v.end())) : Point();
    for (double e : v)
      if (!std::isfinite(e)) return false;
    return true;
  }

 private:
  static constexpr int kRefinements = 3;
  // v with LU v = P rhs, by the factors of the last factor().
  Point solveFactored(const Point& rhs) const {
    size_t size = rhs.size();
    Point v(size);
    for (size_t i = 0; i < size; ++i) v[i] = rhs[pivots_[i]];
    for (size_t i = 0; i < size; ++i)
      for (size_t j = 0; j < i; ++j) v[i] -= lu_(i, j) * v[j];
    for (size_t i = size; i-- > 0;) {
      for (size_t j = i + 1; j < size; ++j) v[i] -= lu_(i, j) * v[j];
      v[i] /= lu_(i, i);
    }
    return v;
  }
  Point residualOf(const Point& rhs, const Point& v) const { return axpy(rhs, -1, times(k_, v)); }

  const ConeProgram& p_;
  size_t n_, pRows_, m_;
  DenseMatrix winv_, lu_, k_;
  std::vector<size_t> pivots_;
};

double objective(const ConeProgram& p, const Point& x) {
  double f = dot(p.q, x);
  if (p.P.rows()) f += 0.5 * dot(x, times(p.P, x));
  return f;
}

}  // namespace cone_detail

const char* coneStatusMessage(ConeResult::Status status) {
  switch (status) {
    case ConeResult::SOLVED: return "solved";
    case ConeResult::ITERATION_LIMIT: return "no solution within the iteration limit";
    case ConeResult::PRIMAL_INFEASIBLE: return "the problem is infeasible";
    case ConeResult::DUAL_INFEASIBLE: return "the problem is unbounded";
    default: return "the KKT system is singular: the constraints are dependent or do not determine the solution";
  }
}

ConeResult solveConeProgram(const ConeProgram& p, int maxIterations) {
  using namespace cone_detail;
  Layout k;
  k.nonneg = p.nonneg;
  size_t at = p.nonneg;
  for (size_t c : p.cones) {
    k.start.push_back(at);
    k.size.push_back(c);
    at += c;
  }
  size_t n = p.q.size(), m = p.G.rows();
  ConeResult r;
  Kkt kkt(p);
  DenseMatrix w = DenseMatrix::identity(m), winv = DenseMatrix::identity(m);
  Point x, y, z;
  // Start: the least-squares point of the equalities with slack s = h - G x.
  if (!kkt.factor(winv) || !kkt.solve(axpy(Point(n, 0.0), -1, p.q), p.b, p.h, x, y, z)) {
    r.status = ConeResult::SINGULAR;
    return r;
  }
  Point s = axpy(Point(m, 0.0), -1, z);
  double ts = distanceOutside(k, s), tz = distanceOutside(k, z);
  if (m > 0 && ts >= 0) addIdentity(k, s, 1 + ts);
  if (m > 0 && tz >= 0) addIdentity(k, z, 1 + tz);
  double scaleX = std::max(1.0, norm(p.q)), scaleY = std::max({1.0, norm(p.b), norm(p.h)});
  for (r.iterations = 0; r.iterations <= maxIterations; ++r.iterations) {
    Point rx = p.q, ry(p.A.rows()), rz(m);
    if (p.P.rows()) rx = axpy(rx, 1, times(p.P, x));
    rx = axpy(axpy(rx, 1, timesTransposed(p.A, y)), 1, timesTransposed(p.G, z));
    ry = axpy(times(p.A, x), -1, p.b);
    rz = axpy(axpy(times(p.G, x), 1, s), -1, p.h);
    double gap = dot(s, z), pcost = objective(p, x);
    double dcost = pcost + dot(y, ry) + dot(z, rz) - gap;
    double pres = std::max(norm(ry), norm(rz)) / scaleY, dres = norm(rx) / scaleX;
    double relGap = pcost < 0 ? gap / -pcost : (dcost > 0 ? gap / dcost : kInf);
    if (pres <= kFeasTol && dres <= kFeasTol && (m == 0 || gap <= kGapTol || relGap <= kGapTol)) {
      r.status = ConeResult::SOLVED;
      break;
    }
    if (r.iterations == maxIterations) break;
    if (m == 0) {
      // No cone: one Newton step solves the equality-constrained quadratic program.
      Point dx, dy, dz;
      if (!kkt.solve(axpy(Point(n, 0.0), -1, rx), axpy(Point(ry.size(), 0.0), -1, ry), rz, dx, dy, dz)) {
        r.status = ConeResult::SINGULAR;
        break;
      }
      x = axpy(x, 1, dx), y = axpy(y, 1, dy);
      continue;
    }
    ntScaling(k, s, z, w, winv);
    Point lambda = times(w, z);
    double mu = gap / static_cast<double>(k.degree());
    // A system that no longer factors after the start: the iterates ran off (the
    // certificates below tell infeasible and unbounded problems).
    if (!kkt.factor(winv)) break;
    // One Newton direction for the complementarity target lambda o (W dz + W^-1 ds) = target.
    auto direction = [&](const Point& target, Point& dx, Point& dy, Point& dz, Point& ds) {
      Point u = divide(k, lambda, target);
      Point bz = axpy(axpy(Point(m, 0.0), -1, rz), -1, times(w, u));
      bool ok = kkt.solve(axpy(Point(n, 0.0), -1, rx), axpy(Point(ry.size(), 0.0), -1, ry), bz, dx, dy, dz);
      // ds from the constraints' linear part, G dx + ds = -rz: equal to W (u - W dz) in
      // exact arithmetic, but exact in rounding too, so that a full step lands on
      // G x + s = h and the infeasibility never grows from one iteration to the next.
      ds = axpy(axpy(Point(m, 0.0), -1, rz), -1, times(p.G, dx));
      return ok;
    };
    Point ll = product(k, lambda, lambda);
    Point dxa, dya, dza, dsa;
    if (!direction(axpy(Point(m, 0.0), -1, ll), dxa, dya, dza, dsa)) break;
    double alpha = std::min({1.0, maxStep(k, s, dsa), maxStep(k, z, dza)});
    double sigma = std::pow(1 - alpha, 3);
    Point target = axpy(axpy(Point(m, 0.0), -1, ll), -1, product(k, times(winv, dsa), times(w, dza)));
    addIdentity(k, target, sigma * mu);
    Point dx, dy, dz, ds;
    if (!direction(target, dx, dy, dz, ds)) break;
    double step = std::min(1.0, 0.99 * std::min(maxStep(k, s, ds), maxStep(k, z, dz)));
    x = axpy(x, step, dx), y = axpy(y, step, dy), z = axpy(z, step, dz), s = axpy(s, step, ds);
  }
  if (r.status != ConeResult::SOLVED && r.status != ConeResult::SINGULAR && m > 0) {
    // A diverging run: look for a certificate of infeasibility or unboundedness.
    double t = -(dot(p.h, z) + dot(p.b, y));
    Point gz = axpy(timesTransposed(p.A, y), 1, timesTransposed(p.G, z));
    double u = -dot(p.q, x);
    Point px = p.P.rows() ? times(p.P, x) : Point(n, 0.0);
    if (t > 0 && norm(gz) <= 1e-6 * t) r.status = ConeResult::PRIMAL_INFEASIBLE;
    else if (u > 0 && norm(px) <= 1e-6 * u && norm(times(p.A, x)) <= 1e-6 * u) r.status = ConeResult::DUAL_INFEASIBLE;
  }
  r.x = x, r.y = y, r.z = z, r.s = s;
  r.objective = objective(p, x);
  return r;
}

}  // namespace vlm::numeric
