// Rows a writer writes straight into a stream table's segments (Table::appendInPlace):
// they are what an append of the same values gives, readers see them in order, and an
// append that is declined or fails leaves the table as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/runtime/runtime_config.h"
#include "engine/streaming/persistence_workers.h"
#include "engine/streaming/stream_persistence.h"
#include "engine/streaming/stream_table.h"
#include "engine/tables/rows_in_place.h"
#include "engine/util/util.h"
#include "engine/values/segmented_column.h"
#include "engine_support/memory_budget.h"

namespace vlm::streaming::stream_rows_in_place_test {

namespace fs = std::filesystem;

// id LONG, px DOUBLE, sym STRING, n INT, ts NANOTIMESTAMP (the timestamp column).
StreamTablePtr quoteTable() {
  StreamTablePtr t = new StreamTable({"id", "px", "sym", "n", "ts"},
                                     {DT_LONG, DT_DOUBLE, DT_STRING, DT_INT, DT_NANOTIMESTAMP}, {0, 0, 0, 0, 0}, 0);
  t->setTimestampColumn("ts");
  return t;
}

// Rows from `first`: id first + i (null at `nullAt`), px i / 4, sym "s<i % 3>" (a text
// longer than any kept inside its object at `longTextAt`), n (first + i) % 7.
struct Rows {
  long long first = 0;
  INDEX count = 0;
  INDEX nullAt = -1;
  INDEX longTextAt = -1;
  long long id(INDEX i) const { return i == nullAt ? LONG_NULL : first + i; }
  double px(INDEX i) const { return static_cast<double>(i) / 4; }
  std::string sym(INDEX i) const {
    return i == longTextAt ? std::string(200, 'x') : "s" + std::to_string(i % 3);
  }
  int n(INDEX i) const { return static_cast<int>((first + i) % 7); }
};

// The writer: its own buffers, of which it writes the id, px and n columns in place when
// the table gives them room, and sym (ts it leaves to the table) through them.
struct Writer {
  std::vector<ConstantPtr> buffers;
  RowsInPlace io;
  Rows rows;
  bool throwInFill = false;
  int fills = 0;

  explicit Writer(INDEX capacity) {
    for (int type : {DT_LONG, DT_DOUBLE, DT_STRING, DT_INT, DT_NANOTIMESTAMP})
      buffers.push_back(Util::createVector(type, 0, capacity));
    io.types = {DT_LONG, DT_DOUBLE, DT_VOID, DT_INT, DT_NANOTIMESTAMP};
    io.nulls.assign(buffers.size(), 0);
  }
  Vector& buffer(size_t c) { return static_cast<Vector&>(*buffers[c]); }
  void prepare(const Rows& next) {
    rows = next;
    for (size_t c = 0; c < buffers.size(); ++c) buffer(c).resize(next.count);
    io.room.clear();
    for (size_t c = 0; c < buffers.size(); ++c) io.room.push_back(buffer(c).getDataArray());
  }
  static void fill(void* self) {
    auto& w = *static_cast<Writer*>(self);
    ++w.fills;
    auto* ids = static_cast<long long*>(w.io.room[0]);
    auto* px = static_cast<double*>(w.io.room[1]);
    auto* n = static_cast<int*>(w.io.room[3]);
    for (INDEX i = 0; i < w.rows.count; ++i) {
      ids[i] = w.rows.id(i);
      px[i] = w.rows.px(i);
      w.buffer(2).setString(i, w.rows.sym(i));
      n[i] = w.rows.n(i);
    }
    if (w.rows.nullAt >= 0) w.io.nulls[0] = 1;
    if (w.throwInFill) throw std::runtime_error("the writer failed");
  }
  Table::InPlaceResult write(Table& t, const Rows& next, std::string& errMsg) {
    prepare(next);
    return t.appendInPlace(next.count, io, buffers, &Writer::fill, this, errMsg);
  }
};

// The same rows appended as vectors (the id, px, sym, n columns; ts is filled).
void appendRows(StreamTable& t, const Rows& rows) {
  Writer w(rows.count);
  w.prepare(rows);
  Writer::fill(&w);
  w.buffer(0).setNullFlag(rows.nullAt >= 0);  // written as raw values: the flag is the writer's to set
  std::vector<ConstantPtr> values(w.buffers.begin(), w.buffers.begin() + 4);
  INDEX inserted = 0;
  std::string error;
  ASSERT_TRUE(t.append(values, inserted, error)) << error;
}

struct Reader : StreamReader {
  int wakes = 0;
  void onAppend() override { ++wakes; }
};

void expectSameRows(StreamTable& got, StreamTable& want) {
  ASSERT_EQ(got.totalRows(), want.totalRows());
  for (INDEX c = 0; c < 4; ++c) {
    SCOPED_TRACE(got.getColumnName(c));
    VectorPtr a = got.getColumn(c).cast<Vector>(), b = want.getColumn(c).cast<Vector>();
    ASSERT_EQ(a->size(), b->size());
    for (INDEX r = 0; r < a->size(); ++r) ASSERT_EQ(a->getString(r), b->getString(r)) << r;
    // Copies and windows of the rows know their nulls as those appended as vectors do.
    for (long long from : {0LL, got.totalRows() / 2, got.totalRows() - 100})
      for (INDEX splitAt : {INDEX(-1), INDEX(0)})
        EXPECT_EQ(got.read(from, 1000, splitAt).columns[c].cast<Vector>()->hasNull(),
                  want.read(from, 1000, splitAt).columns[c].cast<Vector>()->hasNull())
            << from << " " << splitAt;
  }
}

TEST(StreamRowsInPlaceTest, RowsWrittenInPlaceAreWhatAnAppendOfTheSameValuesGives) {
  // Batches up to the end of the first segment and past it: one that would run past a
  // segment's end is declined and goes as vectors, as a writer does then. A reader holds
  // a snapshot of the first rows all along; nulls and a long text in some batches only.
  for (INDEX batch : {INDEX(417), INDEX(5000), INDEX(65536)}) {
    SCOPED_TRACE(batch);
    StreamTablePtr written = quoteTable(), appended = quoteTable();
    auto reader = std::make_shared<Reader>();
    written->addReader(reader, -1);
    Writer w(batch);
    TablePtr snapshot;
    const int batches = batch == 65536 ? 3 : static_cast<int>(2 * SegmentedColumn::SEGMENT_ROWS / batch + 2);
    int inPlace = 0;
    for (int b = 0; b < batches; ++b) {
      Rows rows{b * 1000000LL, batch, b % 5 == 1 ? batch / 2 : -1, b % 4 == 2 ? 3 : -1};
      long long before = Util::getNanoEpochTime();
      std::string error;
      Table::InPlaceResult result = w.write(*written, rows, error);
      long long after = Util::getNanoEpochTime();
      ASSERT_NE(result, Table::kRefused) << error;
      if (result == Table::kAppended) {
        ++inPlace;
        // One append time for the batch's rows, taken within the call.
        StreamMessages m = written->read(written->totalRows() - batch, batch);
        EXPECT_GE(m.columns[4]->getLong(0), before);
        EXPECT_LE(m.columns[4]->getLong(batch - 1), after);
      } else {
        EXPECT_EQ(written->totalRows() % SegmentedColumn::SEGMENT_ROWS + batch > SegmentedColumn::SEGMENT_ROWS ||
                      batch > SegmentedColumn::SEGMENT_ROWS,
                  true);
        appendRows(*written, rows);
      }
      appendRows(*appended, rows);
      if (b == 0) snapshot = written->snapshot();
    }
    EXPECT_GE(inPlace, batches - 2);
    EXPECT_EQ(w.fills, inPlace);
    EXPECT_EQ(reader->wakes, batches);
    expectSameRows(*written, *appended);
    // The snapshot still shows the rows it was taken with.
    ASSERT_EQ(snapshot->size(), batch);
    EXPECT_EQ(snapshot->getColumn(0)->getLong(batch - 1), batch - 1);
    EXPECT_EQ(snapshot->getColumn(2)->getString(1), "s1");
  }
}

TEST(StreamRowsInPlaceTest, TextsGivenAsWindowsOntoAnotherTablesRowsAreCopiedAndTheirTableKeepsThem) {
  // The sym values are a read-only window onto the rows of another stream table (a
  // reader's view of a segment), which goes on growing meanwhile.
  StreamTablePtr source = quoteTable(), t = quoteTable();
  appendRows(*source, Rows{0, 100});
  StreamMessages view = source->read(10, 50, 0);
  ASSERT_EQ(view.rows, 50);
  Writer w(50);
  w.prepare(Rows{1000, 50});
  w.buffers[2] = view.columns[2];
  auto keepTexts = [](void* self) {
    auto& writer = *static_cast<Writer*>(self);
    for (INDEX i = 0; i < writer.rows.count; ++i) {
      static_cast<long long*>(writer.io.room[0])[i] = writer.rows.id(i);
      static_cast<double*>(writer.io.room[1])[i] = writer.rows.px(i);
      static_cast<int*>(writer.io.room[3])[i] = writer.rows.n(i);
    }
  };
  std::string error;
  ASSERT_EQ(t->appendInPlace(50, w.io, w.buffers, keepTexts, &w, error), Table::kAppended) << error;
  appendRows(*source, Rows{100, 100});
  StreamMessages got = t->read(0, 50);
  ASSERT_EQ(got.rows, 50);
  for (INDEX i = 0; i < 50; ++i) {
    EXPECT_EQ(got.columns[0]->getLong(i), 1000 + i);
    EXPECT_EQ(got.columns[3]->getInt(i), (1000 + i) % 7);
    EXPECT_EQ(got.columns[2]->getString(i), "s" + std::to_string((10 + i) % 3));
  }
  EXPECT_EQ(source->read(10, 50).columns[2]->getString(0), "s1");
  EXPECT_EQ(source->totalRows(), 200);
}

class StreamRowsInPlaceRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rows_in_place_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    RuntimeConfig::instance().setStartupOptions({{"persistenceDir", dir_.string()}});
  }
  void TearDown() override {
    memory_budget::setLimit(0);
    PersistenceWorkers::stopAll();
    RuntimeConfig::instance().clear();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(StreamRowsInPlaceRefusalTest, AnAppendDeclinedOrFailedLeavesTheTableAsItWasAndTheNextOneGoesOn) {
  StreamTablePtr t = quoteTable();
  auto reader = std::make_shared<Reader>();
  t->addReader(reader, -1);
  appendRows(*t, Rows{0, 10});
  Writer w(SegmentedColumn::SEGMENT_ROWS);
  // Whatever happens, the table keeps its 10 rows (and their ids), the reader is not woken.
  auto unchanged = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(t->totalRows(), 10);
    EXPECT_EQ(t->size(), 10);
    for (INDEX c = 0; c < t->columns(); ++c) EXPECT_EQ(t->getColumn(c)->size(), 10);
    EXPECT_EQ(reader->wakes, 1);
    EXPECT_EQ(w.fills, 0);
  };
  std::string error;
  {
    SCOPED_TRACE("declined before the writer fills anything");
    EXPECT_EQ(w.write(*t, Rows{100, SegmentedColumn::SEGMENT_ROWS}, error), Table::kNotOpened);  // past the segment
    unchanged("rows past the segment's end");
    w.prepare(Rows{100, 5});
    std::vector<ConstantPtr> shortValues = w.buffers;
    shortValues[2] = Util::createVector(DT_STRING, 4, 4);
    EXPECT_EQ(t->appendInPlace(5, w.io, shortValues, &Writer::fill, &w, error), Table::kNotOpened);
    std::vector<ConstantPtr> otherType = w.buffers;
    otherType[2] = Util::createVector(DT_SYMBOL, 5, 5);
    EXPECT_EQ(t->appendInPlace(5, w.io, otherType, &Writer::fill, &w, error), Table::kNotOpened);
    RowsInPlace fewer = w.io;
    fewer.nulls.pop_back();
    EXPECT_EQ(t->appendInPlace(5, fewer, w.buffers, &Writer::fill, &w, error), Table::kNotOpened);
    unchanged("values not as said");
    StreamTablePtr keyed = quoteTable();
    keyed->setKeys(StreamTable::KeyMode::FirstPerKey, {"id"}, "");
    EXPECT_EQ(w.write(*keyed, Rows{100, 5}, error), Table::kNotOpened);
    StreamTablePtr persisted = quoteTable();
    persisted->setName("inPlacePersisted");
    persisted->enablePersistence(PersistenceOptions(), CachePurgeOptions());
    EXPECT_EQ(w.write(*persisted, Rows{100, 5}, error), Table::kNotOpened);
    persisted->clearPersistence();
    EXPECT_EQ(keyed->totalRows() + persisted->totalRows(), 0);
    unchanged("keyed and persisted tables");
  }
  {
    SCOPED_TRACE("a writer that throws");
    w.throwInFill = true;
    EXPECT_THROW(w.write(*t, Rows{100, 5}, error), std::runtime_error);
    w.throwInFill = false;
    w.fills = 0;
    unchanged("the fill threw");
  }
  {
    SCOPED_TRACE("a column that refuses its values after the rooms were written");
    // Room for the rows in place (n's after sym's), but no memory for the long text of the
    // sym column.
    Rows rows{500, 5, -1, 2};
    Writer small(5);
    small.prepare(rows);
    Writer::fill(&small);  // the buffers hold the long text before the limit counts it
    memory_budget::setLimit(memory_budget::used() + 64);
    EXPECT_EQ(t->appendInPlace(5, small.io, small.buffers, &Writer::fill, &small, error), Table::kRefused);
    memory_budget::setLimit(0);
    EXPECT_NE(error.find("'sym'"), std::string::npos) << error;
    unchanged("the sym column refused");
  }
  // The next rows take the ids the failed ones would have taken.
  ASSERT_EQ(w.write(*t, Rows{100, 5}, error), Table::kAppended) << error;
  EXPECT_EQ(t->totalRows(), 15);
  EXPECT_EQ(reader->wakes, 2);
  StreamMessages m = t->read(10, 5);
  ASSERT_EQ(m.rows, 5);
  EXPECT_EQ(m.columns[0]->getLong(0), 100);
  EXPECT_EQ(m.columns[2]->getString(4), "s1");
  EXPECT_EQ(m.columns[3]->getInt(4), 104 % 7);
}

}  // namespace vlm::streaming::stream_rows_in_place_test
