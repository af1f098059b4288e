#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "engine/runtime/runtime_config.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/streaming/persistence_workers.h"
#include "engine/streaming/stream_persistence.h"
#include "engine/streaming/stream_table.h"
#include "engine/util/util.h"
#include "engine/values/any_vector.h"
#include "engine/values/next_segment_buffer.h"
#include "engine/values/segmented_column.h"
#include "engine_support/mapped_buffers.h"
#include "engine_support/memory_budget.h"
#include "engine_support/exceptions.h"
#include "engine/tests/error_of.h"
#include "engine/tests/pages_on_request.h"

namespace vlm::streaming::stream_table_test {

using test_support::backsPagesOnRequest;
using test_support::errorOf;

namespace fs = std::filesystem;

VectorPtr longs(long long from, INDEX count) {
  VectorPtr v = Util::createVector(DT_LONG, 0, count);
  for (INDEX i = 0; i < count; ++i) {
    long long x = from + i;
    v->appendLong(&x, 1);
  }
  return v;
}

StreamTablePtr idTable(INDEX initialRows = 0) {
  return new StreamTable({"id", "px"}, {DT_LONG, DT_DOUBLE}, {0, 0}, initialRows);
}

void appendIds(StreamTable& t, long long from, INDEX count) {
  VectorPtr px = Util::createVector(DT_DOUBLE, count, count);
  std::vector<ConstantPtr> values{longs(from, count), px};
  INDEX inserted = 0;
  std::string error;
  ASSERT_TRUE(t.append(values, inserted, error)) << error;
  ASSERT_EQ(inserted, count);
}

struct Reader : StreamReader {
  std::atomic<int> wakes{0};
  void onAppend() override { ++wakes; }
};

// An id table whose rows leave memory past the last `cacheSize` once `reader` has passed them.
StreamTablePtr purgedTable(const std::shared_ptr<Reader>& reader, long long cacheSize) {
  StreamTablePtr t = idTable();
  t->addReader(reader, -1);
  CachePurgeOptions purge;
  purge.cacheSize = cacheSize;
  t->enableCachePurge(purge);
  return t;
}

class StreamTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("streams_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    RuntimeConfig::instance().setStartupOptions({{"persistenceDir", dir_.string()}});
  }
  void TearDown() override {
    PersistenceWorkers::holdForTests(false);
    PersistenceWorkers::stopAll();
    PersistenceWorkers::setQueueLimit(1000000);
    RuntimeConfig::instance().clear();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST(SegmentedColumnTest, AppendsSlicesAndDropsAcrossSegments) {
  SegmentedColumn column(DT_LONG, 0);
  const INDEX n = SegmentedColumn::SEGMENT_ROWS * 2 + 10;
  column.append(longs(0, n), 0, n);
  EXPECT_EQ(column.size(), n);
  // A slice over a segment border, then one that survives drops from the front.
  VectorPtr across = column.slice(SegmentedColumn::SEGMENT_ROWS - 2, 5).toVector();
  ASSERT_EQ(across->size(), 5);
  EXPECT_EQ(across->getLong(0), SegmentedColumn::SEGMENT_ROWS - 2);
  EXPECT_EQ(across->getLong(4), SegmentedColumn::SEGMENT_ROWS + 2);
  SegmentedColumn::Slice kept = column.slice(SegmentedColumn::SEGMENT_ROWS, 3);
  column.dropFront(SegmentedColumn::SEGMENT_ROWS + 1);
  EXPECT_EQ(column.size(), n - SegmentedColumn::SEGMENT_ROWS - 1);
  EXPECT_EQ(column.getLong(0), SegmentedColumn::SEGMENT_ROWS + 1);
  EXPECT_EQ(kept.toVector()->getLong(2), SegmentedColumn::SEGMENT_ROWS + 2);
  column.dropBack(10);
  EXPECT_EQ(column.getLong(column.size() - 1), n - 11);
  column.dropFront(column.size());
  EXPECT_EQ(column.size(), 0);
  column.append(longs(7, 1), 0, 1);
  EXPECT_EQ(column.getLong(0), 7);
}

TEST(SegmentedColumnTest, TheFirstSegmentTakesTheRoomTheTableWasCreatedWith) {
  // Room asked for up front (bounded by a segment) is taken at once; the rows then fill
  // it and go on into later segments as usual.
  const INDEX full = SegmentedColumn::SEGMENT_ROWS;
  struct Case {
    INDEX firstRoom;
    long long atLeast;
    long long below;
  };
  const Case cases[] = {{0, 0, 8 * 1024}, {1000, 8 * 1000, 8 * 4096}, {full, 8LL * full, 16LL * full},
                        {10 * full, 8LL * full, 16LL * full}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstRoom);
    SegmentedColumn column(DT_LONG, 0, c.firstRoom);
    EXPECT_GE(column.memoryBytes(), c.atLeast);
    EXPECT_LT(column.memoryBytes(), c.below);
    column.append(longs(0, full + 5), 0, full + 5);
    VectorPtr all = column.slice(0, full + 5).toVector();
    ASSERT_EQ(all->size(), full + 5);
    EXPECT_EQ(all->getLong(full - 1), full - 1);
    EXPECT_EQ(all->getLong(full + 4), full + 4);
  }
}

TEST(SegmentedColumnTest, SegmentsOnReleasedBuffersShowOnlyTheRowsAppendedToThem) {
  // The segments of a dropped column are kept and serve the next column's segments:
  // what that column shows is its own rows and nulls, never the bytes left there.
  const INDEX full = SegmentedColumn::SEGMENT_ROWS;
  for (int type : {DT_LONG, DT_INT, DT_DOUBLE}) {
    SCOPED_TRACE(getDataTypeName(type));
    {
      VectorPtr dirty = Util::createVector(type, 3 * full, 3 * full);
      std::memset(dirty->getDataArray(), 0x5A, static_cast<size_t>(3 * full) * dirty->getUnitLength());
      SegmentedColumn old(type, 0);
      old.append(dirty, 0, 3 * full);
    }
    SegmentedColumn column(type, 0);
    const INDEX n = full + 100;
    VectorPtr values = Util::createVector(type, 0, n);
    for (INDEX i = 0; i < n; ++i) {
      if (i % 1000 == 999) {
        values->append(Util::createNullConstant(type));
      } else {
        long long v = i;
        values->appendLong(&v, 1);
      }
    }
    column.append(values, 0, full + 50);
    SegmentedColumn::Slice growing = column.slice(full, 50);
    column.dropBack(10);  // rows taken back and written again
    column.append(values, full + 40, 60);
    VectorPtr all = column.slice(0, n).toVector();
    VectorPtr tail = growing.toVector();
    ASSERT_EQ(all->size(), n);
    ASSERT_EQ(tail->size(), 50);
    INDEX wrong = 0;
    for (INDEX i = 0; i < n; ++i) wrong += all->getString(i) != values->getString(i);
    for (INDEX i = 0; i < 50; ++i) wrong += tail->getString(i) != values->getString(full + i);
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(all->hasNull());
    EXPECT_FALSE(column.slice(0, 999).toVector()->hasNull());
  }
}

TEST(SegmentedColumnTest, SlicesOfTheGrowingSegmentReadTheirRowsAsTheyWereTaken) {
  // The second segment (of full room) grows: a slice taken from it is turned into a
  // vector only after more rows came, and still gives its own rows with their nulls.
  // SYMBOL storage holds ids of its own symbol base, so its slices keep their texts.
  const INDEX n = SegmentedColumn::SEGMENT_ROWS + 6;
  for (int type : {DT_LONG, DT_SYMBOL}) {
    SCOPED_TRACE(getDataTypeName(type));
    VectorPtr values = Util::createVector(type, 0, n);
    for (INDEX i = 0; i < n; ++i) {
      if (i == n - 2) {
        values->append(Util::createNullConstant(type));
      } else if (type == DT_SYMBOL) {
        std::string text = "s" + std::to_string(i % 7);
        values->appendString(&text, 1);
      } else {
        long long v = i;
        values->appendLong(&v, 1);
      }
    }
    SegmentedColumn column(type, 0);
    column.append(values, 0, n - 4);
    SegmentedColumn::Slice across = column.slice(SegmentedColumn::SEGMENT_ROWS - 1, 3);
    SegmentedColumn::Slice tail = column.slice(SegmentedColumn::SEGMENT_ROWS, 2);
    column.append(values, n - 4, 4);
    SegmentedColumn::Slice withNull = column.slice(n - 3, 3);
    column.dropBack(1);
    column.append(values, n - 1, 1);
    VectorPtr a = across.toVector(), b = tail.toVector(), c = withNull.toVector();
    ASSERT_EQ(a->size(), 3);
    ASSERT_EQ(b->size(), 2);
    ASSERT_EQ(c->size(), 3);
    for (INDEX i = 0; i < 3; ++i) EXPECT_EQ(a->getString(i), values->getString(SegmentedColumn::SEGMENT_ROWS - 1 + i));
    for (INDEX i = 0; i < 2; ++i) EXPECT_EQ(b->getString(i), values->getString(SegmentedColumn::SEGMENT_ROWS + i));
    EXPECT_FALSE(b->hasNull());
    EXPECT_TRUE(c->isNull(1));
    EXPECT_TRUE(c->hasNull());
    EXPECT_EQ(c->getString(2), values->getString(n - 1));
  }
}

// `n` rows of each kind of column: fixed width with nulls, SYMBOL, STRING, 16 bytes,
// ANY and an array column with rows of 1 to 3 values.
const int kKinds[] = {DT_LONG, DT_SYMBOL, DT_STRING, DT_UUID, DT_ANY, DT_LONG + DT_ARRAY_BASE};

VectorPtr kindValues(int type, INDEX n) {
  std::string last = std::to_string(n - 1);
  switch (type) {
    case DT_LONG: {
      VectorPtr v = Util::createVector(DT_LONG, 0, n);
      for (INDEX i = 0; i < n; ++i) {
        long long x = i % 997 == 5 ? LONG_NULL : i;
        v->appendLong(&x, 1);
      }
      return v;
    }
    case DT_UUID: {
      VectorPtr v = Util::createVector(DT_UUID, n, n);
      auto* bytes = static_cast<unsigned char*>(v->getDataArray());
      for (INDEX i = 0; i < n; ++i) {
        long long x = i + 1;
        std::memcpy(bytes + 16 * i, &x, 8);
        std::memcpy(bytes + 16 * i + 8, &x, 8);
      }
      return v;
    }
    case DT_ANY: {
      std::vector<ConstantPtr> items;
      for (INDEX i = 0; i < n; ++i)
        items.push_back(i % 2 ? Util::createLong(i) : Util::createString("a" + std::to_string(i)));
      return new AnyVector(items);
    }
    default: {
      SessionPtr session = VelmoraLib::createSession();
      std::string script = type == DT_SYMBOL   ? "symbol(\"s\" + string((0.." + last + ") % 7))"
                           : type == DT_STRING ? "\"t\" + string(0.." + last + ")"
                                               : "e = cumsum(1 + (0.." + last + ") % 3); arrayVector(e, 0..(last(e) - 1))";
      return session->run(script).cast<Vector>();
    }
  }
}

// Rows [from, from + rows) of `values`, as `got` shows them: the count of rows that differ.
INDEX differing(const ConstantPtr& got, const VectorPtr& values, INDEX from, INDEX rows) {
  EXPECT_EQ(got->size(), rows);
  INDEX wrong = 0;
  for (INDEX i = 0; i < std::min(rows, got->size()); ++i) wrong += got->getString(i) != values->getString(from + i);
  return wrong;
}

TEST(SegmentedColumnTest, WindowsAtAnOffsetOfASegmentShowItsRowsForEveryKind) {
  // Slices inside the full first segment and the growing second one are read-only
  // windows onto them (the growing one of an array column is a copy: its values may
  // move); a slice across the segment end is copied. Each keeps its rows while the
  // column grows and drops the segment it shows.
  const INDEX full = SegmentedColumn::SEGMENT_ROWS, n = full + 300;
  for (int type : kKinds) {
    SCOPED_TRACE(getDataTypeName(type));
    VectorPtr values = kindValues(type, n);
    ASSERT_TRUE(values && values->size() == n);
    SegmentedColumn column(type, 0);
    column.append(values, 0, n - 100);
    SegmentedColumn::Slice inFull = column.slice(1000, 500), inGrowing = column.slice(full + 10, 150),
                           across = column.slice(full - 50, 100);
    VectorPtr a = inFull.toWindow(), g = inGrowing.toWindow(), x = across.toWindow();
    EXPECT_TRUE(a->isView());
    EXPECT_EQ(g->isView(), !isArrayType(type));
    EXPECT_FALSE(x->isView());
    EXPECT_FALSE(inFull.toVector()->isView());
    if (a->getDataArray()) {  // two windows onto the same rows show the same storage
      EXPECT_EQ(a->getDataArray(), column.slice(1000, 500).toWindow()->getDataArray());
    }
    bool changed = false;
    try {
      changed = a->set(0, values->get(7));
    } catch (const RuntimeException&) {
    }
    EXPECT_FALSE(changed);
    column.append(values, n - 100, 100);
    column.dropFront(full + 5);
    EXPECT_EQ(differing(a, values, 1000, 500), 0);
    EXPECT_EQ(differing(g, values, full + 10, 150), 0);
    EXPECT_EQ(differing(x, values, full - 50, 100), 0);
    EXPECT_EQ(differing(inFull.toVector(), values, 1000, 500), 0);
    EXPECT_EQ(differing(column.slice(0, 295).toWindow(), values, full + 5, 295), 0);
    EXPECT_EQ(column.rowsToSegmentEnd(0), 295);
  }
}

TEST(SegmentedColumnTest, AFirstSegmentPastItsSmallStartTakesItsFullRoomWithItsRows) {
  // The first segment grows like a vector up to SMALL_FIRST_ROWS; the growth past that
  // (storage of bytes) takes its full room at once, here on released buffers with bytes left in
  // them, and its pages are asked for ahead of the appends: its rows, nulls and windows
  // are what the appends made, for batches that cross the start in steps or at once.
  const INDEX full = SegmentedColumn::SEGMENT_ROWS, small = SegmentedColumn::SMALL_FIRST_ROWS, n = full + 40;
  {
    VectorPtr dirty = Util::createVector(DT_LONG, 3 * full, 3 * full);
    std::memset(dirty->getDataArray(), 0x5A, static_cast<size_t>(3 * full) * 8);
    SegmentedColumn old(DT_LONG, 0);
    old.append(dirty, 0, 3 * full);
  }
  // One null only, among the rows before the first segment takes its room: the
  // segment must keep knowing it holds one.
  VectorPtr chars = Util::createVector(DT_CHAR, 0, n), ids = Util::createVector(DT_LONG, 0, n);
  for (INDEX i = 0; i < n; ++i) {
    char c = i == 507 ? CHAR_NULL : static_cast<char>(i % 100);
    long long id = i == 505 ? LONG_NULL : i;
    chars->appendChar(&c, 1);
    ids->appendLong(&id, 1);
  }
  for (int type : {DT_LONG, DT_CHAR, DT_UUID, DT_SYMBOL}) {
    VectorPtr values = type == DT_CHAR ? chars : type == DT_LONG ? ids : kindValues(type, n);
    bool bytes = type != DT_SYMBOL;
    auto unit = static_cast<long long>(values->getUnitLength());
    for (INDEX batch : {INDEX(1), INDEX(100), INDEX(3000), small + 5, n}) {
      SCOPED_TRACE(getDataTypeName(type) + " in batches of " + std::to_string(batch));
      SegmentedColumn column(type, 0);
      auto appendUpTo = [&](INDEX rows) {
        while (column.size() < rows) column.append(values, column.size() + 5, std::min(batch, rows - column.size()));
      };
      // Row i of the column is row i + 5 of the values.
      appendUpTo(std::min(batch, small));
      if (bytes) {
        EXPECT_LT(column.memoryBytes(), 2 * small * unit + 4096);
      }
      appendUpTo(2 * small + 300);  // past the room it had grown to
      SegmentedColumn::Slice growing = column.slice(small + 1, 200);
      if (bytes) {
        EXPECT_GE(column.memoryBytes(), full * unit);
        EXPECT_TRUE(growing.toWindow()->isView());  // full room: appends never move its rows
      }
      appendUpTo(n - 5);
      column.dropFront(3);
      EXPECT_EQ(differing(growing.toWindow(), values, small + 6, 200), 0);
      VectorPtr all = column.slice(0, column.size()).toVector();
      EXPECT_EQ(differing(all, values, 8, n - 8), 0);
      EXPECT_EQ(all->hasNull(), type == DT_LONG || type == DT_CHAR);
      EXPECT_FALSE(column.slice(600, column.size() - 600).toVector()->hasNull());
    }
  }
}

// The whole pages of the rows [fromRow, toRow) of 8-byte values at `rows`, and those of
// them that the system holds in memory.
std::pair<long, long> residentPages(const void* rows, INDEX fromRow, INDEX toRow) {
  auto [resident, pages] = test_support::residentPages(rows, static_cast<size_t>(fromRow) * 8, static_cast<size_t>(toRow) * 8);
  return {static_cast<long>(pages), static_cast<long>(resident)};
}

TEST(SegmentedColumnTest, AppendsLargerThanAChunkFindTheFirstSegmentsPagesAskedForAheadOfThem) {
  // Appends of 10,000 rows (80 KB, more than a chunk of pages) into an empty column: the
  // first gives the first segment its full room at once, and the pages of the next two
  // appends' rows are asked for off the appending thread, none much further; an append
  // that comes within an append of them has the next ones asked for.
  if (!backsPagesOnRequest()) GTEST_SKIP() << "the system backs no pages on request";
  memory_budget::releaseRetained();  // the room is a new mapping, none of its pages backed
  const INDEX batch = 10000, full = SegmentedColumn::SEGMENT_ROWS;
  SegmentedColumn column(DT_LONG, 0);
  column.append(longs(0, batch), 0, batch);
  VectorPtr window = column.slice(0, 1).toWindow();
  ASSERT_TRUE(window->isView());
  const void* rows = window->getDataArray();
  if (!mapped_buffers::lengthOf(rows)) GTEST_SKIP() << "the room comes from the heap here";
  // No page past the rows asked for is backed yet, unless the room is a buffer released
  // meanwhile by a step of an earlier test in this process (pages all in place).
  if (residentPages(rows, 3 * batch + 512, full).second != 0) GTEST_SKIP() << "the room's pages were in place";
  // The pages are asked for by a background step: it comes within seconds.
  auto awaitResident = [&](INDEX from, INDEX to) {
    for (int i = 0; i < 2000 && residentPages(rows, from, to).second < residentPages(rows, from, to).first; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto [pages, resident] = residentPages(rows, from, to);
    return pages > 30 && resident == pages;
  };
  EXPECT_TRUE(awaitResident(batch, 3 * batch));
  EXPECT_EQ(residentPages(rows, 3 * batch + 512, full).second, 0);
  column.append(longs(batch, batch), 0, batch);  // its rows asked for already: nothing more
  column.append(longs(2 * batch, batch), 0, batch);
  EXPECT_TRUE(awaitResident(3 * batch, 5 * batch));
  EXPECT_EQ(residentPages(rows, 5 * batch + 512, full).second, 0);
  EXPECT_EQ(differing(column.slice(0, column.size()).toVector(), longs(0, 3 * batch), 0, 3 * batch), 0);
}

TEST_F(StreamTableTest, AMessageThatSpansTwoSegmentsComesWholeOrCutAtTheSegmentEnd) {
  // Read as a subscription reads: rows across the end of a segment come in one copied
  // message, or, when asked and the rows before the end and those the table holds after
  // it are enough, cut at the segment end.
  const INDEX full = SegmentedColumn::SEGMENT_ROWS, n = full + 400;
  std::vector<std::string> names;
  std::vector<int> types;
  std::vector<ConstantPtr> values;
  for (int type : kKinds) {
    if (type == DT_ANY) continue;  // stream tables refuse ANY columns
    names.push_back("c" + std::to_string(names.size()));
    types.push_back(type);
    values.push_back(kindValues(type, n));
  }
  StreamTablePtr t = new StreamTable(names, types, std::vector<int>(types.size(), 0), 0);
  INDEX inserted = 0;
  std::string error;
  ASSERT_TRUE(t->append(values, inserted, error)) << error;
  struct Case {
    long long from;
    INDEX maxRows, splitAt, rows;
  };
  const Case cases[] = {
      {full - 100, 300, -1, 300},   // whole, across the end
      {full - 100, 300, 100, 100},  // cut: 100 rows before the end, 400 after
      {full - 100, 300, 150, 300},  // 100 rows before the end are less than 150: whole
      {full - 100, 300, 0, 100},    // cut
      {full - 100, 120, 400, 120},  // 400 rows after the end, but 100 before: whole
      {full - 300, 320, 300, 300},  // 300 before, 400 after: cut, though only 20 were asked past it
      {full - 300, 320, 401, 320},  // not 401 after: whole
      {full - 1, 2, 1, 1},          // cut to the segment's last row
      {full, 300, 100, 300},        // from the start of the next segment
      {n - 10, 300, 0, 10},         // up to the last row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.splitAt));
    StreamMessages m = t->read(c.from, c.maxRows, c.splitAt);
    EXPECT_EQ(m.firstId, c.from);
    ASSERT_EQ(m.rows, c.rows);
    ASSERT_EQ(m.columns.size(), values.size());
    for (size_t k = 0; k < values.size(); ++k)
      EXPECT_EQ(differing(m.columns[k], values[k].cast<Vector>(), static_cast<INDEX>(c.from), c.rows), 0) << k;
  }
}

TEST_F(StreamTableTest, ATableThatGoesAwayReleasesTheSegmentBuffersMadeAheadForIt) {
  // Past half a segment, each column of a table has its next segment's buffer made
  // ahead: the table counts it, and gives it back when it goes, ready or still being made.
  const long long segmentBytes = 8LL * SegmentedColumn::SEGMENT_ROWS;
  for (bool waitFirst : {true, false}) {
    SCOPED_TRACE(waitFirst);
    NextSegmentBuffer::awaitPreparations();
    long long base = memory_budget::used();
    {
      StreamTablePtr t = idTable();
      appendIds(*t, 0, SegmentedColumn::SEGMENT_ROWS + 100);
      if (waitFirst) {
        NextSegmentBuffer::awaitPreparations();
        EXPECT_GE(t->getAllocatedMemory(), 2 * 3 * segmentBytes);  // two columns: two segments each, one made ahead
        EXPECT_GE(memory_budget::used() - base, 2 * 3 * segmentBytes);
      }
    }
    NextSegmentBuffer::awaitPreparations();
    EXPECT_LT(memory_budget::used() - base, segmentBytes / 2);
  }
}

TEST_F(StreamTableTest, IdsStartAfterTheInitialNullRowsAndRefusalsNameTheColumn) {
  StreamTablePtr t = idTable(2);
  EXPECT_EQ(t->totalRows(), 2);
  EXPECT_TRUE(t->getColumn(0)->isNull(1));
  appendIds(*t, 100, 3);
  EXPECT_EQ(t->totalRows(), 5);
  EXPECT_EQ(t->get(0, 4)->getLong(), 102);
  std::vector<ConstantPtr> bad{Util::createString("x"), Util::createDouble(1)};
  INDEX inserted = 0;
  std::string error;
  EXPECT_FALSE(t->append(bad, inserted, error));
  EXPECT_NE(error.find("'id'"), std::string::npos) << error;
  EXPECT_EQ(t->totalRows(), 5);
}

TEST_F(StreamTableTest, KeyedFormsKeepTheFirstRowOrALaterTime) {
  StreamTablePtr first = new StreamTable({"sym", "t"}, {DT_STRING, DT_LONG}, {0, 0}, 0);
  first->setKeys(StreamTable::KeyMode::FirstPerKey, {"sym"}, "");
  StreamTablePtr latest = new StreamTable({"sym", "t"}, {DT_STRING, DT_LONG}, {0, 0}, 0);
  latest->setKeys(StreamTable::KeyMode::LatestByTime, {"sym"}, "t");
  for (StreamTable* t : {first.get(), latest.get()}) {
    std::vector<std::string> syms{"a", "b", "a", "a"};
    VectorPtr s = Util::createVector(DT_STRING, 0, 4);
    s->appendString(syms.data(), 4);
    std::vector<long long> times{5, 5, 4, 6};
    VectorPtr tv = Util::createVector(DT_LONG, 0, 4);
    tv->appendLong(times.data(), 4);
    std::vector<ConstantPtr> values{s, tv};
    INDEX inserted = 0;
    std::string error;
    ASSERT_TRUE(t->append(values, inserted, error)) << error;
  }
  EXPECT_EQ(first->totalRows(), 2);
  EXPECT_EQ(latest->totalRows(), 3);  // a@5, b@5, a@6; a@4 is older
  EXPECT_EQ(latest->get(1, 2)->getLong(), 6);
}

TEST_F(StreamTableTest, CursorOffsetsAndTheirRefusals) {
  StreamTablePtr t = idTable();
  appendIds(*t, 0, 10);
  CachePurgeOptions purge;
  purge.cacheSize = 4;
  t->enableCachePurge(purge);  // no reader yet: rows 0..5 leave memory
  EXPECT_EQ(t->memoryOffset(), 6);
  struct Case {
    long long offset;
    long long start;
    const char* error;
  };
  const Case cases[] = {
      {-1, 10, ""},
      {0, 6, ""},
      {8, 8, ""},
      {10, 10, ""},
      {11, 0, "Offset 11 is beyond the last message."},
      {3, 0, "Messages before id 6 are no longer available."},
      {-2, 0, "Offset -2 is not a message id."},
  };
  for (const Case& c : cases) {
    auto reader = std::make_shared<Reader>();
    long long start = -1;
    std::string error = errorOf([&] { start = t->addReader(reader, c.offset); });
    EXPECT_EQ(error, c.error) << "offset " << c.offset;
    if (error.empty()) {
      EXPECT_EQ(start, c.start);
      EXPECT_EQ(reader->nextId(), c.start);
      t->removeReader(reader.get());
    }
  }
  EXPECT_EQ(errorOf([&] { t->read(2, 5); }), "Messages before id 6 are no longer available.");
}

TEST_F(StreamTableTest, PurgeNeverDropsRowsAReaderStillNeeds) {
  auto reader = std::make_shared<Reader>();
  StreamTablePtr t = purgedTable(reader, 1000);
  appendIds(*t, 0, 5000);  // the reader has read nothing: all stays
  EXPECT_EQ(t->memoryOffset(), 0);
  EXPECT_EQ(reader->wakes.load(), 1);
  reader->setNextId(3000);
  appendIds(*t, 5000, 1);
  EXPECT_EQ(t->memoryOffset(), 3000);
  StreamMessages m = t->read(3000, 2);
  ASSERT_EQ(m.rows, 2);
  EXPECT_EQ(m.columns[0]->getLong(1), 3001);
}

TEST_F(StreamTableTest, AReaderGetsEveryRowWhilePurgedSegmentsServeNewOnes) {
  // One thread appends while another reads, copies or windows onto the segments (the
  // growing one among them); the purge releases the segments the reader has passed, and
  // the appends take them again for new segments. The reader lets its rows go before it
  // checks them, so a purge may drop the segment a window shows meanwhile. It sees every
  // row once, in order, with its own values.
  for (INDEX splitAt : {INDEX(-1), INDEX(0)}) {
    SCOPED_TRACE(splitAt);
    auto reader = std::make_shared<Reader>();
    StreamTablePtr t = purgedTable(reader, 1000);
    const long long total = 5 * SegmentedColumn::SEGMENT_ROWS;
    const INDEX batch = 1024;
    std::thread writer([&] {
      for (long long at = 0; at < total; at += batch) {
        VectorPtr px = Util::createVector(DT_DOUBLE, 0, batch);
        for (INDEX i = 0; i < batch; ++i) {
          double x = static_cast<double>(at + i) * 0.5;
          px->appendDouble(&x, 1);
        }
        std::vector<ConstantPtr> values{longs(at, batch), px};
        INDEX inserted = 0;
        std::string error;
        if (!t->append(values, inserted, error)) ADD_FAILURE() << error;
      }
    });
    long long next = 0, wrong = 0;
    while (next < total) {
      StreamMessages m = t->read(next, 5000, splitAt);
      reader->setNextId(next + m.rows);
      std::this_thread::yield();
      for (INDEX i = 0; i < m.rows; ++i) {
        wrong += m.columns[0]->getLong(i) != next + i;
        wrong += m.columns[1]->getDouble(i) != static_cast<double>(next + i) * 0.5;
      }
      next += m.rows;
      if (m.rows == 0) std::this_thread::yield();
    }
    writer.join();
    EXPECT_EQ(next, total);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(StreamTableTest, PersistedRowsLeaveMemoryAndAreReadBackFromDisk) {
  StreamTablePtr t = idTable();
  t->setName("ticks");
  auto reader = std::make_shared<Reader>();
  t->addReader(reader, -1);
  PersistenceOptions options;
  options.asynWrite = false;
  CachePurgeOptions purge;
  purge.cacheSize = 1000;
  t->enablePersistence(options, purge);
  for (int i = 0; i < 5; ++i) appendIds(*t, i * 1000, 1000);
  EXPECT_EQ(t->memoryOffset(), 4000);  // the reader's rows are on disk
  StreamMessages m = t->read(0, 1500);
  ASSERT_EQ(m.rows, 1500);
  EXPECT_EQ(m.columns[0]->getLong(0), 0);
  EXPECT_EQ(m.columns[0]->getLong(1499), 1499);
  m = t->read(3990, 100);  // disk only up to the rows in memory
  EXPECT_EQ(m.rows, 10);
  // A damaged record on disk is named, not read as rows (nor skipped).
  std::string log = (dir_ / "ticks" / "data-0.log").string();
  {
    std::fstream f(log, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(std::filesystem::file_size(log) / 3));
    f.put('\x5A');
  }
  std::string error = errorOf([&] { t->read(0, 3000); });
  EXPECT_NE(error.find("stream table 'ticks' can't be read: the log file '" + log + "' is damaged at offset "),
            std::string::npos)
      << error;
}

TEST_F(StreamTableTest, RecoveryGoesOnFromThePersistedTotalAndLoadsTheLastRows) {
  PersistenceOptions options;
  options.asynWrite = true;
  {
    StreamTablePtr t = idTable();
    t->setName("quotes");
    t->enablePersistence(options, CachePurgeOptions());
    for (int i = 0; i < 7; ++i) appendIds(*t, i * 100, 100);
    t->disablePersistence();  // what is queued is written first
  }
  options.preCache = 50;
  StreamTablePtr again = idTable();
  again->setName("quotes");
  again->enablePersistence(options, CachePurgeOptions());
  EXPECT_EQ(again->totalRows(), 700);
  EXPECT_EQ(again->size(), 50);
  EXPECT_EQ(again->memoryOffset(), 650);
  EXPECT_EQ(again->get(0, 0)->getLong(), 650);
  appendIds(*again, 700, 1);
  EXPECT_EQ(again->totalRows(), 701);

  StreamTablePtr other = new StreamTable({"id"}, {DT_LONG}, {0}, 0);
  other->setName("quotes");
  EXPECT_EQ(errorOf([&] { other->enablePersistence(options, CachePurgeOptions()); }),
            "Persisted data of 'quotes' has another schema.");
}

TEST_F(StreamTableTest, TheWriteModeFollowsPersistenceAsItIsEnabledClearedAndDisabled) {
  for (bool asynchronous : {false, true}) {
    SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
    StreamTablePtr t = idTable();
    t->setName(asynchronous ? "modeAsynchronous" : "modeSynchronous");
    EXPECT_FALSE(t->persistsSynchronously());
    PersistenceOptions options;
    options.asynWrite = asynchronous;
    t->enablePersistence(options, CachePurgeOptions());
    EXPECT_EQ(t->persistsSynchronously(), !asynchronous);
    appendIds(*t, 0, 10);
    t->clearPersistence();
    EXPECT_FALSE(t->persistsSynchronously());
    t->enablePersistence(options, CachePurgeOptions());  // the rows in memory go to disk first
    EXPECT_EQ(t->persistsSynchronously(), !asynchronous);
    appendIds(*t, 10, 5);
    t->disablePersistence();
    EXPECT_FALSE(t->persistsSynchronously());
    EXPECT_EQ(t->totalRows(), 15);
  }
}

TEST_F(StreamTableTest, SynchronousAppendsOfSeveralThreadsReachTheDiskInIdOrderWhilePersistenceIsSwitched) {
  StreamTablePtr t = idTable();
  t->setName("syncThreads");
  PersistenceOptions options;
  options.asynWrite = false;
  t->enablePersistence(options, CachePurgeOptions());
  std::vector<std::thread> appenders;
  for (int k = 0; k < 4; ++k)
    appenders.emplace_back([&, k] {
      for (int i = 0; i < 50; ++i) appendIds(*t, (k * 50 + i) * 10, 10);
    });
  for (int i = 0; i < 5; ++i) {
    t->clearPersistence();
    t->enablePersistence(options, CachePurgeOptions());  // the rows in memory go to disk first
  }
  for (std::thread& a : appenders) a.join();
  ASSERT_EQ(t->totalRows(), 2000);
  t->disablePersistence();
  StreamTablePtr again = idTable();
  again->setName("syncThreads");
  again->enablePersistence(options, CachePurgeOptions());
  ASSERT_EQ(again->totalRows(), 2000);
  ConstantPtr written = t->getColumn(0), recovered = again->getColumn(0);
  for (INDEX i = 0; i < 2000; ++i) ASSERT_EQ(recovered->getLong(i), written->getLong(i)) << i;
}

TEST_F(StreamTableTest, AFullPersistenceQueueMakesTheAppenderWaitAndNothingElse) {
  PersistenceWorkers::setQueueLimit(10);
  StreamTablePtr t = idTable();
  t->setName("slow");
  t->enablePersistence(PersistenceOptions(), CachePurgeOptions());
  PersistenceWorkers::holdForTests(true);
  appendIds(*t, 0, 10);  // fills the queue
  std::atomic<bool> appended{false};
  std::thread appender([&] {
    appendIds(*t, 10, 5);
    appended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(appended.load());
  // Reads of the table, and appends to a table that is not persisted, go on.
  EXPECT_EQ(t->size(), 10);
  EXPECT_EQ(t->read(0, 3).rows, 3);
  StreamTablePtr plain = idTable();
  appendIds(*plain, 0, 100);
  EXPECT_EQ(plain->totalRows(), 100);
  PersistenceWorkers::holdForTests(false);
  appender.join();
  EXPECT_TRUE(appended.load());
  EXPECT_EQ(t->totalRows(), 15);
}

// Writes a column's rows from a buffer of its storage type, as a foreign buffer's
// writer does; throws at row `failAt` when it is reached.
template <class T>
struct BufferWriter final : ColumnWriter {
  std::vector<T> values;
  long long failAt = -1;
  bool write(INDEX from, INDEX count, void* dst) const override {
    if (failAt >= from && failAt < from + count) throw RuntimeException("refused");
    bool null = false;
    for (INDEX i = 0; i < count; ++i) {
      static_cast<T*>(dst)[i] = values[static_cast<size_t>(from + i)];
      null |= values[static_cast<size_t>(from + i)] == (std::is_same_v<T, double> ? DOUBLE_NULL : LONG_NULL);
    }
    return null;
  }
};

StreamTablePtr stampedTable() {
  StreamTablePtr t = new StreamTable({"id", "px", "ts"}, {DT_LONG, DT_DOUBLE, DT_NANOTIMESTAMP}, {0, 0, 0}, 0);
  t->setTimestampColumn("ts");
  return t;
}

TEST_F(StreamTableTest, RowsWrittenInPlaceAreWhatAnAppendOfTheSameVectorsGives) {
  // Batches across the end of the first segment (which grows up to it) and of later
  // ones, a batch of more than a segment spanning two ends; nulls in two batches only,
  // so that what a segment records about its nulls changes between appends.
  struct Case {
    INDEX batch, batches;
    bool waitForLocks;
  };
  for (Case k : {Case{1000, 70, false}, Case{10000, 14, true}, Case{70000, 3, true}}) {
    SCOPED_TRACE(k.batch);
    StreamTablePtr written = stampedTable(), appended = stampedTable();
    auto reader = std::make_shared<Reader>();
    written->addReader(reader, -1);
    const INDEX batch = k.batch, batches = k.batches, total = batch * batches;
    for (INDEX b = 0; b < batches; ++b) {
      BufferWriter<long long> ids;
      BufferWriter<double> px;
      for (INDEX i = 0; i < batch; ++i) {
        ids.values.push_back(b * batch + i);
        px.values.push_back(b + i / 1000.0);
      }
      if (b == 1 || b == batches - 2) {
        ids.values[5] = LONG_NULL;
        px.values[batch - 7] = DOUBLE_NULL;
      }
      long long before = Util::getNanoEpochTime();
      const ColumnWriter* writers[] = {&ids, &px, nullptr};
      ASSERT_TRUE(written->tryAppendWritten(writers, batch, k.waitForLocks));
      long long after = Util::getNanoEpochTime();
      VectorPtr idVector = Util::createVector(DT_LONG, batch, batch), pxVector = Util::createVector(DT_DOUBLE, batch, batch);
      idVector->setLong(0, static_cast<int>(batch), ids.values.data());
      pxVector->setDouble(0, static_cast<int>(batch), px.values.data());
      std::vector<ConstantPtr> values{idVector, pxVector};
      INDEX inserted = 0;
      std::string error;
      ASSERT_TRUE(appended->append(values, inserted, error)) << error;
      // One append time for the batch's rows, taken within the call.
      StreamMessages rows = written->read(b * batch, batch);
      ASSERT_EQ(rows.rows, batch);
      EXPECT_GE(rows.columns[2]->getLong(0), before);
      EXPECT_LE(rows.columns[2]->getLong(batch - 1), after);
      EXPECT_EQ(rows.columns[2]->getLong(0), rows.columns[2]->getLong(batch - 1));
    }
    EXPECT_EQ(written->totalRows(), total);
    EXPECT_EQ(reader->wakes.load(), batches);
    for (INDEX c = 0; c < 2; ++c) {
      SCOPED_TRACE(c);
      VectorPtr got = written->getColumn(c).cast<Vector>(), want = appended->getColumn(c).cast<Vector>();
      EXPECT_EQ(differing(got, want, 0, total), 0);
      // Copies and windows of the rows know their nulls as those of the appended vectors do.
      for (INDEX from : {INDEX(0), batch, 10 * 1000, SegmentedColumn::SEGMENT_ROWS - 10, total - 1000}) {
        for (INDEX splitAt : {INDEX(-1), INDEX(0)}) {
          VectorPtr a = written->read(from, 1000, splitAt).columns[c].cast<Vector>();
          VectorPtr b = appended->read(from, 1000, splitAt).columns[c].cast<Vector>();
          EXPECT_EQ(a->hasNull(), b->hasNull()) << from << " " << splitAt;
        }
      }
    }
  }
}

TEST_F(StreamTableTest, AnAppendInPlaceDeclinesWhatItCannotDoWithoutWaitingAndLeavesTheTableAsItWas) {
  BufferWriter<long long> ids;
  BufferWriter<double> px;
  ids.values = {1, 2, 3};
  px.values = {0.5, 1.5, 2.5};
  // Declined whether the append may wait for the table's locks or not (only without
  // waiting when `onlyWithoutWaiting`: it would wait and take the rows).
  auto declines = [&](StreamTable& t, std::vector<const ColumnWriter*> writers, INDEX rows, bool onlyWithoutWaiting = false) {
    for (bool waitForLocks : {false, true}) {
      if (waitForLocks && onlyWithoutWaiting) continue;
      long long total = t.totalRows();
      INDEX size = t.size();
      EXPECT_FALSE(t.tryAppendWritten(writers, rows, waitForLocks)) << waitForLocks;
      EXPECT_EQ(t.totalRows(), total);
      EXPECT_EQ(t.size(), size);
      for (INDEX c = 0; c < t.columns(); ++c) EXPECT_EQ(t.getColumn(c)->size(), size);
    }
  };
  StreamTablePtr t = stampedTable();
  {
    SCOPED_TRACE("writers that do not match the columns and the timestamp column");
    declines(*t, {&ids, &px}, 3);
    declines(*t, {&ids, &px, &ids}, 3);
    declines(*t, {&ids, nullptr, nullptr}, 3);
    declines(*t, {&ids, &px, nullptr}, 0);
    declines(*idTable(), {&ids, nullptr}, 3);
  }
  {
    SCOPED_TRACE("a writer that throws: the columns written before it are taken back");
    BufferWriter<double> failing = px;
    failing.failAt = 1;
    declines(*t, {&ids, &failing, nullptr}, 3);
    ASSERT_TRUE(t->tryAppendWritten(std::vector<const ColumnWriter*>{&ids, &px, nullptr}, 3));
    EXPECT_EQ(t->totalRows(), 3);
    EXPECT_EQ(t->get(0, 2)->getLong(), 3);
  }
  {
    SCOPED_TRACE("a text column");
    StreamTablePtr texts = new StreamTable({"id", "sym"}, {DT_LONG, DT_STRING}, {0, 0}, 0);
    declines(*texts, {&ids, &px}, 3);
  }
  {
    SCOPED_TRACE("a keyed table");
    StreamTablePtr keyed = idTable();
    keyed->setKeys(StreamTable::KeyMode::FirstPerKey, {"id"}, "");
    declines(*keyed, {&ids, &px}, 3);
  }
  {
    SCOPED_TRACE("a persisted table");
    StreamTablePtr persisted = idTable();
    persisted->setName("writtenPersisted");
    persisted->enablePersistence(PersistenceOptions(), CachePurgeOptions());
    declines(*persisted, {&ids, &px}, 3);
    persisted->clearPersistence();
  }
  {
    SCOPED_TRACE("a shared table whose lock another thread holds, then free");
    StreamTablePtr shared = idTable();
    shared->setShared(true);
    std::promise<void> held, release;
    std::thread holder([&] {
      std::lock_guard<std::recursive_mutex> lock(*shared->getTableLock());
      held.set_value();
      release.get_future().wait();
    });
    held.get_future().wait();
    declines(*shared, {&ids, &px}, 3, true);
    release.set_value();
    holder.join();
    EXPECT_TRUE(shared->tryAppendWritten(std::vector<const ColumnWriter*>{&ids, &px}, 3));
    EXPECT_EQ(shared->totalRows(), 3);
  }
}

TEST_F(StreamTableTest, AnAppendInPlaceThatMayWaitWaitsForTheTableAndKeepsEveryThreadsRowsWholeAndInOrder) {
  StreamTablePtr shared = idTable();
  shared->setShared(true);
  BufferWriter<long long> one;
  BufferWriter<double> half;
  one.values = {1};
  half.values = {0.5};
  {
    SCOPED_TRACE("a shared table whose lock another thread holds: the append waits for it");
    std::atomic<bool> appended{false};
    {
      std::unique_lock<std::recursive_mutex> lock(*shared->getTableLock());
      std::thread appender([&] {
        appended = shared->tryAppendWritten(std::vector<const ColumnWriter*>{&one, &half}, 1, true);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(appended.load());
      EXPECT_EQ(shared->totalRows(), 0);
      lock.unlock();
      appender.join();
    }
    EXPECT_TRUE(appended.load());
    EXPECT_EQ(shared->totalRows(), 1);
  }
  {
    SCOPED_TRACE("threads appending batches of many segments' rows while others read");
    // Each appender writes ids thread * 1e9 + i in batches of 10,000 rows; readers read
    // the rows meanwhile. Every row is there once, each batch's rows are consecutive,
    // and each thread's rows come in its order.
    constexpr int kAppenders = 3, kBatches = 20;
    constexpr INDEX kBatch = 10000;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int a = 0; a < kAppenders; ++a)
      threads.emplace_back([&, a] {
        for (int b = 0; b < kBatches; ++b) {
          BufferWriter<long long> ids;
          BufferWriter<double> px;
          for (INDEX i = 0; i < kBatch; ++i) {
            ids.values.push_back(a * 1000000000LL + b * kBatch + i);
            px.values.push_back(static_cast<double>(a));
          }
          ASSERT_TRUE(shared->tryAppendWritten(std::vector<const ColumnWriter*>{&ids, &px}, kBatch, true));
        }
      });
    std::thread reader([&] {
      while (!stop.load()) {
        long long total = shared->totalRows();
        StreamMessages m = shared->read(std::max(1LL, total - 5000), 5000, 0);
        for (INDEX i = 1; i < m.rows; ++i) {
          long long id = m.columns[0]->getLong(i), before = m.columns[0]->getLong(i - 1);
          // Within a batch, ids follow each other.
          if (id % kBatch != 0) {
            ASSERT_EQ(id, before + 1);
          }
        }
        std::lock_guard<std::recursive_mutex> lock(*shared->getTableLock());
        (void)shared->size();
      }
    });
    for (std::thread& t : threads) t.join();
    stop = true;
    reader.join();
    ASSERT_EQ(shared->totalRows(), 1 + kAppenders * kBatches * kBatch);
    VectorPtr ids = shared->getColumn(0).cast<Vector>();
    VectorPtr px = shared->getColumn(1).cast<Vector>();
    std::vector<long long> next(kAppenders, 0);
    for (INDEX r = 1; r < ids->size(); ++r) {
      long long id = ids->getLong(r);
      int a = static_cast<int>(id / 1000000000LL);
      ASSERT_TRUE(a >= 0 && a < kAppenders) << r;
      ASSERT_EQ(id % 1000000000LL, next[a]) << r;
      ASSERT_EQ(px->getDouble(r), a) << r;
      ++next[a];
    }
    for (int a = 0; a < kAppenders; ++a) EXPECT_EQ(next[a], kBatches * kBatch);
  }
}

}  // namespace vlm::streaming::stream_table_test
