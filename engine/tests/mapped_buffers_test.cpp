#include "engine_support/mapped_buffers.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/tests/pages_on_request.h"

namespace vlm::mapped_buffers_test {

using namespace mapped_buffers;

constexpr size_t MB = size_t(1) << 20;
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// How many pages of [from, to) bytes of `start` are resident.
size_t residentPages(const void* start, size_t from, size_t to) { return test_support::residentPages(start, from, to).first; }

using test_support::backsPagesOnRequest;

TEST(MappedBuffers, PagesAheadAreClaimedOnceWithinTheMappingAndBackedWithoutChangingTheirBytes) {
  if (!serves(8 * MB)) GTEST_SKIP() << "buffers are not mapped under the address sanitizer";
  auto* buffer = static_cast<char*>(map(8 * MB, RoomPages::Small));
  ASSERT_NE(buffer, nullptr);
  // Whole pages only: the page the writes end in is theirs to fault in.
  PagesAhead first = claimPagesAhead(buffer, MB + 100, 3 * MB);
  EXPECT_EQ(first.start, buffer);
  EXPECT_EQ(first.from, MB + kPage);
  EXPECT_EQ(first.to, 3 * MB);
  // What was claimed is not claimed again; nothing past the mapping is.
  PagesAhead second = claimPagesAhead(buffer, 2 * MB, 4 * MB);
  EXPECT_EQ(second.from, 3 * MB);
  EXPECT_EQ(second.to, 4 * MB);
  EXPECT_EQ(claimPagesAhead(buffer, 2 * MB, 3 * MB).start, nullptr);
  PagesAhead last = claimPagesAhead(buffer, 7 * MB, 20 * MB);
  EXPECT_EQ(last.to, 8 * MB);
  // Only the starts of mappings made here.
  EXPECT_EQ(claimPagesAhead(buffer + kPage, 5 * MB, 6 * MB).start, nullptr);
  std::vector<char> heap(8 * MB);
  EXPECT_EQ(claimPagesAhead(heap.data(), 0, MB).start, nullptr);

  // Rows written into the range before it is backed (the owner's writes overtook the
  // backing) keep their bytes.
  std::memset(buffer + first.from, 0x5A, 3 * kPage);
  backPagesAhead(first);
  size_t kept = 0;
  for (size_t i = 0; i < 3 * kPage; ++i) kept += buffer[first.from + i] == 0x5A;
  EXPECT_EQ(kept, 3 * kPage);
  EXPECT_EQ(buffer[first.from + 3 * kPage], 0);
  if (backsPagesOnRequest()) {
    EXPECT_EQ(residentPages(buffer, first.from, first.to), (first.to - first.from) / kPage);
    EXPECT_EQ(residentPages(buffer, last.from, last.to), 0u);  // claimed, not yet backed
  }
  unmap(buffer);
}

// The kB of huge pages backing the mapping that starts at `start` (0 when none is listed).
size_t hugePageKilobytes(const void* start) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    size_t dash = line.find('-');
    if (dash != std::string::npos && dash > 0 && line.find(' ') > dash && std::isxdigit(static_cast<unsigned char>(line[0]))) {
      inside = std::stoull(line.substr(0, dash), nullptr, 16) == reinterpret_cast<uintptr_t>(start);
    } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
      return static_cast<size_t>(std::stoull(line.substr(14)));
    }
  }
  return 0;
}

TEST(MappedBuffers, AMappingTakingSmallPagesIsFilledWithoutHugePagesAndStaysUsable) {
  if (!serves(8 * MB)) GTEST_SKIP() << "buffers are not mapped under the address sanitizer";
  // A large mapping asks for huge pages; told to take small ones before it is written,
  // none of its pages is huge, and it grows and goes like any other.
  auto* buffer = static_cast<char*>(map(16 * MB));
  ASSERT_NE(buffer, nullptr);
  takeSmallPages(buffer);
  std::memset(buffer, 0x3C, 16 * MB);
  EXPECT_EQ(hugePageKilobytes(buffer), 0u);
  auto* grown = static_cast<char*>(resize(buffer, 24 * MB, RoomPages::Small));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[16 * MB - 1], 0x3C);
  EXPECT_EQ(grown[24 * MB - 1], 0);
  unmap(grown);
  // Nothing happens to buffers not mapped here.
  std::vector<char> heap(8 * MB, 1);
  takeSmallPages(heap.data());
  takeSmallPages(nullptr);
  EXPECT_EQ(heap[8 * MB - 1], 1);
}

TEST(MappedBuffers, AClaimWhoseMappingMovedOrWentBacksNothing) {
  if (!serves(8 * MB) || !backsPagesOnRequest()) GTEST_SKIP() << "no mapped buffers, or no backing on request";
  // Gone: a new mapping at the same address (the system often gives it out again) is
  // not backed by the old mapping's claim.
  void* gone = map(4 * MB, RoomPages::Small);
  ASSERT_NE(gone, nullptr);
  PagesAhead stale = claimPagesAhead(gone, 0, 4 * MB);
  unmap(gone);
  void* again = map(4 * MB, RoomPages::Small);
  ASSERT_NE(again, nullptr);
  backPagesAhead(stale);
  if (again == gone) {
    EXPECT_EQ(residentPages(again, 0, 4 * MB), 0u);
  }
  unmap(again);

  // Resized: in place, the claim still holds (the pages are the mapping's); moved, it
  // backs nothing at the old address nor at the new one.
  auto* growing = static_cast<char*>(map(4 * MB, RoomPages::Small));
  ASSERT_NE(growing, nullptr);
  growing[0] = 7;
  PagesAhead claim = claimPagesAhead(growing, MB, 4 * MB);
  // A mapping just past it makes an in-place growth impossible.
  void* neighbour = mmap(growing + 4 * MB, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  auto* grown = static_cast<char*>(resize(growing, 64 * MB, RoomPages::Small));
  ASSERT_NE(grown, nullptr);
  backPagesAhead(claim);
  EXPECT_EQ(grown[0], 7);
  if (neighbour != MAP_FAILED) {
    EXPECT_NE(grown, growing);
    EXPECT_EQ(residentPages(grown, MB, 4 * MB), 0u);
    munmap(neighbour, kPage);
  } else if (grown == growing) {
    EXPECT_EQ(residentPages(grown, MB, 4 * MB), 3 * MB / kPage);
  }
  // A room grown after a claim is claimed anew.
  EXPECT_EQ(claimPagesAhead(grown, 3 * MB, 8 * MB).from, 4 * MB);
  unmap(grown);
}

TEST(MappedBuffers, AResizeAndAnUnmapWaitForTheBackingUnderWayAndKeepTheBytes) {
  if (!serves(8 * MB)) GTEST_SKIP() << "buffers are not mapped under the address sanitizer";
  // Another thread backs the pages ahead of a buffer that its owner writes, grows (the
  // buffer moves while pieces are being backed) and finally unmaps: every byte written
  // stays, and no piece is backed at an address the buffer left.
  for (int round = 0; round < 20; ++round) {
    size_t length = 4 * MB;
    auto* buffer = static_cast<uint64_t*>(map(length, RoomPages::Small));
    ASSERT_NE(buffer, nullptr);
    size_t written = 0;  // elements
    std::vector<std::thread> backers;
    while (length < 64 * MB) {
      PagesAhead claim = claimPagesAhead(buffer, written * 8, length);
      backers.emplace_back([claim] { backPagesAhead(claim); });
      for (size_t end = written + length / 8 / 4; written < end; ++written) buffer[written] = written * 3 + 1;
      length *= 2;
      buffer = static_cast<uint64_t*>(resize(buffer, length, RoomPages::Small));
      ASSERT_NE(buffer, nullptr);
    }
    size_t wrong = 0;
    for (size_t i = 0; i < written; ++i) wrong += buffer[i] != i * 3 + 1;
    EXPECT_EQ(wrong, 0u);
    unmap(buffer);
    for (std::thread& t : backers) t.join();
  }
}

// The address space the process has mapped, in bytes (0 when unknown).
size_t mappedAddressSpace() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return static_cast<size_t>(std::stoull(line.substr(7))) << 10;
  return 0;
}

// The small mappings' side of the test below, in a process of its own: "refused
// <big mappings refused> <tried> <small mappings made>", or "skip <why>".
std::string mapUnderAnAddressSpaceLimit() {
  rlimit saved{};
  if (getrlimit(RLIMIT_AS, &saved) != 0) return "skip no address-space limit to read";
  std::atomic<bool> stop{false};
  std::atomic<long> made{0};
  std::thread mapper([&] {
    while (!stop.load()) {
      if (void* buffer = map(512 << 10)) {
        unmap(buffer);
        made.fetch_add(1);
      }
    }
  });
  while (made.load() == 0) std::this_thread::yield();  // its stack and heap arena are in place
  size_t mapped = mappedAddressSpace();
  rlimit tight = saved;
  tight.rlim_cur = mapped + 320 * MB;
  if (mapped == 0 || (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < tight.rlim_cur) || setrlimit(RLIMIT_AS, &tight) != 0) {
    stop = true;
    mapper.join();
    return "skip the address-space limit is tight already";
  }
  long refused = 0, tries = 0;
  long madeBefore = made.load();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // Should the small mappings stop being made (the limit reached after all), the test fails
  // rather than waiting for them forever.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // At least a few thousand small mappings (each 256 MB of them needs a new free range).
  while (std::chrono::steady_clock::now() < until ||
         (made.load() - madeBefore < 4000 && std::chrono::steady_clock::now() < giveUp)) {
    void* big = mmap(nullptr, 128 * MB, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ++tries;
    if (big == MAP_FAILED)
      ++refused;
    else
      munmap(big, 128 * MB);
  }
  stop = true;
  mapper.join();
  return "refused " + std::to_string(refused) + " " + std::to_string(tries) + " " + std::to_string(made.load() - madeBefore);
}

TEST(MappedBuffers, SmallMappingsUnderAnAddressSpaceLimitLeaveOtherThreadsTheirRoom) {
  // A process limited to 320 MB more address space than it has: one thread makes and
  // gives back small mappings (as a stream table's next segments are made), another maps
  // and unmaps 128 MB again and again. Both fit together at every moment, so the second
  // is never refused: the first takes no more address space than its mappings, not even
  // for a moment. The process is a child of this one, which holds only these two threads:
  // threads a library starts when it is loaded (a BLAS library's workers, each mapping a
  // buffer of its own when it first runs) would take the room at a moment of their own.
  if (!serves(8 * MB)) GTEST_SKIP() << "buffers are not mapped under the address sanitizer";
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    const std::string outcome = mapUnderAnAddressSpaceLimit();
    const bool written = write(report[1], outcome.data(), outcome.size()) == static_cast<ssize_t>(outcome.size());
    _exit(written ? 0 : 1);
  }
  close(report[1]);
  std::string outcome;
  char buffer[256];
  for (ssize_t n; (n = read(report[0], buffer, sizeof(buffer))) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    outcome.append(buffer, static_cast<size_t>(n));
  }
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child process failed: " << outcome;
  if (outcome.rfind("skip ", 0) == 0) GTEST_SKIP() << outcome.substr(5);
  long refused = -1, tries = 0, made = 0;
  ASSERT_EQ(std::sscanf(outcome.c_str(), "refused %ld %ld %ld", &refused, &tries, &made), 3) << outcome;
  EXPECT_EQ(refused, 0) << "of " << tries << " while " << made << " small mappings were made";
}

}  // namespace vlm::mapped_buffers_test
