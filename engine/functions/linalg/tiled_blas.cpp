#include "engine/functions/linalg/tiled_blas.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#define LAPACK_COMPLEX_CPP
#include <cblas.h>
#include <lapacke.h>

#include "engine/functions/linalg/blas_threads.h"
#include "engine/functions/linalg/tile_team.h"
#include "engine_support/memory_budget.h"

namespace vlm::tiled_blas {

namespace {

// Tiles per engine thread in an even cut (a solve's columns, a product's grid): enough
// that a thread held up leaves its share to the others.
constexpr int tilesPerThread = 4;

int blasDim(size_t n) { return static_cast<int>(std::max<size_t>(n, 1)); }

// How many tiles a piece of work of `work` multiply-adds is cut into evenly: a few per
// engine thread, none smaller than tileWork; 0 when it stays one BLAS call (work for
// fewer than two tiles, one engine thread, or small work, blas_threads::tilesAllowed).
size_t tileCount(double work) {
  if (work < 2 * tileWork || !blas_threads::tilesAllowed()) return 0;
  return static_cast<size_t>(std::min(work / tileWork, static_cast<double>(parallel::concurrency()) * tilesPerThread));
}

// The tiles of an m x n product as rows x columns parts: `tiles` of them exactly when
// a split of that count gives tiles within 2.5 times as tall as wide or as wide as
// tall, so that threads that run alike each take as many (36 tiles on 8 threads would
// leave half the threads idle while the last four run), the tallest such tiles (their
// columns' runs of rows the longest); else about `tiles` of about square tiles.
std::pair<Cut, Cut> tileGrid(size_t m, size_t n, size_t tiles) {
  size_t rowBlocks = (m + tileRowAlign - 1) / tileRowAlign, bestRows = 0;
  double bestShape = std::log(2.5) + 1e-9;
  for (size_t r = 1; r <= tiles; ++r) {
    size_t c = tiles / r;
    if (tiles % r != 0 || r > rowBlocks || c > n) continue;
    double shape = std::fabs(std::log(static_cast<double>(m) * c / (static_cast<double>(n) * r)));
    if (shape < bestShape) bestShape = shape, bestRows = r;
  }
  if (bestRows > 0) return {Cut(m, bestRows, tileRowAlign), Cut(n, tiles / bestRows, 1)};
  double shape = static_cast<double>(m) / static_cast<double>(n);
  Cut rows(m, static_cast<size_t>(std::lround(std::sqrt(tiles * shape))), tileRowAlign);
  return {rows, Cut(n, (tiles + rows.parts - 1) / rows.parts, 1)};
}

// The tiles of a product: row parts times runs of columns (tile q * rows.parts + r is
// row part r of run q).
struct Tiles {
  Cut rows;
  std::vector<size_t> columnStart;  // each run's first column, then the columns' end
  size_t count() const { return rows.parts * (columnStart.size() - 1); }
};

// Each tile packs its rows of A and its columns of B into BLAS's blocks, and this costs
// more than the product itself loses on a shorter run of columns: the product of two
// 1500 x 1500 matrices as 32 tiles of 375 x 188 takes a fifth more time on one thread
// than as one call, and several times more per element of B packed than of A (more
// still with the threads all at work). The tiles of a product cut into runs of columns
// are as tall as `partRows` or so.
constexpr double partRows = 768;

// Each run of columns packs the whole of its rows of A again, which takes about as long
// as the product of 14 or so of its columns whatever the sizes: a run of 32 columns takes
// some 40% longer than its product alone, one of 48 some 30%. A run is at least
// `leastColumns` wide, and up to `wideColumns` while the product still makes two runs
// more than there are threads (at 500 x 500 x 500 on 8 threads, 10 tiles rather than 13
// and some 8% less work over the threads).
constexpr size_t leastColumns = 32, wideColumns = 48;

// The tiles of the product C = op(A) B (C m x n, k the inner dimension) for `threads`
// threads. For C not much taller than wide: the rows in parts of about partRows, the
// columns in runs that shrink from one to the next, each run's tiles about the work
// left over the threads, and once that is under the least width (leastColumns to
// wideColumns, and tileWork), the columns left in even runs of at least that width; the
// first tiles are large and few, and the last ones small and alike, so that the threads
// end together (a last run wider than the one before would end last). Else, or when that
// makes fewer tiles than threads, the grid of `gridTiles` (tileGrid).
Tiles productTiles(size_t m, size_t n, size_t k, size_t threads, size_t gridTiles) {
  if (2 * n >= m) {
    Tiles runs{Cut(m, static_cast<size_t>(std::max(1.0, std::round(static_cast<double>(m) / partRows))), tileRowAlign),
               {0}};
    double rowsPerPart = static_cast<double>(m) / static_cast<double>(runs.rows.parts);
    size_t least = std::max({leastColumns, std::min(wideColumns, n / (threads + 2)),
                             static_cast<size_t>(std::ceil(tileWork / (rowsPerPart * static_cast<double>(k))))});
    for (size_t at = 0; at < n;) {
      size_t width = (n - at) * runs.rows.parts / threads;
      if (width < least) {
        Cut rest(n - at, std::max<size_t>(1, (n - at) / least), 1);
        for (size_t q = 1; q <= rest.parts; ++q) runs.columnStart.push_back(at + rest.begin(q));
        break;
      }
      if (n - at < width + least) width = n - at;
      at += width;
      runs.columnStart.push_back(at);
    }
    if (runs.count() >= threads) return runs;
  }
  auto [rows, cols] = tileGrid(m, n, gridTiles);
  Tiles grid{rows, {0}};
  for (size_t q = 0; q < cols.parts; ++q) grid.columnStart.push_back(cols.begin(q + 1));
  return grid;
}

// The width of the runs of columns that the parts of a triangular solve of `columns`
// columns are made of: each part packs the whole triangle (in blocks, for its
// products), so that parts of 64 columns beat parts of 32 by some percent at 500 and
// 1500 rows (an inverse, or a solve with as many columns), where the threads take a
// part or two each; with fewer columns the parts stay 32 wide, so that every thread
// still takes one where there are enough.
size_t solveColumns(size_t columns) {
  size_t perThread = (columns / static_cast<size_t>(std::max(parallel::concurrency(), 1)) + 7) / 8 * 8;
  return std::clamp<size_t>(perThread, 32, 64);
}

// The parts of a triangular solve of an n-row triangle against `columns` columns: one
// part when the work stays one call (too little for two tiles, or not to be shared out).
Cut solveParts(size_t n, size_t columns) {
  size_t tiles = tileCount(static_cast<double>(n) * n * columns);
  return Cut(columns, std::max<size_t>(tiles, 1), solveColumns(columns));
}

// The rows of a triangle that BLAS solves in one call; larger ones are halved.
constexpr size_t leafTriangle = 32;

// B = T^-1 B on the calling thread, T the n x n triangle of `t` (lower with a unit
// diagonal, or upper), B n x w. BLAS's triangular solve runs at a good deal less than
// its product's pace (a 500-row triangle against 32 columns: 17 GFLOPS where the
// product of the same shape takes 40 on one core), so the triangle is halved until it
// is small, the block off its diagonal applied to the other half as a product.
void solveTriangle(bool lower, size_t n, size_t w, const double* t, size_t ldt, double* b, size_t ldb) {
  if (n <= leafTriangle) {
    cblas_dtrsm(CblasColMajor, CblasLeft, lower ? CblasLower : CblasUpper, CblasNoTrans, lower ? CblasUnit : CblasNonUnit,
                blasDim(n), blasDim(w), 1.0, t, blasDim(ldt), b, blasDim(ldb));
    return;
  }
  size_t first = (n / 2 + 7) / 8 * 8, second = n - first;
  const double* far = t + first * ldt + first;  // the second half's triangle
  if (lower) {
    solveTriangle(true, first, w, t, ldt, b, ldb);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, blasDim(second), blasDim(w), blasDim(first), -1.0, t + first,
                blasDim(ldt), b, blasDim(ldb), 1.0, b + first, blasDim(ldb));
    solveTriangle(true, second, w, far, ldt, b + first, ldb);
  } else {
    solveTriangle(false, second, w, far, ldt, b + first, ldb);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, blasDim(first), blasDim(w), blasDim(second), -1.0,
                t + first * ldt, blasDim(ldt), b + first, blasDim(ldb), 1.0, b, blasDim(ldb));
    solveTriangle(false, first, w, t, ldt, b, ldb);
  }
}

}  // namespace

void shareOut(size_t parts, parallel::FunctionRef<void(size_t)> body) {
  blas_threads::AloneScope alone;
  if (parts == 1) return body(0);
  blas_threads::quietOtherLibraries();
  if (tile_team::run(parts, parallel::concurrency(), body)) return;
  parallel::forChunks(static_cast<INDEX>(parts), 1, [&](INDEX part, INDEX, INDEX) { body(static_cast<size_t>(part)); }, 0);
}

void multiply(bool transposeA, size_t m, size_t n, size_t k, double alpha, const double* a, size_t lda,
              const double* b, size_t ldb, double beta, double* c, size_t ldc,
              parallel::FunctionRef<void(double*, size_t, size_t)> eachTile) {
  if (m == 0 || n == 0) return;
  CBLAS_TRANSPOSE opA = transposeA ? CblasTrans : CblasNoTrans;
  size_t tiles = tileCount(static_cast<double>(m) * n * k);
  if (tiles == 0) {
    cblas_dgemm(CblasColMajor, opA, CblasNoTrans, blasDim(m), blasDim(n), static_cast<int>(k), alpha, a, blasDim(lda),
                b, blasDim(ldb), beta, c, blasDim(ldc));
    eachTile(c, m, n);
    return;
  }
  Tiles cut = productTiles(m, n, k, static_cast<size_t>(parallel::concurrency()), tiles);
  shareOut(cut.count(), [&](size_t tile) {
    size_t r = tile % cut.rows.parts, q = tile / cut.rows.parts;
    size_t i0 = cut.rows.begin(r), rows = cut.rows.size(r);
    size_t j0 = cut.columnStart[q], columns = cut.columnStart[q + 1] - j0;
    const double* at = transposeA ? a + i0 * lda : a + i0;
    double* ct = c + j0 * ldc + i0;
    cblas_dgemm(CblasColMajor, opA, CblasNoTrans, blasDim(rows), blasDim(columns), static_cast<int>(k), alpha, at,
                blasDim(lda), b + j0 * ldb, blasDim(ldb), beta, ct, blasDim(ldc));
    eachTile(ct, rows, columns);
  });
}

void solveFactored(size_t n, size_t nrhs, const double* lu, size_t ldlu, const int* ipiv, double* b, size_t ldb) {
  if (n == 0 || nrhs == 0) return;
  blas_threads::SharedScope shared;
  Cut cols = solveParts(n, nrhs);
  if (cols.parts <= 1) {
    LAPACKE_dgetrs_work(LAPACK_COL_MAJOR, 'N', blasDim(n), blasDim(nrhs), lu, blasDim(ldlu), ipiv, b, blasDim(ldb));
    return;
  }
  shareOut(cols.parts, [&](size_t q) {
    size_t width = cols.size(q);
    double* part = b + cols.begin(q) * ldb;
    LAPACKE_dlaswp_work(LAPACK_COL_MAJOR, blasDim(width), part, blasDim(ldb), 1, blasDim(n), ipiv, 1);
    solveTriangle(true, n, width, lu, ldlu, part, ldb);
    solveTriangle(false, n, width, lu, ldlu, part, ldb);
  });
}

bool invertFactored(size_t n, const double* lu, size_t ldlu, const int* ipiv, double* inverse, size_t ldinv) {
  blas_threads::SharedScope shared;
  Cut cols = solveParts(n, n);
  if (cols.parts <= 1) return false;
  // Column j of U^-1 L^-1 is column to[j] of the inverse: P^T's column interchanges,
  // the last first.
  std::vector<size_t> from(n), to(n);
  for (size_t j = 0; j < n; ++j) from[j] = j;
  for (size_t j = n - 1; j-- > 0;) std::swap(from[j], from[static_cast<size_t>(ipiv[j] - 1)]);
  for (size_t j = 0; j < n; ++j) to[from[j]] = j;
  shareOut(cols.parts, [&](size_t q) {
    size_t j0 = cols.begin(q), width = cols.size(q);
    memory_budget::ScratchArray<double> part(n * width);
    std::fill(part.data(), part.data() + n * width, 0.0);
    for (size_t c = 0; c < width; ++c) part[c * n + j0 + c] = 1;
    solveTriangle(true, n - j0, width, lu + j0 * ldlu + j0, ldlu, part.data() + j0, n);
    solveTriangle(false, n, width, lu, ldlu, part.data(), n);
    for (size_t c = 0; c < width; ++c)
      std::copy(part.data() + c * n, part.data() + (c + 1) * n, inverse + to[j0 + c] * ldinv);
  });
  return true;
}

}  // namespace vlm::tiled_blas
