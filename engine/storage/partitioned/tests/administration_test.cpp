// Database administration internals: the time a partition covers (for retention),
// extending schemes, and loadTextEx cutting a file into many small pieces, each one
// commit, whose rows equal one whole load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/functions/files/file_access.h"
#include "engine/runtime/runtime_config.h"
#include "engine/script/tests/interpreter_test_support.h"
#include "engine/storage/partitioned/partition_admin.h"
#include "engine/storage/partitioned/text_import.h"
#include "engine/util/util.h"

namespace vlm::storage::administration_test {

namespace fs = std::filesystem;

// Gives each test an empty data root of its own, so the databases its scripts create land in a
// temporary directory.
class AdministrationTest : public script::test_support::ScriptTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vlm_admin_" + std::to_string(::getpid()));
    // A killed run may have left a directory under the same process id.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    RuntimeConfig::instance().setDynamic("dataRoot", Util::createString(dir_.string()));
  }
  void TearDown() override {
    // The setting outlives the fixture, so it is reset before the directory it names is removed.
    RuntimeConfig::instance().setDynamic("dataRoot", Util::createString(""));
    fs::remove_all(dir_);
  }
  SchemeLevel level(PartitionKind kind, const std::string& scheme) { return parseSchemeLevel(kind, run(scheme)); }
  fs::path dir_;
};

TEST_F(AdministrationTest, PartitionsCoverTheirWholeUnitOfTime) {
  long long start = 0, end = 0;
  LevelPart part;
  SchemeLevel days = level(PartitionKind::Value, "[2024.01.01]");
  part.key.number = run("int(2024.03.01)")->getLong();
  ASSERT_TRUE(partitionTimeSpan(days, part, start, end));
  EXPECT_EQ(start, run("long(timestamp(2024.03.01))")->getLong());
  // One day in milliseconds, 24 * 60 * 60 * 1000: the end is exclusive, the first instant of the
  // next day.
  EXPECT_EQ(end - start, 86400000LL);
  SchemeLevel months = level(PartitionKind::Value, "[2024.01M]");
  part.key.number = run("int(2024.02M)")->getLong();
  ASSERT_TRUE(partitionTimeSpan(months, part, start, end));
  EXPECT_EQ(start, run("long(timestamp(2024.02.01))")->getLong());
  EXPECT_EQ(end, run("long(timestamp(2024.03.01))")->getLong());  // a leap February
  SchemeLevel ranges = level(PartitionKind::Range, "2024.01.01 2024.01.10 2024.02.01");
  // A range partition is found by its index, not its key: index 1 lies between the second and
  // third bounds. The month left in part.key.number plays no role.
  part.index = 1;
  ASSERT_TRUE(partitionTimeSpan(ranges, part, start, end));
  EXPECT_EQ(start, run("long(timestamp(2024.01.10))")->getLong());
  EXPECT_EQ(end, run("long(timestamp(2024.02.01))")->getLong());
  // Levels that are not dates have no time.
  EXPECT_FALSE(partitionTimeSpan(level(PartitionKind::Value, "1 2"), part, start, end));
  // A minute is a time of day without a date, so it cannot be placed on the calendar.
  EXPECT_FALSE(partitionTimeSpan(level(PartitionKind::Value, "[09:30m]"), part, start, end));
}

TEST_F(AdministrationTest, SchemesGrowOnlyByNewValuesAndHigherRanges) {
  SchemeLevel values = level(PartitionKind::Value, "`a`b");
  // `b is already in the scheme and the repeated `c counts once, so only `c and `d are added: 2 +
  // 2 = 4 values.
  EXPECT_EQ(addSchemeValues(values, run("`b`c`c`d")), 2);
  EXPECT_EQ(values.values->size(), 4);
  SchemeLevel ranges = level(PartitionKind::Range, "0 10");
  // 10 is already the top bound, so 20 and 30 are new; the bounds 0 10 20 30 make three
  // partitions.
  EXPECT_EQ(addSchemeRanges(ranges, run("10 20 30")), 2);
  EXPECT_EQ(ranges.partitionCount(), 3);
  // 25 lies below the top bound 30 and would split an existing partition. The count checked next
  // shows that the refused call left the scheme as it was.
  EXPECT_THROW(addSchemeRanges(ranges, run("25")), RuntimeException);
  EXPECT_EQ(ranges.partitionCount(), 3);
}

TEST_F(AdministrationTest, LoadTextExInSmallPiecesEqualsOneLoad) {
  fs::path csv = dir_ / "rows.csv";
  {
    // The inner block closes the stream, so every row is flushed before the import reads the file.
    std::ofstream out(csv);
    out << "d,sym,v\n";
    // Row 8 reads 2024.01.04,"s,1",8: the days cycle through five partitions, and the quoted comma
    // must not be taken for a separator. v is different in each row.
    for (int i = 0; i < 3000; ++i)
      out << "2024.01.0" << (1 + i % 5) << ",\"s," << (i % 7) << "\"," << i << "\n";
  }
  // The scheme names one day while the rows reach five, so the import also has to handle days
  // outside it.
  run("db = database(\"dfs://chunks\", VALUE, [2024.01.01])");
  TextImport job;
  job.database = run("db");
  job.tableName = "t";
  job.partitionColumns = run("\"d\"");
  job.path = csv;
  job.chunkBytes = 3000;  // about 20 pieces, each one commit
  importText(session_->getHeap(), job);
  EXPECT_EQ(run("exec count(*) from loadTable(db, `t)")->getLong(), 3000);
  // Rows come back from the table grouped by partition, not in file order; sorting both sides by
  // the unique v lines them up.
  std::string compare = "t1 = select * from loadTable(db, `t) order by v; t2 = select * from loadText(\"" + csv.string() +
                        "\") order by v; each(eqObj, t1.values(), t2.values())";
  ConstantPtr same = run(compare);
  // each gives one result per column, so a failure prints the index of the column that differs.
  for (INDEX i = 0; i < same->size(); ++i) EXPECT_TRUE(same->get(i)->getBool()) << i;
}

}  // namespace vlm::storage::administration_test
