#include "engine/functions/linalg/tiled_blas.h"
#include "engine/functions/linalg/tile_team.h"
#include "engine/functions/linalg/tiled_lu.h"

#include <gtest/gtest.h>
#include <sched.h>

#define LAPACK_COMPLEX_CPP
#include <cblas.h>
#include <lapacke.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/functions/linalg/blas_threads.h"
#include "engine/parallel/parallel.h"
#include "engine_support/cancellation.h"

namespace vlm::tiled_blas_test {

// BLAS given a team of three (the tiles are shared out on the engine's threads), or
// one thread (one BLAS call), for the duration of a test.
struct BlasThreads : ::testing::Test {
  int before = openblas_get_num_threads();
  void TearDown() override { openblas_set_num_threads(before); }
};

// A column-major rows x cols matrix of uneven values, a leading dimension `ld`
// (the rows between ld and rows hold a marker that no result may touch).
constexpr double marker = -12345.0;
std::vector<double> filled(size_t rows, size_t cols, size_t ld, double seed) {
  std::vector<double> m(ld * cols, marker);
  for (size_t j = 0; j < cols; ++j)
    for (size_t i = 0; i < rows; ++i) m[j * ld + i] = std::sin(seed + static_cast<double>(i * 7 + j * 13) * 0.37);
  return m;
}

void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tolerance,
                const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    if (want[i] == marker) {
      ASSERT_EQ(got[i], marker) << what << " padding at " << i;
      continue;
    }
    ASSERT_NEAR(got[i], want[i], tolerance * std::max(1.0, std::fabs(want[i]))) << what << " at " << i;
  }
}

// Products with and without A transposed, odd shapes, leading dimensions past the
// rows, and alpha / beta: the tiled result is the one-call result, every element of C
// passed to eachTile exactly once, and the padding between columns left alone.
TEST_F(BlasThreads, ProductsMatchOneCallAndVisitEveryElementOnce) {
  struct Case {
    bool transposeA;
    size_t m, n, k;
    double alpha, beta;
  };
  for (Case c : {Case{false, 300, 300, 300, 1, 0}, Case{false, 301, 157, 203, -1, 1}, Case{false, 1000, 40, 300, 2, 0.5},
                 Case{true, 250, 333, 270, 1, 0}, Case{true, 17, 900, 400, 1, 1}, Case{false, 1600, 1000, 64, 1, 0.5},
                 Case{true, 900, 2000, 50, -2, 0}, Case{false, 520, 500, 120, 1, 0}, Case{false, 410, 397, 90, 1, -1}}) {
    std::string what = std::to_string(c.m) + "x" + std::to_string(c.n) + "x" + std::to_string(c.k) +
                       (c.transposeA ? " A^T" : "");
    size_t lda = (c.transposeA ? c.k : c.m) + 3, ldb = c.k + 1, ldc = c.m + 5;
    std::vector<double> a = filled(c.transposeA ? c.k : c.m, c.transposeA ? c.m : c.k, lda, 1);
    std::vector<double> b = filled(c.k, c.n, ldb, 2), start = filled(c.m, c.n, ldc, 3);
    std::vector<double> results[2];
    for (int threads : {1, 3}) {
      openblas_set_num_threads(threads);
      std::vector<double> out = start;
      std::vector<std::atomic<int>> visits(ldc * c.n);
      tiled_blas::multiply(c.transposeA, c.m, c.n, c.k, c.alpha, a.data(), lda, b.data(), ldb, c.beta, out.data(), ldc,
                           [&](double* tile, size_t rows, size_t cols) {
                             size_t at = static_cast<size_t>(tile - out.data());
                             for (size_t j = 0; j < cols; ++j)
                               for (size_t i = 0; i < rows; ++i) ++visits[at + j * ldc + i];
                           });
      for (size_t j = 0; j < c.n; ++j)
        for (size_t i = 0; i < ldc; ++i) ASSERT_EQ(visits[j * ldc + i].load(), i < c.m ? 1 : 0) << what;
      results[threads == 1 ? 0 : 1] = out;
    }
    expectNear(results[1], results[0], 1e-13, what);
    // And the one call is the product itself.
    for (size_t i : {size_t{0}, c.m / 2, c.m - 1})
      for (size_t j : {size_t{0}, c.n - 1}) {
        double sum = 0;
        for (size_t l = 0; l < c.k; ++l) sum += (c.transposeA ? a[i * lda + l] : a[l * lda + i]) * b[j * ldb + l];
        EXPECT_NEAR(results[0][j * ldc + i], c.alpha * sum + c.beta * start[j * ldc + i], 1e-11) << what;
      }
  }
}

// The solve from LU factors, shared out, gives the one-call result; an empty right
// side changes nothing.
TEST_F(BlasThreads, SolveFromFactorsMatchesOneCall) {
  size_t n = 320, rhs = 290, ld = n + 2;
  // A matrix well away from singular: a dominant diagonal.
  std::vector<double> l = filled(n, n, ld, 4);
  for (size_t i = 0; i < n; ++i) l[i * ld + i] = 4 + std::fabs(l[i * ld + i]);
  std::vector<double> rightSide = filled(n, rhs, ld, 5);
  std::vector<double> lu = l;
  std::vector<int> ipiv(n);
  openblas_set_num_threads(1);
  ASSERT_EQ(LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, static_cast<int>(n), static_cast<int>(n), lu.data(),
                                static_cast<int>(ld), ipiv.data()),
            0);
  std::vector<double> results[2];
  for (int threads : {1, 3}) {
    openblas_set_num_threads(threads);
    std::vector<double> solved = rightSide;
    tiled_blas::solveFactored(n, rhs, lu.data(), ld, ipiv.data(), solved.data(), ld);
    tiled_blas::solveFactored(n, 0, lu.data(), ld, ipiv.data(), nullptr, ld);
    results[threads == 1 ? 0 : 1] = solved;
  }
  expectNear(results[1], results[0], 1e-12, "from LU");
  // The solve from LU factors does solve: A x = b for a column.
  for (size_t i : {size_t{0}, n / 3, n - 1}) {
    double sum = 0;
    for (size_t j = 0; j < n; ++j) sum += l[j * ld + i] * results[0][j];
    EXPECT_NEAR(sum, rightSide[i], 1e-10) << i;
  }
}

// A column-major rows x cols matrix of pseudo-random values in [-1, 1), no diagonal
// dominance: the pivots come from all over each column.
std::vector<double> uneven(int rows, int cols, size_t ld) {
  std::vector<double> m(ld * cols, 0.0);
  uint64_t state = 0x9e3779b97f4a7c15;
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) {
      state = state * 6364136223846793005 + 1442695040888963407;
      m[j * ld + i] = static_cast<double>(state >> 11) * 0x1p-52 - 1;
    }
  return m;
}

// The largest |(P A - L U)(i, j)| over the matrix, and whether every element of L is at
// most 1 in magnitude (partial pivoting) and every interchange within the rows.
struct Check {
  double residual = 0;
  bool pivotsBounded = true;
};
Check check(const std::vector<double>& a, const std::vector<double>& lu, const std::vector<int>& ipiv, int m, int n,
            size_t ld) {
  Check out;
  std::vector<double> pa = a;
  for (int i = 0; i < std::min(m, n); ++i) {
    if (ipiv[i] < i + 1 || ipiv[i] > m) out.pivotsBounded = false;
    for (int j = 0; j < n; ++j) std::swap(pa[j * ld + i], pa[j * ld + ipiv[i] - 1]);
  }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      if (i > j && std::fabs(lu[j * ld + i]) > 1 + 1e-12) out.pivotsBounded = false;
      double sum = 0;
      for (int l = 0; l <= std::min(i, j); ++l) sum += (l == i ? 1.0 : lu[l * ld + i]) * lu[j * ld + l];
      out.residual = std::max(out.residual, std::fabs(pa[j * ld + i] - sum));
    }
  return out;
}

// The inverse from LU factors of matrices whose pivots come from all over each column
// (every column interchange of P^T at work), of sizes that are and are not whole parts,
// with a leading dimension past the rows: shared out (BLAS given a team), it is LAPACK's
// inversion from the same factors to rounding, A times it is the identity, and the
// padding between columns is left alone; at one thread it is not shared out and writes
// nothing.
TEST_F(BlasThreads, InverseFromFactorsMatchesLapacksInversion) {
  for (int n : {150, 333, 517}) {
    size_t ld = static_cast<size_t>(n) + 3;
    std::vector<double> a = uneven(n, n, ld), lu = a;
    std::vector<int> ipiv(static_cast<size_t>(n));
    openblas_set_num_threads(1);
    ASSERT_EQ(LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, n, n, lu.data(), static_cast<int>(ld), ipiv.data()), 0);
    std::vector<double> want = lu, work(static_cast<size_t>(n) * 64);
    ASSERT_EQ(LAPACKE_dgetri_work(LAPACK_COL_MAJOR, n, want.data(), static_cast<int>(ld), ipiv.data(), work.data(),
                                  static_cast<int>(work.size())),
              0);
    double largest = 0;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(want[j * ld + i]));
    for (size_t j = 0; j < static_cast<size_t>(n); ++j)
      for (size_t i = static_cast<size_t>(n); i < ld; ++i) want[j * ld + i] = marker;
    std::string what = std::to_string(n);
    std::vector<double> got(ld * n, marker);
    EXPECT_FALSE(tiled_blas::invertFactored(n, lu.data(), ld, ipiv.data(), got.data(), ld)) << what;
    ASSERT_EQ(got, std::vector<double>(ld * n, marker)) << what;
    if (parallel::concurrency() < 2) continue;  // one engine thread: never shared out
    openblas_set_num_threads(3);
    ASSERT_TRUE(tiled_blas::invertFactored(n, lu.data(), ld, ipiv.data(), got.data(), ld)) << what;
    expectNear(got, want, 1e-10 * std::max(1.0, largest), what);
    double residual = 0;
    for (int i = 0; i < n; i += 7)
      for (int j = 0; j < n; ++j) {
        double sum = 0;
        for (int l = 0; l < n; ++l) sum += a[l * ld + i] * got[j * ld + l];
        residual = std::max(residual, std::fabs(sum - (i == j ? 1.0 : 0.0)));
      }
    EXPECT_LT(residual, 1e-10 * std::max(1.0, largest)) << what;
  }
}

// Square and tall matrices of widths that are and are not whole blocks, the columns
// shared out over the engine's threads (BLAS given a team, so the work is not small):
// P A = L U to rounding, L bounded by 1 as partial pivoting makes it, and the result
// that of LAPACK's one call (the same pivots, as no two candidates come close).
TEST(TiledLu, FactorsWithPartialPivotingAsLapack) {
  if (parallel::concurrency() < 2) GTEST_SKIP() << "one engine thread: the factorization is one LAPACK call";
  int before = openblas_get_num_threads();
  openblas_set_num_threads(3);
  struct Case {
    int m, n;
  };
  for (Case c : {Case{64, 64}, Case{65, 65}, Case{200, 200}, Case{256, 256}, Case{333, 333}, Case{420, 150}, Case{150, 420}}) {
    std::string what = std::to_string(c.m) + "x" + std::to_string(c.n);
    size_t ld = c.m + 3;
    std::vector<double> a = uneven(c.m, c.n, ld), lu = a, once = a;
    std::vector<int> ipiv(std::min(c.m, c.n)), onceIpiv(ipiv.size());
    {
      blas_threads::WorkScope scope(static_cast<size_t>(c.m) * c.n);
      EXPECT_EQ(blas_threads::tilesAllowed(), c.m * c.n >= 128 * 128) << what;  // not small work
      tiled_lu::factor(c.m, c.n, lu.data(), static_cast<int>(ld), ipiv.data());
    }
    LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, c.m, c.n, once.data(), static_cast<int>(ld), onceIpiv.data());
    Check got = check(a, lu, ipiv, c.m, c.n, ld);
    EXPECT_LT(got.residual, 1e-11) << what;
    EXPECT_TRUE(got.pivotsBounded) << what;
    EXPECT_EQ(ipiv, onceIpiv) << what;
    for (size_t i = 0; i < lu.size(); ++i)
      ASSERT_NEAR(lu[i], once[i], 1e-10 * std::max(1.0, std::fabs(once[i]))) << what << " at " << i;
  }
  openblas_set_num_threads(before);
}

// A matrix whose columns from the second block on repeat the first ones: the factors
// still hold (P A = L U), the vanishing pivots left in U for the caller to find.
TEST(TiledLu, SingularMatrixLeavesVanishingPivots) {
  int before = openblas_get_num_threads();
  openblas_set_num_threads(3);
  int n = 300;
  size_t ld = n;
  std::vector<double> a = uneven(n, n, ld);
  for (int j = 100; j < n; ++j)
    for (int i = 0; i < n; ++i) a[j * ld + i] = a[(j - 100) * ld + i];
  std::vector<double> lu = a;
  std::vector<int> ipiv(n);
  {
    blas_threads::WorkScope scope(ld * n);
    tiled_lu::factor(n, n, lu.data(), static_cast<int>(ld), ipiv.data());
  }
  openblas_set_num_threads(before);
  EXPECT_LT(check(a, lu, ipiv, n, n, ld).residual, 1e-10);
  double smallest = INFINITY;
  for (int i = 0; i < n; ++i) smallest = std::min(smallest, std::fabs(lu[i * ld + i]));
  EXPECT_LT(smallest, 1e-12);
}

}  // namespace vlm::tiled_blas_test

namespace vlm::tile_team_test {

// Each part runs once, back to back and after the team has gone to sleep, with as
// many parts as the threads, fewer or many more; the work of every thread is seen by
// the caller when run returns.
TEST(TileTeam, RunsEveryPartOnceAndReturnsWhenAllHaveEnded) {
  struct Case {
    size_t parts;
    int threads;
    int pauseMs;  // before the run: past the team's linger, it starts from sleep
  };
  for (Case c : {Case{1, 4, 0}, Case{3, 4, 0}, Case{36, 4, 0}, Case{36, 8, 5}, Case{500, 3, 0}, Case{7, 2, 5},
                 Case{64, 4, 0}}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
    std::vector<int> runs(c.parts, 0);  // plain ints: run must order each thread's writes before its return
    std::atomic<int> calls{0};
    std::mutex threadsMutex;
    std::set<std::thread::id> threads;
    ASSERT_TRUE(tile_team::run(c.parts, c.threads, [&](size_t part) {
      ++runs[part];
      calls.fetch_add(1);
      std::lock_guard lock(threadsMutex);
      threads.insert(std::this_thread::get_id());
      // Long enough parts that the others join in.
      auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      while (std::chrono::steady_clock::now() < until) {
      }
    }));
    EXPECT_EQ(calls.load(), static_cast<int>(c.parts)) << c.parts << " parts";
    for (size_t p = 0; p < c.parts; ++p) ASSERT_EQ(runs[p], 1) << "part " << p << " of " << c.parts;
    EXPECT_LE(threads.size(), static_cast<size_t>(c.threads));
  }
  // Nothing to run, or one thread: nothing for the team.
  EXPECT_TRUE(tile_team::run(0, 4, [](size_t) { FAIL(); }));
  EXPECT_FALSE(tile_team::run(5, 1, [](size_t) { FAIL(); }));
}

// A caller that finds the team at another's work runs nothing and hears so (it shares
// its parts out elsewhere).
TEST(TileTeam, RefusesASecondCallerWhileBusy) {
  std::atomic<int> inner{0};
  bool nested = true;
  ASSERT_TRUE(tile_team::run(4, 4, [&](size_t part) {
    if (part == 0) nested = tile_team::run(3, 4, [&](size_t) { inner.fetch_add(1); });
  }));
  EXPECT_FALSE(nested);
  EXPECT_EQ(inner.load(), 0);
}

// An exception from a part on any thread stops the handing out of parts and reaches
// the caller once the parts begun have ended; the team serves the next caller as usual.
TEST(TileTeam, RethrowsAPartsErrorAndStaysUsable) {
  for (size_t failing : {size_t{0}, size_t{5}, size_t{39}}) {
    std::atomic<int> running{0};
    try {
      tile_team::run(40, 4, [&](size_t part) {
        running.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (part == failing) {
          running.fetch_sub(1);
          throw std::runtime_error("part failed");
        }
        running.fetch_sub(1);
      });
      ADD_FAILURE() << "no error for part " << failing;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "part failed");
    }
    EXPECT_EQ(running.load(), 0) << "a part still running after run returned";
    std::atomic<int> calls{0};
    ASSERT_TRUE(tile_team::run(10, 4, [&](size_t) { calls.fetch_add(1); }));
    EXPECT_EQ(calls.load(), 10);
  }
}

// With the caller and the team's threads (started here, they inherit its processor)
// on one processor, a part that waits there for the others does not keep them from
// taking the rest: a thread yields its processor to a part in progress on it only for
// a while.
TEST(TileTeam, APartHeldOnASharedProcessorDoesNotStopTheOthers) {
  int cpu = sched_getcpu();
  ASSERT_GE(cpu, 0);
  cpu_set_t one, before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  constexpr size_t parts = 12;
  std::atomic<size_t> ended{0};
  std::atomic<bool> gaveUp{false};
  ASSERT_TRUE(tile_team::run(parts, 4, [&](size_t part) {
    if (part == 0) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (ended.load() < parts - 1 && !gaveUp.load()) {
        if (std::chrono::steady_clock::now() > deadline) gaveUp.store(true);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    ended.fetch_add(1);
  }));
  sched_setaffinity(0, sizeof(before), &before);
  EXPECT_FALSE(gaveUp.load()) << "the other parts waited for the held one";
  EXPECT_EQ(ended.load(), parts);
}

// A cancelled run stops between parts with the cancellation error.
TEST(TileTeam, StopsWhenTheCallersRunIsCancelled) {
  cancellation::CancelFlag flag;
  cancellation::CancelScope scope(flag);
  std::atomic<int> calls{0};
  EXPECT_THROW(tile_team::run(1000, 4, [&](size_t) {
                 if (calls.fetch_add(1) == 10) flag.raise();
                 std::this_thread::sleep_for(std::chrono::microseconds(20));
               }),
               InterruptedException);
  EXPECT_LT(calls.load(), 1000);
}

}  // namespace vlm::tile_team_test
