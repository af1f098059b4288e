#include "engine/functions/linalg/shared_decompositions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#define LAPACK_COMPLEX_CPP
#include <cblas.h>
#include <lapacke.h>

#include "engine/functions/linalg/tiled_blas.h"
#include "engine/parallel/parallel.h"
#include "engine_support/memory_budget.h"

namespace vlm::shared_decompositions {

namespace {

// From this side on, sharing out pays.
constexpr size_t sharedSide = 300;
// The reflectors applied at a time.
constexpr size_t reflectorBlock = 32;
// The reflectors applied at a time to the eigenvectors of an order-n matrix: more for a
// larger one, whose products of the vectors with a block's reflectors then run longer
// for a factor formed once.
size_t eigenReflectorBlock(size_t n) { return n < 1000 ? 64 : 128; }
// The least columns (or rows) of the vectors that one part transforms: its block
// reflectors are applied as products that want some width.
constexpr size_t partWidth = 32;

lapack_int dim(size_t n) { return static_cast<lapack_int>(n); }

// The slices of `length` columns (or rows) that the vectors are cut into, or of a loop
// over `length` independent items: a few per engine thread, none narrower than `least`
// (one for fewer).
size_t slicesOf(size_t length, size_t least = partWidth) {
  return std::clamp<size_t>(length / least, 1, 2 * static_cast<size_t>(parallel::concurrency()));
}

// [begin, end) of slice `part` of `slices` over `length`.
std::pair<size_t, size_t> slice(size_t part, size_t slices, size_t length) {
  return {part * length / slices, (part + 1) * length / slices};
}

// The orthogonal Q = H(1) ... H(count) of the Householder reflectors that a reduction
// leaves in its matrix, each H(i) = I - tau(i) v v^T of `order` elements with v(i) = 1
// implied and v(i + 1), ... stored after it: down a column (`rowwise` false) or along a
// row, the reflectors one element apart diagonally (at v + i (ldv + 1)), as LAPACK's
// routines for applying them read them. The reflectors are taken `block` at a time
// (reflectorBlock unless given), each block's triangular factor T (H(i) ... H(i + b - 1)
// = I - V T V^T) formed once (formFactor, a block per call, from any thread) for all the slices it is applied
// to afterwards: LAPACK's routines for applying Q form every block's factor again on
// each call, more work than the whole application at a few hundred rows.
class Reflectors {
 public:
  Reflectors(bool rowwise, size_t order, size_t count, const double* v, size_t ldv, const double* tau,
             size_t block = reflectorBlock)
      : rowwise_(rowwise),
        order_(order),
        count_(count),
        block_(block),
        v_(v),
        ldv_(ldv),
        tau_(tau),
        factors_(blocks() * block_ * block_) {}

  size_t blocks() const { return (count_ + block_ - 1) / block_; }

  void formFactor(size_t block) {
    auto [first, width] = span(block);
    LAPACKE_dlarft_work(LAPACK_COL_MAJOR, 'F', rowwise_ ? 'R' : 'C', dim(order_ - first), dim(width), vector(first),
                        dim(ldv_), tau_ + first, factor(block), dim(block_));
  }

  // C = Q C for C of `order` rows and `columns` columns, ldc apart (column reflectors).
  void applyFromLeft(double* c, size_t ldc, size_t columns) const {
    std::vector<double> work(columns * block_);
    for (size_t b = blocks(); b-- > 0;) {
      auto [first, width] = span(b);
      LAPACKE_dlarfb_work(LAPACK_COL_MAJOR, 'L', 'N', 'F', 'C', dim(order_ - first), dim(columns), dim(width),
                          vector(first), dim(ldv_), factor(b), dim(block_), c + first, dim(ldc), work.data(),
                          dim(columns));
    }
  }

  // C = C Q^T for C of `rows` rows and `order` columns, ldc apart (row reflectors).
  void applyTransposedFromRight(double* c, size_t ldc, size_t rows) const {
    std::vector<double> work(rows * block_);
    for (size_t b = blocks(); b-- > 0;) {
      auto [first, width] = span(b);
      LAPACKE_dlarfb_work(LAPACK_COL_MAJOR, 'R', 'T', 'F', 'R', dim(rows), dim(order_ - first), dim(width),
                          vector(first), dim(ldv_), factor(b), dim(block_), c + first * ldc, dim(ldc),
                          work.data(), dim(rows));
    }
  }

 private:
  // The first reflector of a block and the block's reflectors.
  std::pair<size_t, size_t> span(size_t block) const {
    size_t first = block * block_;
    return {first, std::min(block_, count_ - first)};
  }
  const double* vector(size_t i) const { return v_ + i * (ldv_ + 1); }
  double* factor(size_t block) { return &factors_[block * block_ * block_]; }
  const double* factor(size_t block) const { return &factors_[block * block_ * block_]; }

  bool rowwise_;
  size_t order_, count_, block_;
  const double* v_;
  size_t ldv_;
  const double* tau_;
  std::vector<double> factors_;
};

// LAPACK's routines of its divide and conquer solvers (declared nowhere else): the
// steps of the merge of two tridiagonal problems' eigenvalues and eigenvectors (the
// deflation, the secular equation's root `i`, the merge of two sorted lists' orders);
// the singular values and vectors of an upper bidiagonal matrix with an extra column
// when `sqre` is 1; the merge of two such problems' singular values and vectors, cut
// by the row (alpha, beta) between them, into those of the whole.
extern "C" {
void dlaed2_(lapack_int* k, const lapack_int* n, const lapack_int* n1, double* d, double* q, const lapack_int* ldq,
             lapack_int* indxq, double* rho, double* z, double* dlambda, double* w, double* q2, lapack_int* indx,
             lapack_int* indxc, lapack_int* indxp, lapack_int* coltyp, lapack_int* info);
void dlaed4_(const lapack_int* n, const lapack_int* i, const double* d, const double* z, double* delta,
             const double* rho, double* dlam, lapack_int* info);
void dlamrg_(const lapack_int* n1, const lapack_int* n2, const double* a, const lapack_int* dtrd1,
             const lapack_int* dtrd2, lapack_int* index);
void dlasd0_(const lapack_int* n, const lapack_int* sqre, double* d, double* e, double* u, const lapack_int* ldu,
             double* vt, const lapack_int* ldvt, const lapack_int* smlsiz, lapack_int* iwork, double* work,
             lapack_int* info);
void dlasd1_(const lapack_int* nl, const lapack_int* nr, const lapack_int* sqre, double* d, double* alpha, double* beta,
             double* u, const lapack_int* ldu, double* vt, const lapack_int* ldvt, lapack_int* idxq, lapack_int* iwork,
             double* work, lapack_int* info);
}

// The levels of halving that a tridiagonal or bidiagonal problem is cut into before its
// parts are solved at once: four parts, merged two at a time, then the halves.
constexpr int conquerLevels = 2;
// The largest problem that LAPACK's bidiagonal divide and conquer solves directly.
constexpr lapack_int smallBidiagonal = 25;

// The merge of two tridiagonal problems' eigenvalues d (n, the first n1 those of the
// upper part, each part's ascending in the order indxq gives, one based within it) and
// eigenvectors (q, the parts' in its diagonal blocks, ldq apart), cut by the element
// rho, into those of the whole, as LAPACK's merging routine computes them, its
// secular equation's roots, their vectors and their products with the parts' vectors
// shared out over the engine's threads (its deflation runs on the calling thread);
// indxq then sorts d ascending. LAPACK's info.
lapack_int mergeEigen(size_t n, size_t n1, double* d, double* q, size_t ldq, lapack_int* indxq, double rho) {
  lapack_int rows = dim(n), upper = dim(n1), lead = dim(ldq), kept = 0, info = 0;
  std::vector<double> z(n), lambda(n), w(n);
  // The kept columns of the parts' vectors, each part's rows, then the deflated ones whole.
  memory_budget::ScratchArray<double> q2(n * n);
  std::vector<lapack_int> indx(n), indxc(n), indxp(n), coltyp(n);
  // The last row of the upper part's vectors and the first of the lower part's.
  cblas_dcopy(upper, q + n1 - 1, lead, z.data(), 1);
  cblas_dcopy(rows - upper, q + n1 * ldq + n1, lead, z.data() + n1, 1);
  dlaed2_(&kept, &rows, &upper, d, q, &lead, indxq, &rho, z.data(), lambda.data(), w.data(), q2.data(), indx.data(),
          indxc.data(), indxp.data(), coltyp.data(), &info);
  if (info != 0) return info;
  if (kept == 0) {
    for (size_t i = 0; i < n; ++i) indxq[i] = static_cast<lapack_int>(i + 1);
    return 0;
  }
  size_t k = static_cast<size_t>(kept);
  auto column = [&](size_t j) { return q + j * ldq; };
  // The secular equation's roots, each with its differences to the poles in column j.
  std::vector<lapack_int> infos(k);
  size_t parts = slicesOf(k, 16);
  tiled_blas::shareOut(parts, [&](size_t part) {
    auto [begin, end] = slice(part, parts, k);
    for (size_t j = begin; j < end; ++j) {
      lapack_int root = static_cast<lapack_int>(j + 1);
      dlaed4_(&kept, &root, lambda.data(), w.data(), column(j), &rho, d + j, &infos[j]);
      if (infos[j] != 0) return;
    }
  });
  for (lapack_int step : infos)
    if (step != 0) return step;
  if (k == 2) {
    for (size_t j = 0; j < 2; ++j) {
      double pair[2] = {column(j)[0], column(j)[1]};
      column(j)[0] = pair[indxc[0] - 1];
      column(j)[1] = pair[indxc[1] - 1];
    }
  } else if (k > 2) {
    // z recomputed from the roots (Loewner), each element's product over the columns in
    // their order, then the roots' vectors normalized and permuted.
    std::vector<double> sign = w;
    tiled_blas::shareOut(parts, [&](size_t part) {
      auto [begin, end] = slice(part, parts, k);
      for (size_t i = begin; i < end; ++i) w[i] = column(i)[i];
      for (size_t j = 0; j < k; ++j)
        for (size_t i = begin; i < end; ++i)
          if (i != j) w[i] *= column(j)[i] / (lambda[i] - lambda[j]);
      for (size_t i = begin; i < end; ++i) w[i] = std::copysign(std::sqrt(-w[i]), sign[i]);
    });
    tiled_blas::shareOut(parts, [&](size_t part) {
      auto [begin, end] = slice(part, parts, k);
      std::vector<double> s(k);
      for (size_t j = begin; j < end; ++j) {
        double* v = column(j);
        for (size_t i = 0; i < k; ++i) s[i] = w[i] / v[i];
        double norm = cblas_dnrm2(kept, s.data(), 1);
        for (size_t i = 0; i < k; ++i) v[i] = s[static_cast<size_t>(indxc[i] - 1)] / norm;
      }
    });
  }
  // The parts' vectors times the roots' vectors: the rows of each part from its columns
  // that the deflation kept (counted by type in coltyp's first elements).
  size_t n2 = n - n1, n12 = static_cast<size_t>(coltyp[0] + coltyp[1]), n23 = static_cast<size_t>(coltyp[1] + coltyp[2]);
  memory_budget::ScratchArray<double> s(std::max<size_t>(std::max(n12, n23) * k, 1));
  LAPACKE_dlacpy_work(LAPACK_COL_MAJOR, 'A', dim(n23), kept, q + coltyp[0], lead, s.data(), dim(std::max<size_t>(n23, 1)));
  if (n23 != 0)
    tiled_blas::multiply(false, n2, k, n23, 1.0, q2.data() + n1 * n12, n2, s.data(), n23, 0.0, q + n1, ldq);
  else
    LAPACKE_dlaset_work(LAPACK_COL_MAJOR, 'A', dim(n2), kept, 0.0, 0.0, q + n1, lead);
  LAPACKE_dlacpy_work(LAPACK_COL_MAJOR, 'A', dim(n12), kept, q, lead, s.data(), dim(std::max<size_t>(n12, 1)));
  if (n12 != 0)
    tiled_blas::multiply(false, n1, k, n12, 1.0, q2.data(), n1, s.data(), n12, 0.0, q, ldq);
  else
    LAPACKE_dlaset_work(LAPACK_COL_MAJOR, 'A', upper, kept, 0.0, 0.0, q, lead);
  lapack_int deflated = rows - kept, forward = 1, backward = -1;
  dlamrg_(&kept, &deflated, d, &forward, &backward, indxq);
  return 0;
}

// A part of a tridiagonal or bidiagonal problem: its first row, its rows and (bidiagonal
// only) whether it has a column more than rows.
struct Segment {
  size_t first, rows;
  lapack_int extraColumn = 0;
};

// The segments of each level of halving, levels[0] the whole problem of n rows; `cut`
// gives a segment's two halves.
template <class Cut>
std::vector<std::vector<Segment>> halvings(size_t n, Cut cut) {
  std::vector<std::vector<Segment>> levels{{Segment{0, n}}};
  for (int level = 0; level < conquerLevels; ++level) {
    std::vector<Segment> halves;
    for (Segment s : levels.back()) {
      auto [left, right] = cut(s);
      halves.push_back(left);
      halves.push_back(right);
    }
    levels.push_back(std::move(halves));
  }
  return levels;
}

// Divide and conquer over `levels`: solve(part) for each segment of the last level at
// once on the engine's threads, with `extra` parts of other work (alongside(0), ...)
// beside them, then merge(part) for the segments of each level before it up to the
// whole: a level's at once, or one after another when each merge shares itself out
// (`sharedMerges`). LAPACK's info of the first step that failed, else 0.
lapack_int conquer(const std::vector<std::vector<Segment>>& levels, size_t extra,
                   parallel::FunctionRef<lapack_int(const Segment&)> solve, parallel::FunctionRef<void(size_t)> alongside,
                   parallel::FunctionRef<lapack_int(const Segment&)> merge, bool sharedMerges) {
  const std::vector<Segment>& leaves = levels.back();
  std::vector<lapack_int> infos(leaves.size());
  tiled_blas::shareOut(leaves.size() + extra, [&](size_t part) {
    if (part < leaves.size())
      infos[part] = solve(leaves[part]);
    else
      alongside(part - leaves.size());
  });
  for (size_t level = levels.size() - 1;; --level) {
    for (lapack_int info : infos)
      if (info != 0) return info;
    if (level == 0) return 0;
    const std::vector<Segment>& merged = levels[level - 1];
    infos.assign(merged.size(), 0);
    if (sharedMerges) {
      for (size_t part = 0; part < merged.size(); ++part)
        if ((infos[part] = merge(merged[part])) != 0) break;
    } else {
      tiled_blas::shareOut(merged.size(), [&](size_t part) { infos[part] = merge(merged[part]); });
    }
  }
}

// Scales d (n elements) and e (n - 1) to a largest magnitude of one, as LAPACK's divide
// and conquer solvers do first; the scale, 0 for a zero matrix (left alone).
double scaleToOne(size_t n, double* d, double* e) {
  double norm = std::max(std::fabs(d[cblas_idamax(dim(n), d, 1)]), std::fabs(e[cblas_idamax(dim(n - 1), e, 1)]));
  if (norm == 0) return 0;
  LAPACKE_dlascl(LAPACK_COL_MAJOR, 'G', 0, 0, norm, 1.0, dim(n), 1, d, dim(n));
  LAPACKE_dlascl(LAPACK_COL_MAJOR, 'G', 0, 0, norm, 1.0, dim(n - 1), 1, e, dim(n - 1));
  return norm;
}

// The permutation (one based) that sorts values[0, n) ascending, as LAPACK's merges of
// divide and conquer steps take it.
void ascendingOrder(const double* values, size_t n, lapack_int* order) {
  std::vector<lapack_int> index(n);
  for (size_t i = 0; i < n; ++i) index[i] = static_cast<lapack_int>(i);
  std::stable_sort(index.begin(), index.end(), [&](lapack_int x, lapack_int y) { return values[x] < values[y]; });
  for (size_t i = 0; i < n; ++i) order[i] = index[i] + 1;
}

// The eigenvalues (ascending, into `values`) and eigenvectors (into `vectors`, n x n)
// of the symmetric tridiagonal matrix with diagonal d and off-diagonal e (both
// overwritten) as LAPACK's divide and conquer solver computes them: scaled to a largest
// element of one, cut in halves (the first the shorter) and those in halves again, each
// cut's two neighbouring diagonal elements less the magnitude of the off-diagonal
// element between them; the parts solved at once on the engine's threads (with `extra`
// parts of other work, alongside(0), ..., beside them), then merged level by level by
// the solver's merging routine (mergeEigen, each merge shared out in turn); `info` is
// LAPACK's of the first step that failed. For a matrix that the solver does not treat
// as several independent problems (independentParts).
void tridiagonalEigen(size_t n, double* d, double* e, double* values, DenseMatrix& vectors, size_t extra,
                      parallel::FunctionRef<void(size_t)> alongside, lapack_int& info) {
  double norm = scaleToOne(n, d, e);
  auto levels = halvings(n, [&](Segment s) {
    size_t cut = s.first + s.rows / 2;
    d[cut - 1] -= std::fabs(e[cut - 1]);
    d[cut] -= std::fabs(e[cut - 1]);
    return std::pair{Segment{s.first, s.rows / 2}, Segment{cut, s.rows - s.rows / 2}};
  });
  // The permutation that sorts each part's eigenvalues, one based within the part.
  std::vector<lapack_int> order(n);
  // The parts' vectors, each in its diagonal block, zeros around them (the merges read
  // whole columns): written by the part that solves them.
  DenseMatrix z = DenseMatrix::unset(n, n);
  auto solve = [&](const Segment& s) {
    for (size_t j = s.first; j < s.first + s.rows; ++j) {
      std::fill(z.column(j), z.column(j) + s.first, 0.0);
      std::fill(z.column(j) + s.first + s.rows, z.column(j) + n, 0.0);
    }
    for (size_t i = 0; i < s.rows; ++i) order[s.first + i] = static_cast<lapack_int>(i + 1);
    return LAPACKE_dstedc(LAPACK_COL_MAJOR, 'I', dim(s.rows), d + s.first, e + s.first, z.column(s.first) + s.first,
                          dim(n));
  };
  auto merge = [&](const Segment& s) {
    return mergeEigen(s.rows, s.rows / 2, d + s.first, z.column(s.first) + s.first, n, order.data() + s.first,
                      e[s.first + s.rows / 2 - 1]);
  };
  info = conquer(levels, extra, solve, alongside, merge, true);
  if (info != 0) return;
  size_t slices = slicesOf(n);
  tiled_blas::shareOut(slices, [&](size_t part) {
    auto [begin, end] = slice(part, slices, n);
    for (size_t i = begin; i < end; ++i) {
      size_t from = static_cast<size_t>(order[i] - 1);
      values[i] = d[from];
      std::copy_n(z.column(from), n, vectors.column(i));
    }
  });
  LAPACKE_dlascl(LAPACK_COL_MAJOR, 'G', 0, 0, 1.0, norm, dim(n), 1, values, dim(n));
}

// Whether LAPACK's divide and conquer solver treats the symmetric tridiagonal matrix
// with diagonal d and off-diagonal e as several independent problems: an off-diagonal
// element negligible next to its neighbours, or all zero.
bool independentParts(size_t n, const double* d, const double* e) {
  double eps = LAPACKE_dlamch('E');
  for (size_t i = 0; i + 1 < n; ++i)
    if (!(std::fabs(e[i]) > eps * std::sqrt(std::fabs(d[i])) * std::sqrt(std::fabs(d[i + 1])))) return true;
  return false;
}

// The singular values (descending, into s) and vectors (the left ones into the leading
// n x n block of u, ldu apart, the right ones into the rows of vt, n x n) of the upper
// bidiagonal matrix with diagonal d and superdiagonal e (both overwritten) as LAPACK's
// divide and conquer solver computes them: scaled to a largest element of one, cut at
// the middle row into an upper part with a column more than rows and a lower part,
// and those again; the parts solved at once on the engine's threads (with `extra` parts
// of other work beside them), then merged level by level by the solver's own merging
// routine, and sorted as the solver sorts them; `info` is LAPACK's of the first step
// that failed. False, computing nothing, when the solver would treat the matrix as
// several independent problems (a superdiagonal element negligible, or all zero).
bool bidiagonalSvd(size_t n, double* d, double* e, double* s, double* u, size_t ldu, DenseMatrix& vt, size_t extra,
                   parallel::FunctionRef<void(size_t)> alongside, lapack_int& info) {
  std::vector<double> scaledD(d, d + n), scaledE(e, e + n - 1);
  double norm = scaleToOne(n, scaledD.data(), scaledE.data());
  double eps = 0.9 * LAPACKE_dlamch('E');
  if (norm == 0) return false;
  for (size_t i = 0; i + 1 < n; ++i)
    if (std::fabs(scaledE[i]) < eps) return false;
  std::copy(scaledD.begin(), scaledD.end(), d);
  std::copy(scaledE.begin(), scaledE.end(), e);
  auto levels = halvings(n, [](Segment p) {
    size_t upper = p.rows / 2;
    return std::pair{Segment{p.first, upper, 1}, Segment{p.first + upper + 1, p.rows - upper - 1, p.extraColumn}};
  });
  std::vector<lapack_int> order(n);
  DenseMatrix left = DenseMatrix::identity(n), right = DenseMatrix::identity(n);
  lapack_int ld = dim(n);
  auto solve = [&](const Segment& p) {
    lapack_int rows = dim(p.rows), columns = rows + p.extraColumn, step = 0;
    memory_budget::ScratchArray<double> work(3 * static_cast<size_t>(columns) * columns + 2 * static_cast<size_t>(columns));
    memory_budget::ScratchArray<lapack_int> iwork(8 * p.rows);
    dlasd0_(&rows, &p.extraColumn, d + p.first, e + p.first, left.column(p.first) + p.first, &ld,
            right.column(p.first) + p.first, &ld, &smallBidiagonal, iwork.data(), work.data(), &step);
    ascendingOrder(d + p.first, p.rows, order.data() + p.first);
    return step;
  };
  auto merge = [&](const Segment& p) {
    lapack_int upper = dim(p.rows / 2), lower = dim(p.rows - p.rows / 2 - 1), step = 0;
    size_t columns = p.rows + static_cast<size_t>(p.extraColumn), middle = p.first + p.rows / 2;
    double alpha = d[middle], beta = e[middle];
    memory_budget::ScratchArray<double> work(3 * columns * columns + 2 * columns);
    memory_budget::ScratchArray<lapack_int> iwork(4 * p.rows);
    dlasd1_(&upper, &lower, &p.extraColumn, d + p.first, &alpha, &beta, left.column(p.first) + p.first, &ld,
            right.column(p.first) + p.first, &ld, order.data() + p.first, iwork.data(), work.data(), &step);
    return step;
  };
  info = conquer(levels, extra, solve, alongside, merge, false);
  if (info != 0) return true;
  // The solver's selection sort, largest first.
  std::vector<size_t> sorted(n);
  for (size_t i = 0; i < n; ++i) sorted[i] = i;
  for (size_t i = 0; i + 1 < n; ++i) {
    size_t largest = i;
    for (size_t j = i + 1; j < n; ++j)
      if (d[sorted[j]] > d[sorted[largest]]) largest = j;
    std::swap(sorted[i], sorted[largest]);
  }
  for (size_t i = 0; i < n; ++i) {
    s[i] = d[sorted[i]];
    std::copy_n(left.column(sorted[i]), n, u + i * ldu);
    cblas_dcopy(dim(n), right.column(0) + sorted[i], dim(n), vt.column(0) + i, dim(n));
  }
  LAPACKE_dlascl(LAPACK_COL_MAJOR, 'G', 0, 0, 1.0, norm, dim(n), 1, s, dim(n));
  return true;
}

// call(work, size) with the workspace LAPACK asks for when called with size -1 (the
// reductions' routines called directly: the matrix is known finite, which the checking
// entry points would test again).
lapack_int withWorkspace(parallel::FunctionRef<lapack_int(double*, lapack_int)> call) {
  double wanted = 0;
  lapack_int info = call(&wanted, -1);
  if (info != 0) return info;
  memory_budget::ScratchArray<double> work(std::max<size_t>(static_cast<size_t>(wanted), 1));
  return call(work.data(), dim(work.size()));
}

constexpr double safeMinimum = std::numeric_limits<double>::min();
constexpr double precision = std::numeric_limits<double>::epsilon();

// Whether the elements' largest magnitude `largest` needs the scaling that LAPACK's
// symmetric eigen drivers apply before the reduction (a norm so small or large that its
// square would leave the range of doubles).
bool needsEigenScaling(double largest) {
  double small = safeMinimum / precision;
  return largest > 0 && (largest < std::sqrt(small) || largest > std::sqrt(1 / small));
}

// Whether the elements' largest magnitude needs the scaling that LAPACK's divide and
// conquer singular value driver applies first.
bool needsSvdScaling(double largest) {
  double small = std::sqrt(safeMinimum) / precision;
  return largest > 0 && (largest < small || largest > 1 / small);
}

}  // namespace

bool worthSharing(blas_threads::Routine routine, size_t rows, size_t cols) {
  return std::min(rows, cols) >= sharedSide && blas_threads::tilesAllowed() &&
         (routine == blas_threads::Routine::symmetricEigen || blas_threads::threadsFor(routine, rows * cols) == 1);
}

bool symmetricEigen(DenseMatrix& m, std::optional<double> lowerLargest, std::vector<double>& values,
                    DenseMatrix& vectors) {
  size_t n = m.rows();
  double* a = m.column(0);
  if (n < 2) return false;
  if (!lowerLargest) lowerLargest = LAPACKE_dlansy(LAPACK_COL_MAJOR, 'M', 'L', dim(n), a, dim(n));
  if (needsEigenScaling(*lowerLargest)) return false;
  values.assign(n, 0.0);
  vectors = DenseMatrix::unset(n, n);
  std::vector<double> offDiagonal(n - 1), tau(n - 1);
  // The reduction (and the solver in one call, for a matrix it treats as independent
  // problems) on as many BLAS threads as pay at the size, the engine's threads idle:
  // its products of the trailing matrix with each reflector are too short to share out
  // one by one over threads that other processes may hold up.
  lapack_int info = 0;
  bool independent = false;
  {
    blas_threads::TeamScope threads(blas_threads::threadsFor(blas_threads::Routine::symmetricEigen, n * n));
    info = withWorkspace([&](double* work, lapack_int size) {
      return LAPACKE_dsytrd_work(LAPACK_COL_MAJOR, 'L', dim(n), a, dim(n), values.data(), offDiagonal.data(),
                                 tau.data(), work, size);
    });
    if (info != 0) throw RuntimeException("Out of memory for the eigen-decomposition's workspace.");
    independent = independentParts(n, values.data(), offDiagonal.data());
    if (independent)
      info = LAPACKE_dstedc(LAPACK_COL_MAJOR, 'I', dim(n), values.data(), offDiagonal.data(), vectors.column(0), dim(n));
  }
  // The steps that follow run on the engine's threads; BLAS's team, asleep within half a
  // millisecond (blas_threads::sleepWhenIdle), leaves their cores to them.
  blas_threads::SharedScope shared;
  // Q = H(1) ... H(n - 1), below the subdiagonal; the factors of its blocks formed
  // beside the tridiagonal problem's first step.
  Reflectors q(false, n - 1, n - 1, a + 1, n, tau.data(), eigenReflectorBlock(n));
  auto factor = [&](size_t block) { q.formFactor(block); };
  if (independent) {
    tiled_blas::shareOut(q.blocks(), factor);
  } else {
    std::vector<double> diagonal = values, offDiagonalCopy = offDiagonal;
    tridiagonalEigen(n, diagonal.data(), offDiagonalCopy.data(), values.data(), vectors, q.blocks(), factor, info);
  }
  if (info > 0) throw RuntimeException("The eigenvalue iteration did not converge.");
  if (info != 0) throw RuntimeException("Out of memory for the eigen-decomposition's workspace.");
  // Q Z in column slices, below Z's first row, which Q leaves alone.
  size_t slices = slicesOf(n);
  tiled_blas::shareOut(slices, [&](size_t part) {
    auto [begin, end] = slice(part, slices, n);
    q.applyFromLeft(vectors.column(begin) + 1, n, end - begin);
  });
  return true;
}

bool singularValues(DenseMatrix& m, DenseMatrix& u, std::vector<double>& s, DenseMatrix& vt, bool full) {
  size_t rows = m.rows(), n = m.cols();
  // The driver reduces a matrix with this many rows or more to R of its QR factorization first.
  size_t qrRows = static_cast<size_t>(static_cast<double>(n) * 11.0 / 6.0);
  if (n < 2 || rows < n || rows >= qrRows) return false;
  double* a = m.column(0);
  if (needsSvdScaling(LAPACKE_dlange(LAPACK_COL_MAJOR, 'M', dim(rows), dim(n), a, dim(rows)))) return false;
  s.assign(n, 0.0);
  std::vector<double> superDiagonal(n), tauQ(n), tauP(n);
  lapack_int info = withWorkspace([&](double* work, lapack_int size) {
    return LAPACKE_dgebrd_work(LAPACK_COL_MAJOR, dim(rows), dim(n), a, dim(rows), s.data(), superDiagonal.data(),
                               tauQ.data(), tauP.data(), work, size);
  });
  if (info != 0) throw RuntimeException("Out of memory for the singular value decomposition's workspace.");
  // The bidiagonal problem's vectors in U's leading n x n block and in V^T; the rest of a
  // full U is the identity.
  size_t uCols = full ? rows : n;
  u = DenseMatrix(rows, uCols);
  for (size_t j = n; j < uCols; ++j) u(j, j) = 1;
  vt = DenseMatrix::unset(n, n);
  // A = Q B P^T: Q = H(1) ... H(n) down the columns from the diagonal, P = G(1) ...
  // G(n - 1) along the rows from the superdiagonal; the factors of their blocks formed
  // beside the bidiagonal problem's first step.
  Reflectors q(false, rows, n, a, rows, tauQ.data());
  Reflectors p(true, n - 1, n - 1, a + rows, rows, tauP.data());
  auto factor = [&](size_t block) {
    if (block < q.blocks())
      q.formFactor(block);
    else
      p.formFactor(block - q.blocks());
  };
  std::vector<double> diagonal = s, superDiagonalCopy = superDiagonal;
  if (!bidiagonalSvd(n, diagonal.data(), superDiagonalCopy.data(), s.data(), u.column(0), rows, vt,
                     q.blocks() + p.blocks(), factor, info)) {
    // Several independent problems: the solver in one call on the calling thread.
    tiled_blas::shareOut(1 + q.blocks() + p.blocks(), [&](size_t part) {
      if (part > 0) return factor(part - 1);
      double none = 0;
      lapack_int noIndex = 0;
      info = LAPACKE_dbdsdc(LAPACK_COL_MAJOR, 'U', 'I', dim(n), s.data(), superDiagonal.data(), u.column(0), dim(rows),
                            vt.column(0), dim(n), &none, &noIndex);
    });
  }
  if (info > 0) throw RuntimeException("The singular value decomposition did not converge.");
  if (info != 0) throw RuntimeException("Out of memory for the singular value decomposition's workspace.");
  // U = Q U in column slices, V^T = V^T P^T in row slices (right of V^T's first column,
  // which P leaves alone).
  size_t uSlices = slicesOf(uCols), vtSlices = slicesOf(n);
  tiled_blas::shareOut(uSlices + vtSlices, [&](size_t part) {
    if (part < uSlices) {
      auto [begin, end] = slice(part, uSlices, uCols);
      q.applyFromLeft(u.column(begin), rows, end - begin);
    } else {
      auto [begin, end] = slice(part - uSlices, vtSlices, n);
      p.applyTransposedFromRight(vt.column(1) + begin, n, end - begin);
    }
  });
  return true;
}

}  // namespace vlm::shared_decompositions
