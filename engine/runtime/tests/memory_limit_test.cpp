#include "engine_support/memory_budget.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/runtime/velmora_lib.h"
#include "engine/tests/pages_on_request.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "engine_support/counted_text.h"
#include "engine_support/mapped_buffers.h"

namespace vlm::memory_limit_test {

using test_support::backsPagesOnRequest;

constexpr long long MB = 1LL << 20;

// Sets a limit for one test and lifts it afterwards, whatever the test did.
class MemoryLimit : public ::testing::Test {
 protected:
  void SetUp() override { baseline_ = memory_budget::used(); }
  void TearDown() override { memory_budget::setLimit(0); }
  // Counted bytes beyond what was held when the test began.
  long long held() const { return memory_budget::used() - baseline_; }
  long long baseline_ = 0;
};

TEST_F(MemoryLimit, BuffersAreCountedUntilReleased) {
  void* a = memory_budget::allocate(3 * MB);
  EXPECT_GE(held(), 3 * MB);
  a = memory_budget::reallocate(a, 5 * MB);
  EXPECT_GE(held(), 5 * MB);
  EXPECT_LT(held(), 6 * MB);
  a = memory_budget::reallocate(a, MB);
  EXPECT_LT(held(), 2 * MB);
  void* b = memory_budget::allocateZeroed(MB, 2);
  EXPECT_EQ(static_cast<char*>(b)[MB], 0);
  memory_budget::release(a);
  memory_budget::release(b);
  memory_budget::release(nullptr);
  EXPECT_EQ(held(), 0);
  {
    std::vector<long long, memory_budget::CountingAllocator<long long>> counted(MB / 8);
    EXPECT_EQ(held(), MB);
  }
  EXPECT_EQ(held(), 0);
}

// Small buffers (a script's vectors) come from the heap and count what it gave, like
// the others; past the limit one is refused and nothing stays counted.
TEST_F(MemoryLimit, SmallBuffersCountWhatTheHeapGaveAndAreRefusedPastTheLimit) {
  void* a = memory_budget::allocate(100);
  void* z = memory_budget::allocateZeroed(25, 4);
  EXPECT_EQ(held(), static_cast<long long>(malloc_usable_size(a) + malloc_usable_size(z)));
  EXPECT_TRUE(std::all_of(static_cast<char*>(z), static_cast<char*>(z) + 100, [](char c) { return c == 0; }));
  a = memory_budget::reallocate(a, 5000);
  EXPECT_EQ(held(), static_cast<long long>(malloc_usable_size(a) + malloc_usable_size(z)));
  memory_budget::release(a);
  memory_budget::release(z);
  EXPECT_EQ(held(), 0);
  memory_budget::setLimit(memory_budget::used() + 1000);
  EXPECT_THROW(memory_budget::allocate(4000), MemoryException);
  EXPECT_THROW(memory_budget::allocateZeroed(1000, 4), MemoryException);
  EXPECT_EQ(held(), 0);
}

TEST_F(MemoryLimit, ALargeReleasedBufferServesTheNextAllocationOfItsSizeUncounted) {
  memory_budget::releaseRetained();
  void* a = memory_budget::allocate(40 * MB);
  memory_budget::release(a);
  EXPECT_EQ(held(), 0);                         // a kept buffer is not in use
  void* small = memory_budget::allocate(20 * MB);  // too small a request to take 40 MB
  EXPECT_NE(small, a);
  void* b = memory_budget::allocate(40 * MB - 4096);
  EXPECT_EQ(b, a);
  EXPECT_GE(held(), 60 * MB - 4096);
  memory_budget::release(small);
  memory_budget::release(b);
  EXPECT_EQ(held(), 0);
  // Under a limit, kept buffers and buffers in use together stay within it: a request
  // that the kept buffers do not serve frees them first.
  memory_budget::setLimit(memory_budget::used() + 100 * MB);
  memory_budget::release(memory_budget::allocate(50 * MB));
  EXPECT_GE(memory_budget::retainedBytes(), 50 * MB);
  void* d = memory_budget::allocate(90 * MB);
  EXPECT_EQ(memory_budget::retainedBytes(), 0);
  void* e = memory_budget::allocate(8 * MB);
  memory_budget::release(d);
  EXPECT_LE(held() + memory_budget::retainedBytes(), 100 * MB);
  memory_budget::release(e);
  EXPECT_EQ(held(), 0);
  memory_budget::releaseRetained();
  // A zeroed allocation served by a kept buffer is zeroed like a new one.
  auto* dirty = static_cast<unsigned char*>(memory_budget::allocate(24 * MB));
  std::memset(dirty, 0xAB, 24 * MB);
  memory_budget::release(dirty);
  auto* zeroed = static_cast<unsigned char*>(memory_budget::allocateZeroed(3 * MB, 8));
  EXPECT_EQ(zeroed, dirty);
  EXPECT_EQ(std::count(zeroed, zeroed + 24 * MB, 0), static_cast<long>(24 * MB));
  memory_budget::release(zeroed);
  memory_budget::releaseRetained();
  // A buffer released unkept is given back at once.
  memory_budget::releaseUnkept(memory_budget::allocate(24 * MB));
  EXPECT_EQ(memory_budget::retainedBytes(), 0);
  EXPECT_EQ(held(), 0);
}

TEST_F(MemoryLimit, TheLargeStorageOfACountedContainerIsKeptAndTakenAgain) {
  // The elements of a long STRING vector: released, kept; the next vector of the size
  // takes the same pages.
  memory_budget::releaseRetained();
  const void* first = nullptr;
  {
    memory_budget::CountedVector<long long> v(4 * MB / 8);
    first = v.data();
    EXPECT_GE(held(), 4 * MB);
  }
  EXPECT_EQ(held(), 0);
  EXPECT_GE(memory_budget::retainedBytes(), 4 * MB);
  {
    memory_budget::CountedVector<long long> v(4 * MB / 8);
    EXPECT_EQ(static_cast<const void*>(v.data()), first);
  }
  memory_budget::releaseRetained();
  EXPECT_EQ(held(), 0);
}

TEST_F(MemoryLimit, AGrowingBufferMovesIntoAKeptBufferWithItsBytesAndIsCountedOnce) {
  memory_budget::releaseRetained();
  auto* kept = static_cast<char*>(memory_budget::allocate(16 * MB));
  memory_budget::release(kept);
  auto* growing = static_cast<char*>(memory_budget::allocate(9 * MB));
  std::memset(growing, 0x5C, 9 * MB);
  auto* grown = static_cast<char*>(memory_budget::grow(growing, 16 * MB, 9 * MB));
  EXPECT_EQ(grown, kept);
  EXPECT_EQ(std::count(grown, grown + 9 * MB, 0x5C), static_cast<long>(9 * MB));
  EXPECT_GE(held(), 16 * MB);
  EXPECT_LT(held(), 17 * MB);  // the old buffer is released (and kept in turn)
  // Nothing kept fits: a reallocation that keeps the bytes.
  grown = static_cast<char*>(memory_budget::grow(grown, 40 * MB, 16 * MB));
  EXPECT_EQ(grown[9 * MB - 1], 0x5C);
  EXPECT_GE(held(), 40 * MB);
  EXPECT_LT(held(), 41 * MB);
  memory_budget::release(grown);
  EXPECT_EQ(held(), 0);
  // Under a limit without room for both buffers at once, the growth alone is counted.
  memory_budget::releaseRetained();
  memory_budget::release(memory_budget::allocate(24 * MB));
  growing = static_cast<char*>(memory_budget::allocate(12 * MB));
  memory_budget::setLimit(memory_budget::used() + 14 * MB);
  grown = static_cast<char*>(memory_budget::grow(growing, 24 * MB, 12 * MB));
  EXPECT_GE(held(), 24 * MB);
  EXPECT_THROW(memory_budget::grow(grown, 40 * MB, 24 * MB), MemoryException);
  EXPECT_GE(held(), 24 * MB);  // the refused growth leaves the buffer as it was
  memory_budget::release(grown);
  EXPECT_EQ(held(), 0);
  memory_budget::releaseRetained();
}

TEST_F(MemoryLimit, LargeBuffersGrowAndShrinkWithTheirBytesAndAreCountedByWhatTheyHold) {
  memory_budget::releaseRetained();
  // Sizes on both sides of the line between heap and mapped buffers (256 KB), and a
  // growth far past a doubling.
  const size_t sizes[] = {100 << 10, 300 << 10, 1 << 20, 64 << 20, 200 << 10, 5000};
  auto* buffer = static_cast<unsigned char*>(memory_budget::allocate(64 << 10));
  for (size_t i = 0; i < (64u << 10); ++i) buffer[i] = static_cast<unsigned char>(i * 7);
  size_t valid = 64 << 10;
  for (size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    buffer = static_cast<unsigned char*>(memory_budget::reallocate(buffer, bytes));
    valid = std::min(valid, bytes);
    size_t wrong = 0;
    for (size_t i = 0; i < valid; ++i) wrong += buffer[i] != static_cast<unsigned char>(i * 7);
    EXPECT_EQ(wrong, 0u);
    EXPECT_GE(held(), static_cast<long long>(bytes));
    EXPECT_LT(held(), static_cast<long long>(bytes) + 8192);
  }
  memory_budget::release(buffer);
  EXPECT_EQ(held(), 0);
  // The limit refuses a mapped buffer's growth before it happens, and the buffer keeps
  // its bytes and its count.
  memory_budget::releaseRetained();
  auto* limited = static_cast<unsigned char*>(memory_budget::allocate(4 * MB));
  std::memset(limited, 0x3C, 4 * MB);
  memory_budget::setLimit(memory_budget::used() + 8 * MB);
  EXPECT_THROW(memory_budget::reallocate(limited, 16 * MB), MemoryException);
  EXPECT_THROW(memory_budget::grow(limited, 16 * MB, 4 * MB), MemoryException);
  EXPECT_THROW(memory_budget::allocate(9 * MB), MemoryException);
  EXPECT_EQ(std::count(limited, limited + 4 * MB, 0x3C), static_cast<long>(4 * MB));
  EXPECT_GE(held(), 4 * MB);
  EXPECT_LT(held(), 4 * MB + 8192);
  limited = static_cast<unsigned char*>(memory_budget::reallocate(limited, 12 * MB));  // room for this one
  EXPECT_EQ(limited[4 * MB - 1], 0x3C);
  memory_budget::release(limited);
  EXPECT_EQ(held(), 0);
  memory_budget::releaseRetained();
}

TEST_F(MemoryLimit, KeptBuffersStayWithinTheirCountTheirBytesAndTheLimit) {
  // At most 128 kept buffers and 1 GiB, whatever is released.
  memory_budget::releaseRetained();
  std::vector<void*> segments;
  for (int i = 0; i < 300; ++i) segments.push_back(memory_budget::allocate(512 << 10));
  for (void* s : segments) memory_budget::release(s);
  EXPECT_GT(memory_budget::retainedBytes(), 0);
  EXPECT_LE(memory_budget::retainedBytes(), 128LL * (512 << 10) + 128LL * 4096);
  std::vector<void*> large;
  for (int i = 0; i < 60; ++i) large.push_back(memory_budget::allocate(20 * MB));
  for (void* b : large) memory_budget::release(b);
  EXPECT_GT(memory_budget::retainedBytes(), 900 * MB);
  EXPECT_LE(memory_budget::retainedBytes(), 1024 * MB);
  // A large request none of them serves trims them to 256 MB first.
  void* other = memory_budget::allocate(3 * MB);
  EXPECT_LE(memory_budget::retainedBytes(), 256 * MB);
  EXPECT_GT(memory_budget::retainedBytes(), 200 * MB);
  memory_budget::release(other);
  EXPECT_EQ(held(), 0);
  // Under a limit, the kept buffers and those in use together stay within it.
  memory_budget::releaseRetained();
  memory_budget::setLimit(memory_budget::used() + 20 * MB);
  std::vector<void*> limited;
  for (int i = 0; i < 4; ++i) limited.push_back(memory_budget::allocate(4 * MB));
  for (void* b : limited) {
    memory_budget::release(b);
    EXPECT_LE(held() + memory_budget::retainedBytes(), 20 * MB);
  }
  memory_budget::setLimit(0);
  memory_budget::releaseRetained();
  EXPECT_EQ(memory_budget::retainedBytes(), 0);
}

TEST_F(MemoryLimit, ATextCountsWhatTheHeapTakesForItsExactRoom) {
  // A text too long to be held inline has a buffer of exactly its room, counted by what
  // the heap takes for it (with its header, in blocks of 16 bytes, at least 32).
  constexpr size_t kHeader = 8;
  struct Case {
    size_t length;
    long long counted;
  } cases[] = {{CountedText::kInside, 0}, {16, 32}, {20, 32}, {24, 48}, {100, 112}, {1000, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(c.counted == 0 ? 0 : memory_budget::heapBlockBytes(c.length + 1), c.counted);
    {
      CountedText text(std::string(c.length, 'x'));
      EXPECT_EQ(held(), c.counted);
      EXPECT_EQ(text.heapBytes(), c.counted);
      if (c.counted) {
        EXPECT_LE(static_cast<long long>(malloc_usable_size(const_cast<char*>(text.str().data())) + kHeader), c.counted);
      }
      CountedText copy(text);
      EXPECT_EQ(held(), 2 * c.counted);
      text.assign("short");  // the buffer stays with the text
      EXPECT_EQ(held(), 2 * c.counted);
      text.assign(std::string(c.length + 40, 'y'));
      EXPECT_EQ(held(), c.counted + memory_budget::heapBlockBytes(c.length + 41));
    }
    EXPECT_EQ(held(), 0);
  }
}

TEST_F(MemoryLimit, MemoryResidentWithoutUseGoesBeforeACountPassesTheLimitWithIt) {
  // Kept buffers and what the heap keeps of texts freed lately come on top of the count:
  // a count that would pass the limit with them has them go first.
  memory_budget::releaseRetained();
  memory_budget::setLimit(memory_budget::used() + 100 * MB);
  memory_budget::release(memory_budget::allocate(60 * MB));
  EXPECT_GE(memory_budget::retainedBytes(), 60 * MB);
  memory_budget::count(50 * MB);
  EXPECT_LE(held() + memory_budget::retainedBytes(), 100 * MB);
  memory_budget::uncount(50 * MB);
  {
    std::vector<CountedText> texts;
    for (int i = 0; i < 300000; ++i) texts.emplace_back(std::string(100, 'z'));  // 32 MB counted
  }
  EXPECT_GE(memory_budget::heapFreedBytes(), 30 * MB);
  memory_budget::count(80 * MB);
  EXPECT_EQ(memory_budget::heapFreedBytes(), 0);  // given back before the count
  memory_budget::uncount(80 * MB);
  EXPECT_EQ(held(), 0);
  memory_budget::setLimit(0);
  memory_budget::releaseRetained();
}

TEST_F(MemoryLimit, ACountOnlyChangeMayPassTheLimitAndAnOverdraftALittleFurther) {
  memory_budget::releaseRetained();
  memory_budget::setLimit(memory_budget::used() + 16 * MB);
  memory_budget::count(12 * MB);
  {
    // An admitted change goes to its end past the limit; checks within it pass too.
    memory_budget::CountOnly admitted;
    memory_budget::count(8 * MB);
    memory_budget::checkHeadroom(64 * MB);
    memory_budget::release(memory_budget::allocate(MB));
  }
  EXPECT_THROW(memory_budget::count(1), MemoryException);  // the next change is refused
  {
    // A read may add an eighth of the limit beyond the count it began with, no more.
    memory_budget::Overdraft reading;
    memory_budget::count(MB);
    EXPECT_THROW(memory_budget::count(2 * MB), MemoryException);
    memory_budget::uncount(MB);
  }
  EXPECT_THROW(memory_budget::count(1), MemoryException);
  memory_budget::uncount(20 * MB);
  EXPECT_EQ(held(), 0);
  memory_budget::setLimit(0);
  memory_budget::releaseRetained();
}

TEST_F(MemoryLimit, EnforcedScopesRefuseInsideCountOnlyAndOverdraftScopes) {
  memory_budget::releaseRetained();
  const long long start = memory_budget::used();
  const long long cap = start + 16 * MB;
  memory_budget::setLimit(cap);
  {
    memory_budget::CountOnly admitted;
    memory_budget::count(20 * MB);  // the change takes the count past the limit
    {
      // Code the change calls has the room the limit left when the change began beside
      // what the change added, and no more.
      memory_budget::Enforced callback;
      const long long room = std::max(cap, start + cap / 8) + 20 * MB - memory_budget::used();
      ASSERT_GT(room, 2 * MB);
      memory_budget::count(room - MB);
      EXPECT_THROW(memory_budget::count(2 * MB), MemoryException);
      {
        // What the change does for the code it called goes on unrefused, and widens the
        // code's room by as much; code it calls in turn is refused again.
        memory_budget::CountOnly booking;
        memory_budget::count(3 * MB);
        memory_budget::Overdraft reading;
        memory_budget::Enforced nested;
        EXPECT_THROW(memory_budget::count(2 * MB), MemoryException);
        memory_budget::count(MB / 2);
        memory_budget::uncount(MB / 2);
      }
      EXPECT_THROW(memory_budget::count(2 * MB), MemoryException);
      memory_budget::uncount(room - MB);
    }
    memory_budget::count(MB);  // the change goes on as before
    memory_budget::uncount(24 * MB);
  }
  EXPECT_EQ(held(), 0);
  memory_budget::setLimit(0);
  memory_budget::releaseRetained();
}

// The VmFlags line of the region that holds `start` (/proc/self/smaps), or "". (A
// mapping without advice may share its region with mappings beside it.)
std::string mappingFlags(const void* start) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool found = false;
  auto at = reinterpret_cast<unsigned long>(start);
  while (std::getline(smaps, line)) {
    if (!found) {
      unsigned long from = 0, to = 0;
      char dash = 0;
      std::istringstream(line) >> std::hex >> from >> dash >> to;
      found = dash == '-' && from <= at && at < to;
    } else if (line.rfind("VmFlags:", 0) == 0) {
      return line + " ";
    }
  }
  return "";
}

// Sets the time past which a huge page counts as slow for one test.
struct SlowHugePages {
  explicit SlowHugePages(long long slowNanos) { mapped_buffers::setSlowHugePageNanos(slowNanos); }
  ~SlowHugePages() { mapped_buffers::setSlowHugePageNanos(nanos); }
  long long nanos = mapped_buffers::slowHugePageNanos();
};

TEST_F(MemoryLimit, ABufferGrownByReallocationTakesHugePagesUnlessTheSystemIsSlowToSupplyThem) {
  // The threshold forces either choice: the growth to 8 MB checks a huge page of its room;
  // a slow one makes that room and the next growth's take small pages.
  if (!mapped_buffers::serves(MB) || !backsPagesOnRequest()) GTEST_SKIP() << "no mapped buffers or no backing on request";
  for (long long slowNanos : {0LL, LLONG_MAX}) {
    SCOPED_TRACE(slowNanos);
    SlowHugePages threshold(slowNanos);
    memory_budget::releaseRetained();  // every growth by a resize, none into a kept buffer
    auto* buffer = static_cast<unsigned char*>(memory_budget::allocate(MB));
    size_t written = 0;
    for (size_t bytes : {size_t(8) * MB, size_t(24) * MB}) {
      for (size_t i = written; i < MB; ++i) buffer[i] = static_cast<unsigned char>(i % 251);
      written = std::max<size_t>(written, MB);
      buffer = static_cast<unsigned char*>(memory_budget::reallocate(buffer, bytes));
      for (size_t i = written; i < bytes; ++i) buffer[i] = static_cast<unsigned char>(i % 251);
      written = bytes;
    }
    size_t wrong = 0;
    for (size_t i = 0; i < written; ++i) wrong += buffer[i] != static_cast<unsigned char>(i % 251);
    EXPECT_EQ(wrong, 0u);
    std::string flags = mappingFlags(buffer);
    ASSERT_NE(flags, "");
    EXPECT_EQ(flags.find(" nh ") != std::string::npos, slowNanos == 0) << flags;
    EXPECT_EQ(flags.find(" hg ") != std::string::npos, slowNanos != 0) << flags;
    memory_budget::release(buffer);
  }
  memory_budget::releaseRetained();
}

TEST_F(MemoryLimit, AColumnGrownByAppendsKeepsItsValuesAndNullsInSmallPages) {
  // 3 million rows in batches of 10,000, a null in every seventh row: the room doubles
  // from 80 KB, from the heap into a mapping and on to 41 MB. Its pages are asked for
  // ahead of the appends, off the appending thread, and are small ones whatever the
  // system's huge pages cost: none is asked for, not even when they come fast.
  SlowHugePages threshold(LLONG_MAX);
  {
    memory_budget::releaseRetained();  // every growth by a resize, none into a kept buffer
    VectorPtr batch = Util::createVector(DT_LONG, 10000);
    VectorPtr column = Util::createVector(DT_LONG, 0);
    const INDEX rows = 3000000;
    for (INDEX at = 0; at < rows; at += 10000) {
      for (INDEX i = 0; i < 10000; ++i) {
        if ((at + i) % 7 == 0) batch->setNull(i);
        else batch->setLong(i, (at + i) * 3);
      }
      ASSERT_TRUE(column->append(batch, 0, 10000));
    }
    auto rowsWrong = [&] {
      const auto* values = static_cast<const long long*>(column->getDataArray());
      INDEX wrong = column->size() == rows && column->hasNull() ? 0 : rows;
      for (INDEX i = 0; i < rows && !wrong; ++i) wrong += values[i] != (i % 7 == 0 ? LLONG_MIN : i * 3);
      return wrong + (column->isNull(rows - 1 - (rows - 1) % 7) ? 0 : 1) + (column->isNull(rows - 2) ? 1 : 0);
    };
    EXPECT_EQ(rowsWrong(), 0);
    const void* values = column->getDataArray();
    if (mapped_buffers::lengthOf(values)) {
      std::string flags = mappingFlags(values);
      ASSERT_NE(flags, "");
      EXPECT_EQ(flags.find(" hg "), std::string::npos) << flags;
    }
    // A growth the limit refuses throws the limit's error and leaves the column as it was.
    VectorPtr large = Util::createVector(DT_LONG, 3000000);
    memory_budget::setLimit(memory_budget::used() + 8 * MB);
    try {
      column->append(large, 0, 3000000);
      ADD_FAILURE() << "the growth to 82 MB passes the limit";
    } catch (const MemoryException& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Out of memory: ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find("(start-up option -maxMemSize)"), std::string::npos) << e.what();
    }
    memory_budget::setLimit(0);
    EXPECT_EQ(column->getDataArray(), values);
    EXPECT_EQ(rowsWrong(), 0);
  }
  memory_budget::releaseRetained();
}

// The start and end of the system's region (/proc/self/maps) that holds `address`;
// {0, 0} when none does.
std::pair<uintptr_t, uintptr_t> regionHolding(const void* address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  auto at = reinterpret_cast<uintptr_t>(address);
  while (std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &from, &to) == 2 && from <= at && at < to) return {from, to};
  }
  return {0, 0};
}

TEST(MappedBuffers, SmallMappingsMadeOneAfterAnotherAreRegionsOfTheirOwn) {
  // Mapped one after another, as a stream table's next segments are, each small mapping
  // is a region of its own: the system merges none into a neighbour (which would lock the
  // neighbour against the page faults of threads writing into it). A range taken by
  // another mapping moves the next one elsewhere, never onto it.
  if (!mapped_buffers::serves(mapped_buffers::kMinBytes)) GTEST_SKIP() << "buffers come from the heap here";
  rlimit addressSpace{};
  if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY)
    GTEST_SKIP() << "under an address-space limit the system places every mapping";
  const size_t bytes = size_t(512) << 10;
  std::vector<void*> made;
  auto own = [&](void* buffer) {
    auto region = regionHolding(buffer);
    return region.first == reinterpret_cast<uintptr_t>(buffer) && region.second == region.first + bytes;
  };
  for (int i = 0; i < 6; ++i) {
    made.push_back(mapped_buffers::map(bytes));
    ASSERT_NE(made.back(), nullptr);
    std::memset(made.back(), i + 1, bytes);  // backed, as a segment being written
  }
  // (The first may have gone next to a mapping made before, by anyone.)
  for (size_t i = 1; i < made.size(); ++i) EXPECT_TRUE(own(made[i])) << made[i];
  // Another mapping takes the 8 MB above the highest, where the next would go: the next
  // one goes elsewhere, whole, and the one after it is a region of its own again.
  char* highest = static_cast<char*>(*std::max_element(made.begin(), made.end())) + bytes;
  const size_t taken = 8 * MB;
  void* other = mmap(highest, taken, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (other == highest) {
    std::memset(other, 0x77, taken);
    for (int i = 0; i < 3; ++i) {
      char* next = static_cast<char*>(mapped_buffers::map(bytes));
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(mapped_buffers::lengthOf(next), bytes);
      EXPECT_TRUE(next + bytes <= highest || next >= highest + taken) << static_cast<void*>(next);
      std::memset(next, 0x11, bytes);
      made.push_back(next);
      if (i > 0) {
        EXPECT_TRUE(own(next)) << static_cast<void*>(next);
      }
    }
    auto* bytesOfOther = static_cast<const unsigned char*>(other);
    EXPECT_EQ(std::count(bytesOfOther, bytesOfOther + taken, 0x77), static_cast<long>(taken));
    munmap(other, taken);
  } else if (other != MAP_FAILED) {
    munmap(other, taken);  // the range was taken already, or the flag is only a hint here
  }
  for (size_t i = 0; i < 6; ++i) {
    auto* values = static_cast<const unsigned char*>(made[i]);
    EXPECT_EQ(std::count(values, values + bytes, static_cast<unsigned char>(i + 1)), static_cast<long>(bytes));
  }
  for (void* buffer : made) mapped_buffers::unmap(buffer);
  for (void* buffer : made) EXPECT_EQ(mapped_buffers::lengthOf(buffer), 0u);
}

TEST_F(MemoryLimit, AnAllocationPastTheLimitFailsBeforeAnythingIsAllocated) {
  memory_budget::setLimit(memory_budget::used() + 16 * MB);
  void* a = memory_budget::allocate(10 * MB);
  try {
    memory_budget::allocate(10 * MB);
    FAIL() << "the second buffer does not fit";
  } catch (const MemoryException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Out of memory: 10.0 MB more would take the engine past its memory limit of ", 0), 0u)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("(start-up option -maxMemSize)"), std::string::npos) << e.what();
  }
  EXPECT_THROW(memory_budget::reallocate(a, 30 * MB), MemoryException);
  EXPECT_GE(held(), 10 * MB);  // the buffer that failed to grow is still there, still counted
  std::vector<char, memory_budget::CountingAllocator<char>> counted;
  EXPECT_THROW(counted.resize(20 * MB), MemoryException);
  memory_budget::release(a);
  EXPECT_EQ(held(), 0);
  void* c = memory_budget::allocate(15 * MB);  // room again
  memory_budget::release(c);
}

// Requests so large that they and the count in use would pass the largest long (sizes
// worked out from counts far past any memory) are refused by the limit like any other
// that does not fit, counting nothing, in any scope: none wraps the count around and
// gets through. Without a limit headroom is not checked.
TEST_F(MemoryLimit, RequestsNearTheLargestSizeAreRefusedByTheLimitAndCountNothing) {
  memory_budget::releaseRetained();
  void* buffer = memory_budget::allocate(2 * MB);  // a count in use, beside which the sums wrap
  struct Request {
    const char* what;
    std::function<void()> ask;
  };
  const std::vector<Request> requests = {
      {"headroom of the largest long", [] { memory_budget::checkHeadroom(LLONG_MAX); }},
      {"headroom whose sum with the count wraps", [] { memory_budget::checkHeadroom(LLONG_MAX - MB); }},
      {"headroom within a change counted only",
       [] {
         memory_budget::CountOnly admitted;
         memory_budget::checkHeadroom(LLONG_MAX - MB);
       }},
      {"headroom within an overdraft",
       [] {
         memory_budget::Overdraft reading;
         memory_budget::checkHeadroom(LLONG_MAX - MB);
       }},
      {"a count", [] { memory_budget::count(LLONG_MAX - MB); }},
      {"a buffer past the largest long", [] { memory_budget::allocate(size_t(LLONG_MAX) + MB); }},
      {"a buffer of nearly the largest size", [] { memory_budget::allocate(SIZE_MAX - MB); }},
      {"zeroed elements past the largest size", [] { memory_budget::allocateZeroed(SIZE_MAX / 2, 4); }},
      {"a buffer grown past the largest long", [&] { buffer = memory_budget::reallocate(buffer, SIZE_MAX - MB); }},
      {"room for a tracked vector", [] {
         memory_budget::TrackedVector<long long> v;
         memory_budget::reserveChecked(v, SIZE_MAX / 4);
       }},
  };
  memory_budget::setLimit(memory_budget::used() + 16 * MB);
  const long long inUse = memory_budget::used();
  for (const Request& r : requests) {
    try {
      r.ask();
      ADD_FAILURE() << r.what << ": let through";
    } catch (const MemoryException& e) {
      EXPECT_NE(std::string(e.what()).find("more would take the engine past its memory limit of "), std::string::npos)
          << r.what << ": " << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << r.what << ": " << e.what();
    }
    EXPECT_EQ(memory_budget::used(), inUse) << r.what;
  }
  // Room is left as before.
  memory_budget::checkHeadroom(8 * MB);
  memory_budget::setLimit(0);
  memory_budget::checkHeadroom(LLONG_MAX);
  EXPECT_THROW(memory_budget::allocateZeroed(SIZE_MAX / 2, 4), MemoryException);
  EXPECT_EQ(memory_budget::used(), inUse);
  memory_budget::release(buffer);
  EXPECT_EQ(held(), 0);
}

TEST_F(MemoryLimit, ARunThatWouldExceedTheLimitFailsAndTheSessionGoesOn) {
  SessionPtr session = VelmoraLib::createSession();
  session->run("small = 1..1000");
  memory_budget::setLimit(memory_budget::used() + 64 * MB);
  const char* tooLarge[] = {
      "rand(1.0, 20000000)",                                   // one 160 MB vector
      "x = take(1.0, 5000000); y = x + x; z = y * x; w = z - x; v = w + y",   // 40 MB each, kept
      "s = take(`abc, 4000000); t = s + `x; u = t + `y",       // symbol ids and texts
      "try { rand(1.0, 20000000) } catch (e) { 'caught' }",   // not caught by script
      "matrix(DOUBLE, 4000, 4000)",
  };
  for (const char* script : tooLarge) {
    EXPECT_THROW(session->run(script), MemoryException) << script;
    EXPECT_EQ(session->run("sum(small)")->getLong(), 500500) << script;
  }
  memory_budget::setLimit(0);
  session = SessionPtr();
  EXPECT_EQ(held(), 0);
}

TEST_F(MemoryLimit, LongTextsHashTablesAndAnyVectorsCount) {
  SessionPtr session = VelmoraLib::createSession();
  session->run("small = 1..1000; s = string(1..2000000); x = 1..4000000; tk = table(double(x % 10) as k); "
               "tp = table(1..6000 as a, 1..6000 as b, 1..6000 as v)");
  // Each case stays within the limit by what it held before: what passes the limit is
  // the bytes of its texts, its hash index or its array of elements.
  struct Case {
    const char* script;
    long long room;
  };
  const Case cases[] = {
      {"take(lpad(\"a\", 2000), 100000)", 16 * MB},    // 200 MB of text, 3 MB of elements
      {"s + lpad(\"a\", 100)", 80 * MB},               // 200 MB of text, 64 MB of elements
      {"dict(x, x)", 48 * MB},                          // 32 MB of keys and values
      {"set(s)", 80 * MB},                              // 64 MB of keys
      {"symbol(s)", 24 * MB},                           // 8 MB of ids
      {"d = dict(STRING, INT); d[s] = 1", 80 * MB},
      {"select count(*) from tk group by k", 16 * MB},  // 10 groups, a hash table of 32 MB
      {"take(add, 20000000)", 64 * MB},                 // an ANY vector: 160 MB of element pointers
      // One result row, but a grid of 6000 x 6000 cells (144 MB) to lay it out.
      {"select top 1 v from tp pivot by a, b", 64 * MB},
  };
  for (const Case& c : cases) {
    memory_budget::setLimit(memory_budget::used() + c.room);
    EXPECT_THROW(session->run(c.script), MemoryException) << c.script;
    memory_budget::setLimit(0);
    EXPECT_EQ(session->run("sum(small)")->getLong(), 500500) << c.script;
  }
  // What failed half way still works.
  EXPECT_EQ(session->run("size(symbol(`a`b`a))")->getInt(), 3);
  EXPECT_EQ(session->run("d = dict(STRING, INT); d[`k] = 2; d[`k]")->getInt(), 2);
  session = SessionPtr();
  EXPECT_EQ(held(), 0);
}

TEST_F(MemoryLimit, AnAnyVectorCountsTheScalarsItHolds) {
  const INDEX n = 4000000;
  VectorPtr numbers = Util::createVector(DT_INT, n);
  // Room for the 32 MB array of element pointers, not for the 4 million scalars too.
  memory_budget::setLimit(memory_budget::used() + 64 * MB);
  VectorPtr any = Util::createVector(DT_ANY, 0);
  EXPECT_THROW(any->append(numbers, 0, n), MemoryException);
  EXPECT_EQ(any->size(), 0);
  EXPECT_TRUE(any->append(numbers, 0, 1000));
  EXPECT_EQ(any->size(), 1000);
  memory_budget::setLimit(0);
  any = VectorPtr();
  numbers = VectorPtr();
  EXPECT_EQ(held(), 0);
}

TEST_F(MemoryLimit, TextsCountWhatTheyHoldThroughCopiesMovesAndChanges) {
  {
    VectorPtr texts(Util::createVector(DT_STRING, 1000));
    const std::string longText(10000, 'x');
    for (INDEX i = 0; i < 1000; ++i) texts->setString(i, longText);
    EXPECT_GE(held(), 1000 * 10000);
    ConstantPtr copy = texts->getValue();
    EXPECT_GE(held(), 2000 * 10000);
    texts->setString(0, "short");  // keeps its buffer
    texts->remove(1);
    texts->reverse();
    VectorPtr picked = texts->getSubVector(0, 10);
    copy = ConstantPtr();
    EXPECT_GE(held(), 1009 * 10000);
    EXPECT_LT(held(), 1009 * 10001 + 100000);
  }
  EXPECT_EQ(held(), 0);
  {
    // Texts appended a row at a time from another vector, moved along as the vector grows.
    VectorPtr source(Util::createVector(DT_STRING, 100));
    for (INDEX i = 0; i < 100; ++i) source->setString(i, std::string(10000, 'w'));
    VectorPtr appended(Util::createVector(DT_STRING, 0));
    for (INDEX i = 0; i < 100; ++i) ASSERT_TRUE(appended->append(source, i, 1));
    EXPECT_EQ(appended->getString(99), source->getString(99));
    EXPECT_GE(held(), 200 * 10000);
    EXPECT_LT(held(), 200 * 10001 + 100000);
  }
  EXPECT_EQ(held(), 0);
  VectorPtr source(Util::createVector(DT_STRING, 300));
  for (INDEX i = 0; i < 300; ++i) source->setString(i, std::string(10000, 'v'));
  memory_budget::setLimit(memory_budget::used() + MB);
  VectorPtr texts(Util::createVector(DT_STRING, 1));
  EXPECT_THROW(texts->setString(0, std::string(2 * MB, 'y')), MemoryException);
  EXPECT_TRUE(texts->isNull(0));
  std::vector<std::string> many(300, std::string(10000, 'z'));
  EXPECT_THROW(texts->appendString(many.data(), 300), MemoryException);
  EXPECT_EQ(texts->size(), 1);  // all or nothing
  EXPECT_THROW(texts->append(source, 0, 300), MemoryException);
  EXPECT_EQ(texts->size(), 1);
  EXPECT_TRUE(texts->appendString(many.data(), 50));
  EXPECT_EQ(texts->size(), 51);
}

TEST_F(MemoryLimit, RowsRemovedFromTextsGiveBackTheirBuffersAndTheKeptOnesKeepTheirOwn) {
  // Short texts (inside their objects) and long ones (buffers of their own) mixed, and
  // removals of the first rows, single rows, a run and the last rows.
  auto text = [](INDEX i) { return i % 3 == 0 ? std::to_string(i) : std::string(40 + i % 7, 'a' + i % 26); };
  for (int type : {DT_STRING, DT_BLOB}) {
    const INDEX n = 1000;
    VectorPtr texts(Util::createVector(type, n));
    for (INDEX i = 0; i < n; ++i) texts->setString(i, text(i));
    const ElementRange ranges[] = {{0, 2}, {5, 6}, {7, 8}, {100, 400}, {998, 1000}};
    std::vector<INDEX> kept;
    long long keptBytes = 0;
    for (INDEX i = 0, r = 0; i < n; ++i) {
      if (r < 5 && i >= ranges[r].end) ++r;
      if (r < 5 && i >= ranges[r].start) continue;
      kept.push_back(i);
      keptBytes += CountedText(text(i)).heapBytes();
    }
    const long long before = held();
    ASSERT_TRUE(texts->removeRanges(ranges, 5));
    ASSERT_EQ(texts->size(), static_cast<INDEX>(kept.size()));
    for (size_t j = 0; j < kept.size(); ++j) ASSERT_EQ(texts->getString(static_cast<INDEX>(j)), text(kept[j])) << j;
    // The kept texts' buffers are still counted, the removed ones' no more.
    long long allBytes = 0;
    for (INDEX i = 0; i < n; ++i) allBytes += CountedText(text(i)).heapBytes();
    EXPECT_EQ(before - held(), allBytes - keptBytes);
    texts = VectorPtr();
  }
  EXPECT_EQ(held(), 0);
}

TEST_F(MemoryLimit, ATableAppendThatRunsOutOfMemoryLeavesEveryColumnAsItWas) {
  SessionPtr session = VelmoraLib::createSession();
  session->run("t = table(1 as a, long(1) as b); va = 1..5000000; vb = long(1..5000000)");
  // Room for the INT column's 20 MB, not for the LONG column's 40 MB after it.
  memory_budget::setLimit(memory_budget::used() + 30 * MB);
  EXPECT_ANY_THROW(session->run("tableInsert(t, va, vb)"));
  memory_budget::setLimit(0);
  EXPECT_EQ(session->run("size(t.a)")->getInt(), 1);
  EXPECT_EQ(session->run("size(t.b)")->getInt(), 1);
  EXPECT_EQ(session->run("tableInsert(t, 2, long(2))")->getInt(), 1);
  EXPECT_EQ(session->run("size(t.b)")->getInt(), 2);
}

TEST_F(MemoryLimit, TheStartUpOptionSetsTheLimitInGigabytesWhileTheRuntimeRuns) {
  std::vector<std::string> args{"-maxMemSize", "0.5"};
  std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};
  VelmoraLib::initializeRuntime(2, argv.data());
  EXPECT_EQ(memory_budget::limit(), 512 * MB);
  SessionPtr session = VelmoraLib::createSession();
  EXPECT_THROW(session->run("rand(1.0, 100000000)"), MemoryException);  // 800 MB, refused up front
  VelmoraLib::finalizeRuntime();
  EXPECT_EQ(memory_budget::limit(), 0);
}

TEST_F(MemoryLimit, StoppingTheRuntimeIsNeverRefusedByTheLimit) {
  std::vector<std::string> args{"-maxMemSize", "0.5"};
  std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};
  VelmoraLib::initializeRuntime(2, argv.data());
  // A step of the stop that needs memory while the count stands past the limit (after a
  // change that was let pass it, memory_budget::CountOnly).
  bool stepRan = false;
  int hook = VelmoraLib::addShutdownHook([&] {
    memory_budget::release(memory_budget::allocate(MB));
    stepRan = true;
  });
  {
    memory_budget::CountOnly admitted;
    memory_budget::count(600 * MB);
  }
  EXPECT_NO_THROW(VelmoraLib::finalizeRuntime());
  EXPECT_TRUE(stepRan);
  VelmoraLib::removeShutdownHook(hook);
  memory_budget::uncount(600 * MB);
  EXPECT_EQ(memory_budget::limit(), 0);
}

}  // namespace vlm::memory_limit_test
