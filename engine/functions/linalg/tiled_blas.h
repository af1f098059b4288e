// Matrix products and triangular solves shared out tile by tile over as many threads
// as the engine has (the tile team, tile_team.h), each tile on one BLAS thread.
//
// BLAS's own team splits one call into as many parts as it has threads and has every
// part wait for the others at each step: a thread that waits for a core holds up the
// whole call, and at a few hundred rows the steps are short next to that wait. Tiles
// taken one at a time (a few per thread) balance themselves: a thread held up takes
// fewer. They run when the product is large enough and both
// the engine and BLAS have more than one thread (-workerNum 1 keeps everything on the
// calling thread); otherwise the work is one BLAS call.
#pragma once

#include <algorithm>
#include <cstddef>

#include "engine/parallel/parallel.h"

namespace vlm::tiled_blas {

// A tile's least work in multiply-adds (some tens of microseconds on one core), so that
// taking it, and packing its blocks, costs little next to it.
constexpr double tileWork = 96.0 * 96 * 96;

// The rows of a tile are a multiple of 16, the kernel's rows at a time.
constexpr size_t tileRowAlign = 16;

// `length` cut into parts of whole blocks of `align` (the last block may be short), as
// even as the blocks allow: about `wanted` of them, no more than there are blocks.
struct Cut {
  size_t length, blocks, parts;
  Cut(size_t length, size_t wanted, size_t align)
      : length(length),
        blocks((length + align - 1) / align),
        parts(length == 0 ? 0 : std::clamp<size_t>(wanted, 1, blocks)),
        align(align) {}
  size_t begin(size_t part) const { return std::min(length, part * blocks / parts * align); }
  size_t size(size_t part) const { return begin(part + 1) - begin(part); }

 private:
  size_t align;
};

// body(part) for each part in [0, parts) on the engine's threads, BLAS at one thread
// meanwhile: on the tile team (tile_team.h), or on the engine's pool while the team is
// at another caller's work; a single part on the calling thread.
void shareOut(size_t parts, parallel::FunctionRef<void(size_t)> body);

// C = alpha op(A) B + beta C with C m x n, op(A) m x k (A itself k x m when
// `transposeA`), B k x n, all column by column with leading dimensions lda, ldb, ldc.
// `eachTile(tile, rows, columns)` (the tile's first element, its columns ldc apart)
// runs on the tile's thread right after its product, while it is in cache; once over
// the whole of C when it is one call.
void multiply(bool transposeA, size_t m, size_t n, size_t k, double alpha, const double* a, size_t lda,
              const double* b, size_t ldb, double beta, double* c, size_t ldc,
              parallel::FunctionRef<void(double*, size_t, size_t)> eachTile);
inline void multiply(bool transposeA, size_t m, size_t n, size_t k, double alpha, const double* a, size_t lda,
                     const double* b, size_t ldb, double beta, double* c, size_t ldc) {
  multiply(transposeA, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, [](double*, size_t, size_t) {});
}

// B = A^-1 B from A's LU factors as LAPACK's getrf leaves them (`lu` n x n, the row
// interchanges in `ipiv`), B n x nrhs: the columns of B shared out.
void solveFactored(size_t n, size_t nrhs, const double* lu, size_t ldlu, const int* ipiv, double* b, size_t ldb);

// inverse = A^-1 (n x n, leading dimension ldinv) from A's LU factors as LAPACK's getrf
// leaves them (A = P L U), as U^-1 L^-1 P^T: its columns shared out in parts, each the
// columns of L^-1 (zero above the diagonal, so the part's forward solve starts at its
// first column) solved with U and written where P^T takes them. False, writing
// nothing, when the work is not shared out (then LAPACK's getri in place is faster).
bool invertFactored(size_t n, const double* lu, size_t ldlu, const int* ipiv, double* inverse, size_t ldinv);

}  // namespace vlm::tiled_blas
