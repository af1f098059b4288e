#include "engine/functions/linalg/recursive_factor.h"

#include <algorithm>
#include <type_traits>

#define LAPACK_COMPLEX_CPP
#include <cblas.h>
#include <lapacke.h>

#include "engine/functions/linalg/blas_threads.h"

namespace vlm::recursive_factor {

static_assert(std::is_same_v<lapack_int, int>, "LAPACK's integers are ints");

namespace {

// Blocks of at most this many columns are factored by one call on one thread.
constexpr int leafColumns = 64;

// Whether the recursion pays: a block wider than a leaf, and a team to share its products.
bool recurses(int n) { return n > leafColumns && openblas_get_num_threads() > 1; }

// The first block's columns when n columns split in two: a multiple of 8 (whole cache
// lines of a column).
int firstHalf(int n) { return n / 2 / 8 * 8; }

}  // namespace

// The leading block factored, the block below it solved against it, the trailing block
// less that block times its transpose, factored in turn.
bool choleskyLower(int n, double* a, int lda) {
  if (!recurses(n)) {
    blas_threads::AloneScope alone;
    return LAPACKE_dpotrf_work(LAPACK_COL_MAJOR, 'L', n, a, lda) == 0;
  }
  int n1 = firstHalf(n), n2 = n - n1;
  double *a21 = a + n1, *a22 = a + static_cast<size_t>(n1) * lda + n1;
  if (!choleskyLower(n1, a, lda)) return false;
  cblas_dtrsm(CblasColMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, n2, n1, 1.0, a, lda, a21, lda);
  cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, n2, n1, -1.0, a21, lda, 1.0, a22, lda);
  return choleskyLower(n2, a22, lda);
}

}  // namespace vlm::recursive_factor
