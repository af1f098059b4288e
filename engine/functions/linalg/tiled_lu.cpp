#include "engine/functions/linalg/tiled_lu.h"

#include <algorithm>
#include <type_traits>

#define LAPACK_COMPLEX_CPP
#include <cblas.h>
#include <lapacke.h>

#include "engine/functions/linalg/blas_threads.h"
#include "engine/functions/linalg/tiled_blas.h"
#include "engine/parallel/parallel.h"

namespace vlm::tiled_lu {

static_assert(std::is_same_v<lapack_int, int>, "LAPACK's integers are ints");

namespace {

// The columns of a block factored by one LAPACK call on one thread: narrow enough that
// the updates of the other columns cover its time (the blocks one after the other are
// the factorization's critical path), wide enough that the updates' products run near
// the processor's peak. Measured in thread CPU time: at 1500 x 1500 the chain of
// blocks takes 10 ms with 64 columns, 12 with 96 and 25 with 128 (LAPACK's one-thread
// factorization of a block of more than 64 columns turns recursive and slower); at
// 3000 x 3000 96 columns do best.
int blockColumnsFor(int n) { return n < 2048 ? 64 : 96; }
// Parts of the columns to update per engine thread, and their least width.
constexpr int partsPerThread = 3;
constexpr int leastPartColumns = 32;
// The columns of each part that brings a block's interchanges to the columns of L left
// of it.
constexpr int swapPartColumns = 128;

// The interchanges ipiv[first .. last) (1-based rows of the whole matrix) applied to the
// columns [j0, j1) of a; BLAS is at one thread here (SharedScope), so this never wakes
// its team.
void swapRows(double* a, size_t lda, int j0, int j1, int first, int last, const int* ipiv) {
  LAPACKE_dlaswp_work(LAPACK_COL_MAJOR, j1 - j0, a + static_cast<size_t>(j0) * lda, static_cast<int>(lda), first + 1,
                      last, ipiv, 1);
}

struct Factorization {
  int m, n;
  double* a;
  size_t lda;
  int* ipiv;

  double* at(int i, int j) const { return a + static_cast<size_t>(j) * lda + i; }

  // Factors the block of `width` columns from column p, rows p and below, its
  // interchanges made 1-based rows of the whole matrix.
  void factorBlock(int p, int width) const {
    LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, m - p, width, at(p, p), static_cast<int>(lda), ipiv + p);
    for (int i = p; i < p + width; ++i) ipiv[i] += p;
  }

  // Brings columns [j0, j0 + width) up to date with the factored block of `block`
  // columns from column p: its interchanges, its L's solve on the block's rows and
  // the product of L's rows below with them taken from the rows below.
  void update(int p, int block, int j0, int width) const {
    swapRows(a, lda, j0, j0 + width, p, p + block, ipiv);
    int ld = static_cast<int>(lda);
    cblas_dtrsm(CblasColMajor, CblasLeft, CblasLower, CblasNoTrans, CblasUnit, block, width, 1.0, at(p, p), ld,
                at(p, j0), ld);
    int below = m - p - block;
    if (below > 0)
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, below, width, block, -1.0, at(p + block, p), ld,
                  at(p, j0), ld, 1.0, at(p + block, j0), ld);
  }
};

}  // namespace

void factor(int m, int n, double* a, int lda, int* ipiv) {
  blas_threads::SharedScope shared;
  const int blockColumns = blockColumnsFor(n);
  if (n <= blockColumns || !blas_threads::tilesAllowed()) {
    LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, m, n, a, lda, ipiv);
    return;
  }
  const Factorization f{m, n, a, static_cast<size_t>(lda), ipiv};
  int k = std::min(m, n), threads = parallel::concurrency();
  // The interchanges of rows [first, end) brought to the columns of L left of `first`,
  // in parts of swapPartColumns: their count, and part `part`.
  auto leftSwapParts = [](int first) { return (first + swapPartColumns - 1) / swapPartColumns; };
  auto swapLeft = [&](size_t part, int first, int end) {
    int j0 = static_cast<int>(part) * swapPartColumns;
    swapRows(a, f.lda, j0, std::min(first, j0 + swapPartColumns), first, end, ipiv);
  };
  f.factorBlock(0, std::min(blockColumns, k));
  for (int p = 0; p < k; p += blockColumns) {
    int block = std::min(blockColumns, k - p), next = p + block;
    if (next >= n) break;
    // Part 0 is the next block (factored right after its update); the columns after
    // it are cut into parts of about equal width.
    int nextBlock = std::min(blockColumns, n - next), rest = n - next - nextBlock;
    int restParts = std::clamp(rest / leastPartColumns, rest > 0 ? 1 : 0, threads * partsPerThread);
    int restWidth = restParts > 0 ? (rest + restParts - 1) / restParts : 0;
    restParts = restWidth > 0 ? (rest + restWidth - 1) / restWidth : 0;
    // The parts after the updates bring this block's interchanges to the columns of L
    // left of it, on threads that the updates leave idle (the last parts handed out).
    int swapParts = leftSwapParts(p);
    tiled_blas::shareOut(static_cast<size_t>(1 + restParts + swapParts), [&](size_t part) {
      if (part == 0) {
        f.update(p, block, next, nextBlock);
        if (next < k) f.factorBlock(next, std::min(blockColumns, k - next));
        return;
      }
      if (part > static_cast<size_t>(restParts)) return swapLeft(part - 1 - restParts, p, p + block);
      int j0 = next + nextBlock + static_cast<int>(part - 1) * restWidth;
      f.update(p, block, j0, std::min(restWidth, n - j0));
    });
  }
  // The last block's interchanges for the columns left of it, unless columns right of
  // the last block (a matrix wider than tall) had it updated in the loop with them.
  if (n > k) return;
  int last = (k - 1) / blockColumns * blockColumns;
  tiled_blas::shareOut(static_cast<size_t>(leftSwapParts(last)), [&](size_t part) { swapLeft(part, last, k); });
}

}  // namespace vlm::tiled_lu
