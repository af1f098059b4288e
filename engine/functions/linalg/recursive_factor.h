// The Cholesky factorization shared out over the engine's threads, recursive: the
// leading half factored, the block below it solved against it, the trailing half less
// that block times its transpose, factored in turn. Nearly all of the arithmetic lies
// in the few large solves and symmetric updates of the upper levels, which the tile
// team (tiled_blas::shareOut) shares out: the solve's rows a part per thread (each part
// packs the whole triangle, so fewer, taller parts), the update's lower triangle in
// square tiles, a few per thread. Blocks of a couple of hundred columns at the bottom
// are one LAPACK call each on the calling thread. BLAS at one thread throughout
// (blas_threads::SharedScope), its team never woken.
//
// LAPACK's blocked routine with BLAS's team hands every block column to all of the
// team's threads, which wait on one another at each. Without tiles (one engine
// thread, small work, BLAS at one thread) and below some six hundred columns, where
// the threads gather for too little work, the factorization is LAPACK's one call on
// one thread, the fastest there. Matrices are column by column with a leading
// dimension, as LAPACK takes them. (The LU factorization: tiled_lu.h.)
#pragma once

namespace vlm::recursive_factor {

// The lower Cholesky factor of the symmetric n x n matrix a (read from its lower
// triangle) in place, the upper triangle left as it was; false unless a is positive
// definite.
bool choleskyLower(int n, double* a, int lda);

}  // namespace vlm::recursive_factor
