// The LU and Cholesky factorizations for BLAS's team of threads, recursive: nearly all
// of their arithmetic lies in a few large matrix products and triangular solves that
// the threads share (LU's tile by tile over the engine's threads, tiled_blas.h;
// Cholesky's through the team), and the narrow blocks at the bottom of the recursion
// are one LAPACK call each on the calling thread alone (blas_threads::AloneScope).
// Matrices are column by column with a leading dimension, as LAPACK takes them.
//
// LAPACK's blocked routines in the library hand every block column to all threads, which
// wait on one another at each (a 1500 x 1500 LU took seconds whenever another process
// held a core); its own recursive forms go down to single columns, each level's small
// products again waking the whole team. With one BLAS thread, the blocked routines are
// the fastest and are called directly.
#pragma once

namespace vlm::recursive_factor {

// PA = LU of the m x n matrix a (m >= n) in place, as LAPACK's dgetrf: L unit lower
// below the diagonal, U on and above it, ipiv the 1-based row interchanges. A vanishing
// pivot is left in U for the caller to judge.
void luFactor(int m, int n, double* a, int lda, int* ipiv);

// The lower Cholesky factor of the symmetric n x n matrix a (read from its lower
// triangle) in place, the upper triangle left as it was; false unless a is positive
// definite.
bool choleskyLower(int n, double* a, int lda);

}  // namespace vlm::recursive_factor
