// The Cholesky factorization for BLAS's team of threads, recursive: nearly all of its
// arithmetic lies in a few large triangular solves and symmetric updates that the team
// shares, and the narrow blocks at the bottom of the recursion are one LAPACK call each
// on the calling thread alone (blas_threads::AloneScope). Matrices are column by column
// with a leading dimension, as LAPACK takes them.
//
// LAPACK's blocked routines in the library hand every block column to all threads, which
// wait on one another at each; its own recursive forms go down to single columns, each
// level's small products again waking the whole team. With one BLAS thread, the blocked
// routine is the fastest and is called directly. (The LU factorization: tiled_lu.h.)
#pragma once

namespace vlm::recursive_factor {

// The lower Cholesky factor of the symmetric n x n matrix a (read from its lower
// triangle) in place, the upper triangle left as it was; false unless a is positive
// definite.
bool choleskyLower(int n, double* a, int lda);

}  // namespace vlm::recursive_factor
