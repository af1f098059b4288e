// The rows where clauses keep: the positions of true flags, and comparisons of a column
// with a constant over tables large enough to be compared block by block.
#include <random>

#include "engine/sql/row_selection.h"
#include "engine/sql/tests/sql_test_support.h"

namespace vlm::sql::where_test {

std::vector<INDEX> naivePositions(const std::vector<char>& flags, INDEX offset, const INDEX* from) {
  std::vector<INDEX> out;
  for (size_t i = 0; i < flags.size(); ++i)
    if (flags[i] == 1) out.push_back(from ? from[offset + i] : offset + static_cast<INDEX>(i));
  return out;
}

// Few and many true flags take different loops; the null flag is not true; lengths
// that are no multiple of eight leave a tail.
TEST(RowSelection, PositionsOfTrueFlagsForEveryDensity) {
  std::mt19937 random(11);
  const INDEX n = 1003, offset = 40;
  std::vector<INDEX> from(offset + n);
  for (INDEX i = 0; i < offset + n; ++i) from[i] = 3 * i + 1;
  for (double density : {0.0, 0.01, 0.1, 0.5, 0.97, 1.0}) {
    SCOPED_TRACE("density " + std::to_string(density));
    std::vector<char> flags(n);
    for (char& f : flags) {
      double u = std::uniform_real_distribution<double>()(random);
      f = u < density ? 1 : (u < density + 0.05 ? CHAR_NULL : 0);
    }
    for (const INDEX* map : {static_cast<const INDEX*>(nullptr), static_cast<const INDEX*>(from.data())}) {
      std::vector<INDEX> got{-7};  // appended after what is there
      appendTruePositions(flags.data(), n, offset, map, got);
      std::vector<INDEX> want{-7};
      for (INDEX p : naivePositions(flags, offset, map)) want.push_back(p);
      EXPECT_EQ(got, want);
    }
  }
}

class BlockedWhere : public test_support::SqlTest {
 protected:
  BlockedWhere() {
    // More rows than two blocks; px has nulls, k and s repeat.
    run("n = 200003; id = 0..(n - 1); px = double(id % 1000) / 10; px[id % 97 == 0] = NULL; "
        "t = table(id, px, id % 7 as k, take(`a`b`c, n) as s)");
  }
};

// Each condition keeps the same rows as the same condition computed as one BOOL vector
// (`and true` makes it no plain comparison).
TEST_F(BlockedWhere, ComparisonsOfAColumnWithAConstantKeepTheRowsOfTheWholeComparison) {
  const char* conditions[] = {
      "px > 50.0", "50.0 < px", "px >= 99.9", "px <= 0.0", "px < 0.05", "px == 12.3", "px != 12.3", "px > NULL",
      "px == NULL", "id > 1000.5", "id <= 150000", "s = `b", "s >= \"b\"", "k = 3, px > 50.0", "px > 50.0, k != 3",
  };
  for (const char* c : conditions) {
    std::string condition = c;
    std::string general = condition;
    size_t comma = general.find(',');
    if (comma == std::string::npos) general += " and true";
    else general = general.substr(0, comma) + " and true," + general.substr(comma + 1) + " and true";
    expectTable("select id, px from t where " + condition, "select id, px from t where " + general);
  }
  EXPECT_EQ(show("exec count(*) from t where k = 3"), "INT 28572");
  // a null is the smallest value: px < 0.05 keeps the nulls and the zeros
  EXPECT_EQ(show("exec count(*) from t where px < 0.05"), show("exec count(*) from t where isNull(px) or px == 0.0"));
  expectErrors({{"select id from t where s > 1", "Incompatible operand types for gt: SYMBOL and INT"}});
}

TEST_F(BlockedWhere, UpdateAndDeleteUseTheSameRows) {
  run("u = select * from t; update u set k = -1 where px >= 99.0; delete from u where id < 1000");
  EXPECT_EQ(show("exec count(*) from u where k = -1"), show("exec count(*) from t where px >= 99.0 and true, id >= 1000"));
  EXPECT_EQ(show("size(u)"), "INT 199003");
}

}  // namespace vlm::sql::where_test
