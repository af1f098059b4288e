// The symmetric eigen- and the singular value decomposition as LAPACK's divide and
// conquer drivers compute them, with the steps that do not wait on one another shared
// out over the engine's threads (tiled_blas::shareOut): the calling thread reduces the
// matrix (to tridiagonal or bidiagonal form; the symmetric one on as many BLAS threads
// as pay at its size, the engine's threads idle meanwhile); the reduced problem is cut
// into parts as the drivers' divide and conquer solvers cut it, the parts solved at
// once (beside them the triangular factors of the reduction's reflectors) and merged
// two at a time (the bidiagonal parts by the solver's own merging routine, two merges
// at once; the tridiagonal ones one after another, each merge's secular roots, their
// vectors and products shared out); then all threads apply the reflectors to slices of
// the vectors. Each step is a LAPACK call, or LAPACK's steps in the driver's order.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "engine/functions/linalg/blas_threads.h"
#include "engine/functions/linalg/dense_matrix.h"

namespace vlm::shared_decompositions {

// Whether a decomposition of a rows x cols matrix is worth sharing out: the engine may
// share out work tile by tile, the matrix is large enough (from 300 columns on) for
// the threads to pay, and (singular values) BLAS runs such a decomposition at one
// thread; the symmetric eigen-decomposition shares out its steps at every size.
bool worthSharing(blas_threads::Routine routine, size_t rows, size_t cols);

// The eigenvalues (ascending) and eigenvectors of m (symmetric, read from its lower
// triangle, which the reduction overwrites) as LAPACK's divide and conquer driver gives
// them; `lowerLargest` the largest magnitude in that triangle when the caller knows it.
// False, computing nothing, for a matrix whose scale the driver would change first.
// Throws when the iteration does not converge. Takes BLAS's threads itself: called
// outside any blas_threads scope.
bool symmetricEigen(DenseMatrix& m, std::optional<double> lowerLargest, std::vector<double>& values,
                    DenseMatrix& vectors);

// U, the singular values (descending) and V^T of m (which the reduction overwrites) as
// LAPACK's divide and conquer driver gives them, U with m's rows as its columns when
// `full`, else with m's columns. False, computing nothing, for a matrix the driver would
// first scale or factor by QR (more than 11/6 as many rows as columns), or that has
// fewer rows than columns. Throws when the iteration does not converge.
bool singularValues(DenseMatrix& m, DenseMatrix& u, std::vector<double>& s, DenseMatrix& vt, bool full);

}  // namespace vlm::shared_decompositions
