// The csort clause of context by: parsed, printed back and refused elsewhere.
#include <gtest/gtest.h>

#include "engine/script/parser.h"

namespace vlm::sql::sql_syntax_test {

// Parses one query, compares its tree and its printed text, then parses that text again to show
// that printing loses nothing. A csort key without a direction becomes asc, which is not printed.
TEST(SqlSyntax, CsortFollowsContextByAndPrintsBack) {
  auto e = script::Parser::parseExpressionText("select x from t context by s csort x desc, y limit 2");
  EXPECT_EQ(e->dump(), "(select (cols x) (from t) (context s) (csort (desc x) (asc y)) (limit INT(2)))");
  EXPECT_EQ(e->getScript(), "select x from t context by s csort x desc, y limit 2");
  EXPECT_TRUE(script::Parser::parseExpressionText(e->getScript())->equals(*e));
  try {
    script::Parser::parseExpressionText("select x from t group by s csort x");
    // Reached only if the parse did not throw, so accepting the query fails the test.
    ADD_FAILURE() << "csort after group by parsed";
  } catch (const SyntaxException& ex) {
    EXPECT_NE(std::string(ex.what()).find("'csort' needs 'context by'"), std::string::npos) << ex.what();
  }
}

}  // namespace vlm::sql::sql_syntax_test
