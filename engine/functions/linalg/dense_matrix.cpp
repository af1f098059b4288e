#include "engine/functions/linalg/dense_matrix.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

#define LAPACK_COMPLEX_CPP
#include <cblas.h>
#include <lapacke.h>

#include "engine/functions/linalg/blas_threads.h"
#include "engine/functions/linalg/recursive_factor.h"
#include "engine/functions/linalg/tiled_blas.h"
#include "engine/functions/linalg/tiled_lu.h"
#include "engine/functions/support/function_args.h"
#include "engine/ops/kernel_clones.h"
#include "engine/parallel/parallel.h"
#include "engine/util/util.h"
#include "engine/values/vector_storage.h"

namespace vlm {

namespace dense_detail {
using Int = lapack_int;

// Passes over a matrix of fewer elements than this (copies in and out, the largest
// element, the symmetry check) stay on the calling thread: at 500 x 500 the engine's
// pool copies no faster than the calling thread does alone, and leaves the matrix in
// the caches of other cores, from which the calling thread's next pass (a factorization
// alone, the zeroing of the upper triangle, the copy out) then takes it several times
// slower than from its own.
constexpr INDEX callerColumns = 1024, callerElements = callerColumns * callerColumns;

Int dim(size_t n) { return static_cast<Int>(n); }
// A leading dimension: LAPACK wants at least 1, even for an empty matrix.
Int lead(size_t n) { return static_cast<Int>(std::max<size_t>(n, 1)); }

// The largest magnitude of the elements, by BLAS's vectorised search, a part of the
// elements on each of the engine's threads for a large matrix (a pass over memory that
// one thread would make alone before a factorization shared out over all of them).
double largestMagnitude(const DenseMatrix::Elements& v) {
  constexpr size_t piece = size_t{1} << 30;
  double scale = 0;
  for (size_t at = 0; at < v.size(); at += piece) {
    const double* p = v.data() + at;
    scale = std::max(scale, parallel::reduce(
                                static_cast<INDEX>(std::min(piece, v.size() - at)), 0.0,
                                [&](INDEX begin, INDEX end) {
                                  return std::fabs(p[begin + cblas_idamax(static_cast<blasint>(end - begin), p + begin, 1)]);
                                },
                                [](double a, double b) { return std::max(a, b); }, parallel::kMorsel,
                                callerElements));
  }
  return scale;
}

// Whether a pivot of an LU factorization counts as zero: the same relative test for
// every caller, so that det, inverse, solve and lu agree on what is singular.
bool vanishingPivot(double pivot, double scale) { return std::fabs(pivot) <= 1e-14 * std::max(scale, 1e-300); }

void requireFinite(const DenseMatrix& m) {
  if (!m.allFinite()) throw RuntimeException("The matrix must hold finite values only.");
}

// out[i] = in[i], a NaN (a result of LAPACK's arithmetic) written as the null (in
// place when in == out). Compiled like the engine's element kernels, so that the
// choice vectorises instead of branching per element.
#pragma GCC push_options
#pragma GCC optimize("O3", "no-trapping-math")
VLM_KERNEL_CLONES void copyNanAsNull(const double* in, double* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = in[i] != in[i] ? DOUBLE_NULL : in[i];
}
// Whether any of the n elements is a NaN: a read-only pass, cheaper than rewriting
// a result that (nearly always) holds none. Each comparison takes an element of either
// half (unordered when either is a NaN), and its all-ones mask is kept as it comes.
VLM_KERNEL_CLONES bool holdsNan(const double* in, size_t n) {
  size_t half = n / 2;
  uint64_t found = n % 2 && in[n - 1] != in[n - 1];
  for (size_t i = 0; i < half; ++i) found |= __builtin_isunordered(in[i], in[half + i]) ? ~uint64_t{0} : 0;
  return found != 0;
}
// The bits of |x|: for the magnitudes of doubles the order of their bits is that of their
// values, a NaN's above infinity's.
inline uint64_t magnitudeBits(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits & ~(uint64_t{1} << 63);
}
// The bits of the largest magnitude of the n elements.
VLM_KERNEL_CLONES uint64_t largestBits(const double* in, size_t n) {
  uint64_t most = 0;
  for (size_t i = 0; i < n; ++i) most = std::max(most, magnitudeBits(in[i]));
  return most;
}
// out[i] = in[i], returning the largest magnitude of the elements (a NaN counts as the
// largest): one pass where a copy and a search would make two.
VLM_KERNEL_CLONES double copyLargest(const double* in, double* out, size_t n) {
  uint64_t most = 0;
  for (size_t i = 0; i < n; ++i) {
    out[i] = in[i];
    most = std::max(most, magnitudeBits(in[i]));
  }
  double largest;
  std::memcpy(&largest, &most, sizeof largest);
  return largest;
}
#pragma GCC pop_options

constexpr uint64_t infinityBits = uint64_t{0x7FF} << 52;

void refuseLongerThanVector(size_t count) {
  if (count > static_cast<size_t>(std::numeric_limits<INDEX>::max()))
    throw RuntimeException("The result would have more than 2147483647 elements.");
}

// A DOUBLE vector that takes over `data` (`count` elements from memory_budget), which is
// released when no vector can be made of it.
VectorPtr adoptedDoubles(double* data, size_t count) {
  INDEX n = static_cast<INDEX>(count);
  VectorPtr out = Util::createVector(DT_DOUBLE, n, n, true, 0, data);
  if (!out) {
    memory_budget::release(data);
    throw RuntimeException("Can't create a DOUBLE vector of " + std::to_string(count) + " elements.");
  }
  return out;
}

// A DOUBLE vector of `count` elements that the caller writes in full: not zeroed first,
// and a large buffer released before serves it with its pages in place.
VectorPtr unsetDoubles(size_t count) {
  refuseLongerThanVector(count);
  return adoptedDoubles(vector_storage::allocateUninitialised<double>(static_cast<INDEX>(count)), count);
}

// Each NaN of the n elements written as the null in place; the elements looked at by the
// engine's threads when there are many, and rewritten only when one holds a NaN.
void writeNanAsNull(double* data, size_t n) {
  auto nans = [&](INDEX begin, INDEX end) { return int{holdsNan(data + begin, static_cast<size_t>(end - begin))}; };
  if (!parallel::reduce(static_cast<INDEX>(n), 0, nans, [](int a, int b) { return a | b; }, parallel::kMorsel,
                        callerElements))
    return;
  parallel::forRange(static_cast<INDEX>(n), [&](INDEX begin, INDEX end) {
    copyNanAsNull(data + begin, data + begin, static_cast<size_t>(end - begin));
  }, parallel::kMorsel, callerElements);
}

[[noreturn]] void notConverged(const char* what) {
  throw RuntimeException(std::string("The ") + what + " did not converge.");
}

// Factors the square matrix lu in place (PA = LU, LAPACK's row interchanges in
// ipiv); false when a pivot vanishes next to `scale`, the largest element of A.
bool factorLu(DenseMatrix& lu, std::vector<Int>& ipiv, double scale) {
  size_t n = lu.rows();
  ipiv.assign(n, 0);
  if (n == 0) return true;
  tiled_lu::factor(dim(n), dim(n), lu.column(0), lead(n), ipiv.data());
  for (size_t i = 0; i < n; ++i)
    if (vanishingPivot(lu(i, i), scale)) return false;
  return true;
}

// Runs a LAPACK routine that takes a workspace: `call(work, size)` once with size -1
// to learn the size it wants, then with that workspace; returns the routine's info.
template <class Call>
Int withWorkspace(Call call) {
  double wanted = 0;
  Int info = call(&wanted, Int{-1});
  if (info != 0) return info;
  memory_budget::ScratchArray<double> work(std::max<size_t>(static_cast<size_t>(wanted), 1));
  return call(work.data(), static_cast<Int>(work.size()));
}

// body(begin, end) over runs of the columns of a rows x cols matrix, shared out over the
// engine's threads from callerElements elements on.
void forColumns(size_t rows, size_t cols, parallel::FunctionRef<void(size_t, size_t)> body) {
  size_t height = std::max<size_t>(rows, 1);
  INDEX run = static_cast<INDEX>(std::max<size_t>(1, static_cast<size_t>(parallel::kMorsel) / height));
  INDEX fromColumns = static_cast<INDEX>(std::min<size_t>((callerElements + height - 1) / height, std::numeric_limits<INDEX>::max()));
  parallel::forChunks(static_cast<INDEX>(cols), run, [&](INDEX, INDEX begin, INDEX end) {
    body(static_cast<size_t>(begin), static_cast<size_t>(end));
  }, std::max(fromColumns, INDEX{2}));
}

// The square matrix m with its strict upper triangle copied from the lower one.
void mirrorLower(DenseMatrix& m) {
  for (size_t j = 0; j < m.cols(); ++j)
    for (size_t i = 0; i < j; ++i) m(i, j) = m(j, i);
}
}  // namespace dense_detail

using namespace dense_detail;

DenseMatrix DenseMatrix::unset(size_t rows, size_t cols) { return DenseMatrix(rows, cols, Elements(rows * cols)); }

DenseMatrix DenseMatrix::identity(size_t n) {
  DenseMatrix m(n, n);
  for (size_t i = 0; i < n; ++i) m(i, i) = 1;
  return m;
}

DenseMatrix DenseMatrix::fromValue(const std::string& function, const ConstantPtr& value, double* largest) {
  fnargs::numericInput(function, value);
  if (value->isScalar()) fnargs::throwArgument(function, function + " expects a matrix or a vector.");
  fnargs::TypedArray<double> in(value);
  size_t rows = static_cast<size_t>(value->isMatrix() ? value->rows() : value->size());
  size_t cols = value->isMatrix() ? static_cast<size_t>(value->columns()) : 1;
  // A vector knows whether it holds a null once it has been scanned.
  if (value->hasNull()) fnargs::throwArgument(function, "The matrix given to " + function + " must not hold nulls.");
  Elements elements(rows * cols);
  const double* from = in.data();
  double* to = elements.data();
  if (largest) {
    *largest = parallel::reduce(
        static_cast<INDEX>(elements.size()), 0.0,
        [&](INDEX begin, INDEX end) { return copyLargest(from + begin, to + begin, static_cast<size_t>(end - begin)); },
        [](double a, double b) { return a < b || b != b ? b : a; }, parallel::kMorsel, callerElements);
    return DenseMatrix(rows, cols, std::move(elements));
  }
  parallel::forRange(static_cast<INDEX>(elements.size()), [&](INDEX begin, INDEX end) {
    std::memcpy(to + begin, from + begin, static_cast<size_t>(end - begin) * sizeof(double));
  }, parallel::kMorsel, callerElements);
  return DenseMatrix(rows, cols, std::move(elements));
}

DenseMatrix::DenseMatrix(size_t rows, size_t cols, Elements&& elements)
    : rows_(rows), cols_(cols), data_(std::move(elements)) {
  if (data_.size() != rows * cols) throw RuntimeException("A matrix's elements do not match its shape.");
}

namespace {

// A DOUBLE vector of the elements, a NaN written as the null, copied by the engine's
// threads when there are many.
VectorPtr copiedOut(const DenseMatrix::Elements& elements) {
  VectorPtr out = unsetDoubles(elements.size());
  double* to = static_cast<double*>(out->getDataArray());
  parallel::forRange(static_cast<INDEX>(elements.size()), [&](INDEX begin, INDEX end) {
    copyNanAsNull(elements.data() + begin, to + begin, static_cast<size_t>(end - begin));
  }, parallel::kMorsel, callerElements);
  return out;
}

}  // namespace

ConstantPtr DenseMatrix::toValue() const& {
  VectorPtr out = copiedOut(data_);
  out->reshape(static_cast<INDEX>(cols_), static_cast<INDEX>(rows_));
  return out;
}

ConstantPtr DenseMatrix::toValue() && {
  if (data_.empty()) return toValue();
  size_t count = data_.size();
  refuseLongerThanVector(count);
  double* elements = data_.data();
  writeNanAsNull(elements, count);
  // The matrix lets its storage go without releasing it: the vector releases it.
  dense_detail::ElementAllocator::handedOver = elements;
  Elements().swap(data_);
  dense_detail::ElementAllocator::handedOver = nullptr;
  VectorPtr out = adoptedDoubles(elements, count);
  out->reshape(static_cast<INDEX>(cols_), static_cast<INDEX>(rows_));
  rows_ = cols_ = 0;
  return out;
}

ConstantPtr DenseMatrix::toVector() const { return copiedOut(data_); }

double DenseMatrix::largestMagnitude() const { return dense_detail::largestMagnitude(data_); }

std::vector<double> DenseMatrix::row(size_t r) const {
  std::vector<double> out(cols_);
  for (size_t c = 0; c < cols_; ++c) out[c] = (*this)(r, c);
  return out;
}

bool DenseMatrix::allFinite() const {
  // The largest magnitude's bits are those of infinity or above when an element is not finite.
  uint64_t most = parallel::reduce(
      static_cast<INDEX>(data_.size()), uint64_t{0},
      [&](INDEX begin, INDEX end) { return largestBits(data_.data() + begin, static_cast<size_t>(end - begin)); },
      [](uint64_t a, uint64_t b) { return std::max(a, b); }, parallel::kMorsel, callerElements);
  return most < infinityBits;
}

DenseMatrix DenseMatrix::transposed() const {
  DenseMatrix t(cols_, rows_);
  for (size_t c = 0; c < cols_; ++c)
    for (size_t r = 0; r < rows_; ++r) t(c, r) = (*this)(r, c);
  return t;
}

DenseMatrix DenseMatrix::operator*(const DenseMatrix& o) const {
  blas_threads::WorkScope scope(std::max({data_.size(), o.data_.size(), rows_ * o.cols_}));
  DenseMatrix p(rows_, o.cols_);
  if (rows_ == 0 || o.cols_ == 0 || cols_ == 0) return p;
  tiled_blas::multiply(false, rows_, o.cols_, cols_, 1.0, data_.data(), rows_, o.data_.data(), o.rows_, 0.0,
                       p.data_.data(), rows_);
  return p;
}

DenseMatrix DenseMatrix::transposeTimes(const DenseMatrix& o) const {
  blas_threads::WorkScope scope(std::max({data_.size(), o.data_.size(), cols_ * o.cols_}));
  DenseMatrix p(cols_, o.cols_);
  if (cols_ == 0 || o.cols_ == 0 || rows_ == 0) return p;
  tiled_blas::multiply(true, cols_, o.cols_, rows_, 1.0, data_.data(), rows_, o.data_.data(), o.rows_, 0.0,
                       p.data_.data(), cols_);
  return p;
}

DenseMatrix DenseMatrix::gram() const {
  blas_threads::WorkScope scope(std::max(data_.size(), cols_ * cols_));
  DenseMatrix g(cols_, cols_);
  if (cols_ == 0 || rows_ == 0) return g;
  cblas_dsyrk(CblasColMajor, CblasLower, CblasTrans, dim(cols_), dim(rows_), 1.0, data_.data(), lead(rows_), 0.0,
              g.data_.data(), lead(cols_));
  mirrorLower(g);
  return g;
}

DenseMatrix DenseMatrix::gram(const std::vector<double>& rowWeights) const {
  DenseMatrix scaled = *this;
  for (size_t c = 0; c < cols_; ++c)
    for (size_t r = 0; r < rows_; ++r) scaled(r, c) *= std::sqrt(rowWeights[r]);
  return scaled.gram();
}

DenseMatrix::Symmetry DenseMatrix::symmetry(double tolerance) const {
  if (rows_ != cols_) return Symmetry::none;
  // Tile by tile below the diagonal, so that the mirrored elements read along rows
  // stay in cache while their tile is compared; the columns of tiles shared out over
  // the engine's threads from callerColumns on (a matrix of 1500 x 1500 takes
  // milliseconds on one).
  auto mirrorsWithin = [&](double limit) {
    constexpr size_t tile = 64;
    std::atomic<bool> differs{false};
    parallel::forChunks(static_cast<INDEX>((cols_ + tile - 1) / tile), 1, [&](INDEX block, INDEX, INDEX) {
      size_t jt = static_cast<size_t>(block) * tile;
      for (size_t it = jt; it < rows_ && !differs.load(std::memory_order_relaxed); it += tile)
        for (size_t j = jt; j < std::min(jt + tile, cols_); ++j)
          for (size_t i = std::max(it, j + 1); i < std::min(it + tile, rows_); ++i)
            if (!(std::fabs((*this)(i, j) - (*this)(j, i)) <= limit)) {
              differs.store(true, std::memory_order_relaxed);
              return;
            }
    }, static_cast<INDEX>(callerColumns / tile));
    return !differs.load(std::memory_order_relaxed);
  };
  // Most symmetric input mirrors exactly: the largest element, which scales the
  // tolerance, is looked for only when some pair differs (usually among the first).
  if (mirrorsWithin(0)) return Symmetry::exact;
  return mirrorsWithin(tolerance * std::max(1.0, largestMagnitude())) ? Symmetry::withinTolerance : Symmetry::none;
}

bool DenseMatrix::luDecompose(DenseMatrix& lu, std::vector<size_t>& pivots, int& swaps) const {
  blas_threads::WorkScope scope(data_.size());
  lu = *this;
  std::vector<Int> ipiv;
  bool regular = factorLu(lu, ipiv, largestMagnitude());
  pivots.resize(rows_);
  std::iota(pivots.begin(), pivots.end(), 0);
  swaps = 0;
  for (size_t i = 0; i < rows_; ++i) {
    size_t other = static_cast<size_t>(ipiv[i] - 1);
    if (other != i) std::swap(pivots[i], pivots[other]), ++swaps;
  }
  return regular;
}

double DenseMatrix::determinant() const {
  DenseMatrix lu;
  std::vector<size_t> pivots;
  int swaps;
  if (!luDecompose(lu, pivots, swaps)) return 0;
  double det = swaps % 2 ? -1 : 1;
  for (size_t i = 0; i < rows_; ++i) det *= lu(i, i);
  return det;
}

bool DenseMatrix::solve(const DenseMatrix& b, DenseMatrix& x) const& { return DenseMatrix(*this).solve(b, x); }

bool DenseMatrix::solve(const DenseMatrix& b, DenseMatrix& x) && {
  double largest = largestMagnitude();
  return std::move(*this).solve(b, x, largest);
}

bool DenseMatrix::solve(const DenseMatrix& b, DenseMatrix& x, double largest) && {
  blas_threads::WorkScope scope(std::max(data_.size(), b.data_.size()));
  std::vector<Int> ipiv;
  x = b;
  if (!factorLu(*this, ipiv, largest)) return false;
  if (rows_ == 0 || b.cols_ == 0) return true;
  tiled_blas::solveFactored(rows_, b.cols_, data_.data(), rows_, ipiv.data(), x.data_.data(), rows_);
  return true;
}

bool DenseMatrix::inverse(DenseMatrix& out) const& { return DenseMatrix(*this).inverse(out); }

bool DenseMatrix::inverse(DenseMatrix& out) && {
  double largest = largestMagnitude();
  return std::move(*this).inverse(out, largest);
}

bool DenseMatrix::inverse(DenseMatrix& out, double largest) && {
  blas_threads::WorkScope scope(data_.size());
  size_t n = rows_;
  std::vector<Int> ipiv;
  if (!factorLu(*this, ipiv, largest)) return false;
  if (n > 0 && openblas_get_num_threads() > 1) {
    // With several threads, the inverse's columns shared out in parts, each solved from
    // the factors on its own, is faster than LAPACK's inversion from the factors, which
    // steps through the matrix a block of columns at a time.
    DenseMatrix inverse = unset(n, n);
    if (tiled_blas::invertFactored(n, data_.data(), n, ipiv.data(), inverse.data_.data(), n)) {
      out = std::move(inverse);
      return true;
    }
  }
  out = std::move(*this);
  if (n == 0) return true;
  return withWorkspace([&](double* work, Int size) {
           return LAPACKE_dgetri_work(LAPACK_COL_MAJOR, dim(n), out.data_.data(), lead(n), ipiv.data(), work, size);
         }) == 0;
}

bool DenseMatrix::choleskyLower(DenseMatrix& lower) const& { return DenseMatrix(*this).choleskyLower(lower); }

bool DenseMatrix::choleskyLower(DenseMatrix& lower) && {
  blas_threads::WorkScope scope(data_.size());
  if (!isSymmetric()) return false;
  size_t n = rows_;
  lower = std::move(*this);
  if (n == 0) return true;
  if (!recursive_factor::choleskyLower(dim(n), lower.data_.data(), lead(n))) return false;
  // The upper triangle zeroed, runs of columns shared out from 512 columns on.
  parallel::forChunks(static_cast<INDEX>(n), 64, [&](INDEX, INDEX begin, INDEX end) {
    for (size_t j = static_cast<size_t>(begin); j < static_cast<size_t>(end); ++j)
      std::fill(lower.column(j), lower.column(j) + j, 0.0);
  }, 512);
  return true;
}

namespace {
// The reflectors from which Q is formed by LAPACK's own routine; fewer are applied to the
// identity in blocks.
constexpr size_t blockedQ = 256;
}  // namespace

void DenseMatrix::qr(DenseMatrix& q, DenseMatrix& r, bool full) const& { DenseMatrix(*this).qr(q, r, full); }

void DenseMatrix::qr(DenseMatrix& q, DenseMatrix& r, bool full) && {
  blas_threads::WorkScope scope(std::max(data_.size(), rows_ * rows_));
  size_t m = rows_, n = cols_, k = std::min(m, n);
  size_t qCols = full ? m : k;
  std::vector<double> tau(std::max<size_t>(k, 1));
  if (k > 0) LAPACKE_dgeqrf(LAPACK_COL_MAJOR, dim(m), dim(n), data_.data(), lead(m), tau.data());
  // R: the factored matrix's upper triangle (its first qCols rows), zeros below.
  r = unset(qCols, n);
  forColumns(qCols, n, [&](size_t begin, size_t end) {
    for (size_t j = begin; j < end; ++j) {
      size_t upper = std::min(j + 1, qCols);
      std::copy_n(column(j), upper, r.column(j));
      std::fill(r.column(j) + upper, r.column(j) + qCols, 0.0);
    }
  });
  if (k == 0) {
    q = full ? identity(m) : DenseMatrix(m, 0);
    return;
  }
  // Q from the Householder reflectors kept below R's diagonal.
  if (k < blockedQ) {
    // LAPACK forms Q of fewer than 128 reflectors one at a time, and in blocks not much
    // faster up to a few hundred: the blocks' factors applied to the identity, a few
    // products per block, take a quarter less time at 100 x 100.
    q = DenseMatrix(m, qCols);
    Int nb = static_cast<Int>(std::min<size_t>(k, 32));
    std::vector<double> t(static_cast<size_t>(nb) * k), work(static_cast<size_t>(nb) * qCols);
    for (size_t j = 0; j < k; j += static_cast<size_t>(nb))
      LAPACKE_dlarft_work(LAPACK_COL_MAJOR, 'F', 'C', dim(m - j), dim(std::min(k - j, static_cast<size_t>(nb))),
                          column(j) + j, lead(m), tau.data() + j, t.data() + j * static_cast<size_t>(nb), nb);
    for (size_t j = 0; j < qCols; ++j) q(j, j) = 1;
    LAPACKE_dgemqrt_work(LAPACK_COL_MAJOR, 'L', 'N', dim(m), dim(qCols), dim(k), nb, data_.data(), lead(m), t.data(),
                         nb, q.data_.data(), lead(m), work.data());
    return;
  }
  // LAPACK's routine forms Q over the reflectors in their place (R is read out by then)
  // when the matrix has Q's columns, else in a matrix of its own; it sets every element
  // of Q's columns, the reflectors' k read first.
  if (n >= qCols) {
    data_.resize(m * qCols);
    cols_ = qCols;
    q = std::move(*this);
  } else {
    q = unset(m, qCols);
    std::copy_n(data_.data(), m * k, q.data_.data());
  }
  LAPACKE_dorgqr(LAPACK_COL_MAJOR, dim(m), dim(qCols), dim(k), q.data_.data(), lead(m), tau.data());
}

void DenseMatrix::svd(DenseMatrix& u, std::vector<double>& s, DenseMatrix& v, bool full) const {
  DenseMatrix vt;
  svdTransposedV(u, s, vt, full);
  v = vt.transposed();
}

void DenseMatrix::svdTransposedV(DenseMatrix& u, std::vector<double>& s, DenseMatrix& vt, bool full) const& {
  DenseMatrix(*this).svdTransposedV(u, s, vt, full);
}

void DenseMatrix::svdTransposedV(DenseMatrix& u, std::vector<double>& s, DenseMatrix& vt, bool full) && {
  blas_threads::WorkScope scope(std::max({data_.size(), rows_ * rows_, cols_ * cols_}));
  size_t m = rows_, n = cols_, k = std::min(m, n);
  requireFinite(*this);
  size_t vtRows = full ? n : k;
  s.assign(k, 0.0);
  if (k == 0) {
    u = full ? identity(m) : DenseMatrix(m, k);
    vt = full ? identity(n) : DenseMatrix(k, n);
    return;
  }
  // LAPACK sets every element of U and V^T.
  u = unset(m, full ? m : k);
  vt = unset(vtRows, n);
  DenseMatrix& a = *this;
  char job = full ? 'A' : 'S';
  // The integer workspace is 8 k; the other one LAPACK sizes (several k x k blocks),
  // taken uninitialised like the matrices.
  memory_budget::ScratchArray<Int> iwork(8 * k);
  Int info = withWorkspace([&](double* work, Int size) {
    return LAPACKE_dgesdd_work(LAPACK_COL_MAJOR, job, dim(m), dim(n), a.data_.data(), lead(m), s.data(),
                               u.data_.data(), lead(m), vt.data_.data(), lead(vtRows), work, size, iwork.data());
  });
  if (info != 0) notConverged("singular value decomposition");
}

std::vector<double> DenseMatrix::singularValues() const {
  blas_threads::WorkScope scope(data_.size());
  size_t m = rows_, n = cols_, k = std::min(m, n);
  requireFinite(*this);
  std::vector<double> s(k);
  if (k == 0) return s;
  DenseMatrix a = *this;
  double none = 0;
  if (LAPACKE_dgesdd(LAPACK_COL_MAJOR, 'N', dim(m), dim(n), a.data_.data(), lead(m), s.data(), &none, 1, &none, 1) != 0)
    notConverged("singular value decomposition");
  return s;
}

void DenseMatrix::symmetricEigen(std::vector<double>& values, DenseMatrix& vectors) const& {
  DenseMatrix(*this).symmetricEigen(values, vectors);
}

void DenseMatrix::symmetricEigen(std::vector<double>& values, DenseMatrix& vectors) && {
  blas_threads::WorkScope scope(data_.size());
  size_t n = rows_;
  requireFinite(*this);
  vectors = std::move(*this);
  values.assign(n, 0.0);
  if (n == 0) return;
  // The divide and conquer routine's two workspaces, sized by its own query.
  double wanted = 0;
  Int iwanted = 0;
  double* a = vectors.data_.data();
  Int info = LAPACKE_dsyevd_work(LAPACK_COL_MAJOR, 'V', 'L', dim(n), a, lead(n), values.data(), &wanted, -1, &iwanted, -1);
  if (info == 0) {
    memory_budget::ScratchArray<double> work(std::max<size_t>(static_cast<size_t>(wanted), 1));
    memory_budget::ScratchArray<Int> iwork(std::max<size_t>(static_cast<size_t>(iwanted), 1));
    info = LAPACKE_dsyevd_work(LAPACK_COL_MAJOR, 'V', 'L', dim(n), a, lead(n), values.data(), work.data(),
                               static_cast<Int>(work.size()), iwork.data(), static_cast<Int>(iwork.size()));
  }
  if (info != 0) notConverged("eigenvalue iteration");
}

bool DenseMatrix::generalEigen(std::vector<double>& real, std::vector<double>& imaginary, DenseMatrix& vectors) const {
  blas_threads::WorkScope scope(data_.size());
  size_t n = rows_;
  requireFinite(*this);
  real.assign(n, 0.0);
  imaginary.assign(n, 0.0);
  vectors = DenseMatrix(n, n);
  if (n == 0) return true;
  DenseMatrix a = *this;
  double none = 0;
  return LAPACKE_dgeev(LAPACK_COL_MAJOR, 'N', 'V', dim(n), a.data_.data(), lead(n), real.data(), imaginary.data(), &none,
                       1, vectors.data_.data(), lead(n)) == 0;
}

bool DenseMatrix::realSchur(DenseMatrix& t, DenseMatrix& z) const {
  blas_threads::WorkScope scope(data_.size());
  size_t n = rows_;
  requireFinite(*this);
  t = *this;
  z = identity(n);
  if (n == 0) return true;
  std::vector<double> wr(n), wi(n);
  Int sdim = 0;
  if (LAPACKE_dgees(LAPACK_COL_MAJOR, 'V', 'N', nullptr, dim(n), t.data_.data(), lead(n), &sdim, wr.data(), wi.data(),
                    z.data_.data(), lead(n)) != 0)
    return false;
  for (size_t j = 0; j < n; ++j)
    for (size_t i = j + 2; i < n; ++i) t(i, j) = 0;
  return true;
}

bool DenseMatrix::leastSquares(const DenseMatrix& b, DenseMatrix& x, DenseMatrix* gramInverse) const& {
  if (rows_ < cols_ || b.rows_ != rows_) return false;
  return DenseMatrix(*this).leastSquares(b, x, gramInverse);
}

bool DenseMatrix::leastSquares(const DenseMatrix& b, DenseMatrix& x, DenseMatrix* gramInverse) && {
  blas_threads::WorkScope scope(std::max(data_.size(), b.data_.size()));
  size_t m = rows_, n = cols_, nrhs = b.cols_;
  if (m < n || b.rows_ != m) return false;
  x = DenseMatrix(n, nrhs);
  if (n == 0) return true;
  // A = Q R by blocked Householder reflections whose blocks LAPACK factors
  // recursively (matrix products throughout, which suits tall regressions); the
  // reflectors stay below R's diagonal, their block factors in t.
  Int nb = static_cast<Int>(std::min<size_t>(n, 32));
  std::vector<double> t(static_cast<size_t>(nb) * n), work(static_cast<size_t>(nb) * std::max(n, nrhs));
  double* a = data_.data();
  LAPACKE_dgeqrt_work(LAPACK_COL_MAJOR, dim(m), dim(n), nb, a, lead(m), t.data(), nb, work.data());
  // A column's length is that of its column of R (Q keeps lengths).
  for (size_t j = 0; j < n; ++j) {
    double length = cblas_dnrm2(dim(j + 1), column(j), 1);
    if (!(std::fabs((*this)(j, j)) > 1e-10 * length)) return false;
  }
  if (nrhs > 0) {
    DenseMatrix c = b;
    LAPACKE_dgemqrt_work(LAPACK_COL_MAJOR, 'L', 'T', dim(m), dim(nrhs), dim(n), nb, a, lead(m), t.data(), nb,
                         c.data_.data(), lead(m), work.data());
    LAPACKE_dtrtrs_work(LAPACK_COL_MAJOR, 'U', 'N', 'N', dim(n), dim(nrhs), a, lead(m), c.data_.data(), lead(m));
    for (size_t j = 0; j < nrhs; ++j) std::memcpy(x.column(j), c.column(j), n * sizeof(double));
  }
  if (gramInverse) {
    // A^T A = R^T R, whose inverse LAPACK forms from the triangular factor R.
    DenseMatrix r(n, n);
    for (size_t j = 0; j < n; ++j) std::memcpy(r.column(j), column(j), (j + 1) * sizeof(double));
    if (LAPACKE_dpotri_work(LAPACK_COL_MAJOR, 'U', dim(n), r.data_.data(), lead(n)) != 0) return false;
    for (size_t j = 0; j < n; ++j)
      for (size_t i = j + 1; i < n; ++i) r(i, j) = r(j, i);
    *gramInverse = std::move(r);
  }
  return true;
}

ConstantPtr multiplyValues(const std::string& function, const ConstantPtr& a, size_t aRows, size_t aCols,
                           const ConstantPtr& b, size_t bCols, bool asVector) {
  blas_threads::WorkScope scope(std::max({aRows * aCols, aCols * bCols, aRows * bCols}));
  fnargs::numericInput(function, a);
  fnargs::numericInput(function, b);
  fnargs::TypedArray<double> left(a), right(b);
  // A vector knows whether it holds a null once it has been scanned.
  for (const ConstantPtr* in : {&a, &b})
    if ((*in)->hasNull()) fnargs::throwArgument(function, "The matrix given to " + function + " must not hold nulls.");
  INDEX count = static_cast<INDEX>(aRows * bCols);
  VectorPtr out = unsetDoubles(aRows * bCols);
  if (!asVector) out->reshape(static_cast<INDEX>(bCols), static_cast<INDEX>(aRows));
  double* dst = static_cast<double*>(out->getDataArray());
  if (count == 0) return out;
  if (aCols == 0) {
    std::fill(dst, dst + count, 0.0);
    return out;
  }
  // Each tile looked at for NaNs by its own thread while it is in cache.
  std::atomic<bool> nan{false};
  tiled_blas::multiply(false, aRows, bCols, aCols, 1.0, left.data(), aRows, right.data(), aCols, 0.0, dst, aRows,
                       [&](double* tile, size_t rows, size_t cols) {
                         for (size_t j = 0; j < cols && !nan.load(std::memory_order_relaxed); ++j)
                           if (holdsNan(tile + j * aRows, rows)) nan.store(true, std::memory_order_relaxed);
                       });
  if (nan.load()) copyNanAsNull(dst, dst, static_cast<size_t>(count));
  return out;
}

bool fitLeastSquares(const DenseMatrix& x, const std::vector<double>& y, LeastSquaresFit& fit,
                     const std::vector<double>* weights) {
  blas_threads::WorkScope scope(x.rows() * std::max<size_t>(x.cols(), 1));
  size_t n = x.rows(), k = x.cols();
  DenseMatrix target(n, 1), beta;
  std::copy(y.begin(), y.end(), target.column(0));
  bool solved;
  if (weights) {
    // Rows scaled by the square roots of their weights.
    DenseMatrix scaled = x;
    for (size_t c = 0; c < k; ++c)
      for (size_t r = 0; r < n; ++r) scaled(r, c) *= std::sqrt((*weights)[r]);
    for (size_t r = 0; r < n; ++r) target(r, 0) *= std::sqrt((*weights)[r]);
    solved = scaled.leastSquares(target, beta, &fit.gramInverse);
  } else {
    solved = x.leastSquares(target, beta, &fit.gramInverse);
  }
  if (!solved) return false;
  fit.beta.assign(beta.column(0), beta.column(0) + k);
  DenseMatrix fitted = x * beta;
  fit.residual.resize(n);
  fit.ssr = 0;
  for (size_t r = 0; r < n; ++r) {
    fit.residual[r] = y[r] - fitted(r, 0);
    fit.ssr += (weights ? (*weights)[r] : 1) * fit.residual[r] * fit.residual[r];
  }
  return true;
}

}  // namespace vlm
