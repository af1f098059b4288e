// The LU factorization shared out over the engine's threads, a block of columns at a
// time with a look-ahead: while the threads bring the columns right of a factored
// block up to date (row interchanges, a triangular solve and a product per part of
// columns), the part holding the next block factors it as soon as its own update is
// done, so that the one-thread factorization of each narrow block overlaps the
// updates instead of holding every thread up. One parallel loop per block, on the
// tile team (tiled_blas::shareOut), whose threads stay awake from one block to the
// next and whose calling thread takes the next block's part first; BLAS at one thread
// throughout (blas_threads::SharedScope), its team never woken.
//
// Without tiles (one engine thread, small work, BLAS at one thread) the factorization
// is LAPACK's one call, the fastest on one thread.
#pragma once

namespace vlm::tiled_lu {

// PA = LU of the m x n matrix a (m >= n, column by column, leading dimension lda) in
// place, as LAPACK's dgetrf: L unit lower below the diagonal, U on and above it, ipiv
// the 1-based row interchanges. A vanishing pivot is left in U for the caller to judge.
void factor(int m, int n, double* a, int lda, int* ipiv);

}  // namespace vlm::tiled_lu
