#include "engine/functions/linalg/recursive_factor.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#define LAPACK_COMPLEX_CPP
#include <cblas.h>
#include <lapacke.h>

#include "engine/functions/linalg/blas_threads.h"
#include "engine/functions/linalg/tiled_blas.h"
#include "engine/parallel/parallel.h"

namespace vlm::recursive_factor {

static_assert(std::is_same_v<lapack_int, int>, "LAPACK's integers are ints");

namespace {

// Blocks of at most this many columns are factored by one LAPACK call on one thread:
// below it the solve and update of a split are too small to share out, and one thread
// runs them faster than the threads would gather.
constexpr int leafColumns = 192;
// Below this many columns the whole factorization is one LAPACK call on one thread: the
// splits' solves and updates large enough to share out are a third of the arithmetic
// at 500 x 500, the rest runs at the leaves on the calling thread, slower than in one
// call, and the threads' gathering costs more than they save (1.4-1.5 ms shared against
// 1.3 ms alone, and the factor left in the caches of other cores; about even at 640,
// faster shared from 768 on).
constexpr int sharedColumns = 600;
// The tiles of a symmetric update per engine thread: a thread held up leaves its share
// to the others, while each tile packs its own copies of its blocks (at 1500 x 1500,
// with four tiles and solve parts per thread, packing took two fifths of BLAS's time).
constexpr int tilesPerThread = 2;

// How many tiles work of `work` multiply-adds is cut into: at most a few per thread.
int tilesFor(double work, int perThread) {
  return static_cast<int>(
      std::clamp(work / tiled_blas::tileWork, 1.0, static_cast<double>(parallel::concurrency()) * perThread));
}

// The first block's columns when n columns split in two: a multiple of the tiles' rows.
int firstHalf(int n) {
  constexpr int align = static_cast<int>(tiled_blas::tileRowAlign);
  return n / 2 / align * align;
}

// `length` rows in `parts` parts of whole blocks of the tiles' rows.
tiled_blas::Cut rowParts(int length, int parts) {
  return tiled_blas::Cut(static_cast<size_t>(length), static_cast<size_t>(parts), tiled_blas::tileRowAlign);
}

struct Matrix {
  double* a;
  int lda;
  double* at(int i, int j) const { return a + static_cast<size_t>(j) * lda + i; }
};

// B = B L^-T for B the m x n block at `b` and L the lower n x n block at `l`: the rows
// of B shared out, a part per thread, as each part packs the whole of L.
void solveRows(int m, int n, Matrix l, Matrix b) {
  tiled_blas::Cut rows = rowParts(m, tilesFor(static_cast<double>(m) * n * n / 2, 1));
  tiled_blas::shareOut(rows.parts, [&](size_t part) {
    int i0 = static_cast<int>(rows.begin(part)), height = static_cast<int>(rows.size(part));
    if (height > 0)
      cblas_dtrsm(CblasColMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, height, n, 1.0, l.a, l.lda,
                  b.at(i0, 0), b.lda);
  });
}

// The lower triangle of the n x n block C less A A^T, A the n x k block at `a`: C's
// lower triangle cut into square tiles, those on the diagonal a symmetric update each,
// those below a product.
void updateLower(int n, int k, Matrix a, Matrix c) {
  int wanted = tilesFor(static_cast<double>(n) * n * k / 2, tilesPerThread);
  // t blocks give t (t + 1) / 2 tiles.
  tiled_blas::Cut parts = rowParts(n, static_cast<int>(std::lround((std::sqrt(8.0 * wanted + 1) - 1) / 2)));
  int blocks = static_cast<int>(parts.parts);
  tiled_blas::shareOut(static_cast<size_t>(blocks * (blocks + 1) / 2), [&](size_t tile) {
    // Tile `tile` in column-block order: column block q holds blocks - q tiles.
    int q = 0, left = static_cast<int>(tile);
    while (left >= blocks - q) left -= blocks - q, ++q;
    int r = q + left;
    int i0 = static_cast<int>(parts.begin(r)), i1 = static_cast<int>(parts.begin(r + 1));
    int j0 = static_cast<int>(parts.begin(q)), j1 = static_cast<int>(parts.begin(q + 1));
    if (i1 <= i0 || j1 <= j0) return;
    if (r == q)
      cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, j1 - j0, k, -1.0, a.at(j0, 0), a.lda, 1.0, c.at(j0, j0),
                  c.lda);
    else
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, i1 - i0, j1 - j0, k, -1.0, a.at(i0, 0), a.lda,
                  a.at(j0, 0), a.lda, 1.0, c.at(i0, j0), c.lda);
  });
}

// The leading block factored, the block below it solved against it, the trailing block
// less that block times its transpose, factored in turn.
bool factor(int n, Matrix m) {
  if (n <= leafColumns) return LAPACKE_dpotrf_work(LAPACK_COL_MAJOR, 'L', n, m.a, m.lda) == 0;
  int n1 = firstHalf(n), n2 = n - n1;
  Matrix a21{m.at(n1, 0), m.lda}, a22{m.at(n1, n1), m.lda};
  if (!factor(n1, m)) return false;
  solveRows(n2, n1, m, a21);
  updateLower(n2, n1, a21, a22);
  return factor(n2, a22);
}

}  // namespace

bool choleskyLower(int n, double* a, int lda) {
  blas_threads::SharedScope shared;
  if (n < sharedColumns || !blas_threads::tilesAllowed())
    return LAPACKE_dpotrf_work(LAPACK_COL_MAJOR, 'L', n, a, lda) == 0;
  return factor(n, Matrix{a, lda});
}

}  // namespace vlm::recursive_factor
