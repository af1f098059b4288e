/*
 * Checks the behaviour stream engines inherit from their abstract base, and the registry that
 * holds them by name. A small engine derived from that base records what reaches it: append takes
 * a table or bare columns and hands the engine a message with a sequence number, and the tests
 * then read the recorded lists. Failures are checked in two forms, an exception or a false return
 * with an error text. The registry is one instance shared by the whole process, so its test
 * registers engines under names of its own and removes both before it ends.
 */
#include <gtest/gtest.h>

#include "engine/streaming/engines/stream_engine_manager.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"
#include "engine/tests/error_of.h"

namespace vlm::stream_engine_base_test {

using test_support::errorOf;

// An engine that records its messages; its finalize looks into the registry, which
// would deadlock if the manager finalized inside its own lock.
class RecordingEngine : public AbstractStreamEngine {
 public:
  // The first argument is the engine's type name, and the manager's statistics are looked up under
  // this same text, so the two must match.
  RecordingEngine(const std::string& name, const TablePtr& schema)
      : AbstractStreamEngine("RecordingEngine", name, "tester", schema) {}
  void appendMsg(const TablePtr& message, long long sequence) override {
    if (message->getColumnIndex("fail") >= 0) throw RuntimeException("refused on purpose");
    // Binding runs before either list grows, so when it throws both stay as they were and equal
    // indexes still belong to the same append.
    messages.push_back(boundMessage(message));
    sequences.push_back(sequence);
  }
  TablePtr generateEngineStatTable() const override {
    return Util::createTable({"name", "rows"}, {Util::createVectorFrom(DT_STRING, {Util::createString(getEngineName())}),
                                                Util::createVectorFrom(DT_LONG, {Util::createLong((long long)messages.size())})});
  }
  void initEngineStat() override {}
  void finalize() override {
    AbstractStreamEngine::finalize();
    // The lookup takes the registry by the engine's own name and counts a null result as not
    // registered.
    registeredAtFinalize = StreamEngineManager::instance().find(getEngineName()).get() != nullptr;
    finalizeCalls++;
  }
  std::vector<TablePtr> messages;
  std::vector<long long> sequences;
  // Starts as true so that a false value can only come from a finalize that ran and no longer
  // found the name.
  bool registeredAtFinalize = true;
  int finalizeCalls = 0;
};

TablePtr schema() {
  return Util::createTable({"sym", "px"}, {DT_SYMBOL, DT_DOUBLE}, 0, 0);
}

TEST(StreamEngineBase, PresentsItsSchemaWithoutRowsAndRefusesEdits) {
  ObjectPtr<RecordingEngine> e = new RecordingEngine("baseDefaults", schema());
  EXPECT_EQ(e->getTableType(), STREAMENGINETBL);
  EXPECT_EQ(e->size(), 0);
  EXPECT_EQ(e->columns(), 2);
  EXPECT_EQ(e->getColumnName(1), "px");
  EXPECT_EQ(e->getColumnType(0), DT_SYMBOL);
  EXPECT_EQ(e->getColumn(1)->size(), 0);
  EXPECT_EQ(e->getAllocatedMemory(), 0);
  EXPECT_EQ(e->getName(), "baseDefaults");
  // The schema has two columns, so index 2 is the first one out of range.
  EXPECT_FALSE(errorOf([&] { e->getColumnName(2); }).empty());
  EXPECT_EQ(errorOf([&] { e->get(0, 0); }), "get() not supported");
  std::string error;
  std::vector<ConstantPtr> values;
  std::vector<std::string> names;
  // Edits report failure through the return value and the error text, while the unsupported reads
  // below throw.
  EXPECT_FALSE(e->update(values, ConstantPtr(), names, error));
  EXPECT_EQ(error, "StreamEngine doesn't support data update.");
  EXPECT_FALSE(e->remove(ConstantPtr(), error));
  EXPECT_EQ(error, "StreamEngine doesn't support data deletion.");
  EXPECT_FALSE(e->warmupStreamEngine(ConstantPtr(), error));
  EXPECT_EQ(error, "warmupStreamEngine currently only supports the reactive state engine and time series engine. RefId:S03018");
  std::string out;
  EXPECT_EQ(errorOf([&] { e->serialize(out); }), "AbstractStreamEngine::serialize not implemented yet.");
  EXPECT_EQ(errorOf([&] { e->getKeyColumn(); }), "getKeyColumn not supported");
  EXPECT_EQ(errorOf([&] { e->getEngineValue(ConstantPtr()); }), "get not supported");
  EXPECT_EQ(errorOf([&] { e->getSnapshotTable(); }), "getSnapshotTable not supported");
  EXPECT_EQ(e->getValue().get(), e.get());  // a handle, never copied
}

TEST(StreamEngineBase, AppendBindsByNameOrPositionAndKeepsTheLastError) {
  ObjectPtr<RecordingEngine> e = new RecordingEngine("baseAppend", schema());
  // A table with an extra column, in another order: bound by name, converted.
  TablePtr byName = Util::createTable({"extra", "px", "sym"}, {Util::createVectorFrom(DT_INT, {Util::createInt(1)}),
                                                             Util::createVectorFrom(DT_INT, {Util::createInt(7)}),
                                                             Util::createVectorFrom(DT_SYMBOL, {Util::createSymbol("a")})});
  std::vector<ConstantPtr> values{byName};
  INDEX rows = 0;
  std::string error;
  ASSERT_TRUE(e->append(values, rows, error)) << error;
  EXPECT_EQ(rows, 1);
  // The INT 7 arrives as DOUBLE 7.0 in the schema's second column; sym moves from third place to
  // first and the extra column is left out.
  EXPECT_EQ(e->messages[0]->getColumn(1)->getType(), DT_DOUBLE);
  EXPECT_EQ(e->messages[0]->getColumn(1)->getDouble(0), 7.0);
  // Sequence numbers start at 1, not 0.
  EXPECT_EQ(e->sequences[0], 1);
  // Columns without names take the schema's by position.
  std::vector<ConstantPtr> columns{Util::createVectorFrom(DT_SYMBOL, {Util::createSymbol("b")}),
                                   Util::createVectorFrom(DT_DOUBLE, {Util::createDouble(2.5)})};
  ASSERT_TRUE(e->append(columns, rows, error)) << error;
  EXPECT_EQ(e->messages[1]->getColumn(0)->getString(0), "b");
  // A missing column fails with the engine's text and sets the status until a good append.
  std::vector<ConstantPtr> missing{Util::createTable({"sym"}, {Util::createVectorFrom(DT_SYMBOL, {Util::createSymbol("c")})})};
  EXPECT_FALSE(e->append(missing, rows, error));
  EXPECT_EQ(error, "Column 'px' is missing from the appended data.");
  EXPECT_EQ(e->getStatus(), "ERROR");
  EXPECT_EQ(e->getLastError(), error);
  ASSERT_TRUE(e->append(values, rows, error));
  EXPECT_EQ(e->getStatus(), "OK");
  // Status and last error are separate: the good append resets the status to OK, but the text of
  // the earlier failure stays readable.
  EXPECT_EQ(e->getLastError(), "Column 'px' is missing from the appended data.");
}

TEST(StreamEngineManager, RegistersByNameAndFinalizesOutsideItsLock) {
  StreamEngineManager& m = StreamEngineManager::instance();
  ObjectPtr<RecordingEngine> a = new RecordingEngine("managerA", schema());
  ObjectPtr<RecordingEngine> b = new RecordingEngine("managerB", schema());
  m.insert("managerA", a);
  m.insert("managerB", b);
  // The refused insert must leave the first engine under its name; the removal below confirms it,
  // since it is engine a that gets finalized.
  EXPECT_EQ(errorOf([&] { m.insert("managerA", b); }), "Stream engine 'managerA' already exists.");
  EXPECT_EQ(m.find("managerB").get(), b.get());
  ConstantPtr stat = m.statistics();
  TablePtr rows = stat->getMember(Util::createString("RecordingEngine")).as<Table>();
  ASSERT_TRUE(rows);
  // A lower bound, because the registry is shared and may hold other engines of this type.
  EXPECT_GE(rows->size(), 2);
  EXPECT_TRUE(m.remove("managerA"));
  EXPECT_EQ(a->finalizeCalls, 1);
  EXPECT_FALSE(a->registeredAtFinalize);
  EXPECT_FALSE(m.remove("managerA"));
  std::vector<ConstantPtr> values{Util::createTable({"sym", "px"}, {Util::createVectorFrom(DT_SYMBOL, {Util::createSymbol("a")}),
                                                                    Util::createVectorFrom(DT_DOUBLE, {Util::createDouble(1)})})};
  INDEX rows2 = 0;
  std::string error;
  // The local pointer keeps the engine alive after its removal, so a caller still holding a
  // dropped engine gets an error instead of a successful append.
  EXPECT_FALSE(a->append(values, rows2, error));
  EXPECT_EQ(error, "Stream engine 'managerA' has been dropped.");
  EXPECT_TRUE(m.remove("managerB"));
}

}  // namespace vlm::stream_engine_base_test
