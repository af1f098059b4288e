// Helpers of the SQL tests: run script on a session and compare whole tables.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/script/tests/interpreter_test_support.h"
#include "engine/tables/table.h"

namespace vlm::sql::test_support {

// Runs a tested script and then an expected script on the same session, and compares the two
// resulting tables cell by cell. The expected script runs second, so it sees variables and tables
// as the tested one left them. Failures are reported inside the helper, which lets a list of cases
// go on after one fails.
class SqlTest : public script::test_support::ScriptTest {
 protected:
  // The value `script` gives is a table equal to the one `expected` builds: the same
  // column names, types, rows and cells (nulls included).
  void expectTable(const std::string& script, const std::string& expected) {
    SCOPED_TRACE(script);
    ConstantPtr actual, want;
    // Only the tested script is guarded: its exception becomes a failure naming the cause, and the
    // return keeps a null result from being used below.
    try {
      actual = run(script);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the script fails: " << e.what();
      return;
    }
    want = run(expected);
    // ASSERT leaves this function at once, which matters because difference() casts both values to
    // Table without checking them.
    ASSERT_TRUE(want->isTable()) << "the expected script gives no table";
    ASSERT_TRUE(actual->isTable()) << "not a table: " << describe(actual);
    EXPECT_EQ(difference(actual, want), "") << "actual:\n" << actual->getString() << "\nexpected:\n" << want->getString();
  }

  struct TableCase {
    const char* script;
    const char* expected;
  };
  void expectTables(const std::vector<TableCase>& cases) {
    for (const auto& c : cases) expectTable(c.script, c.expected);
  }

  // "" when the tables are equal, else the first difference.
  static std::string difference(const ConstantPtr& a, const ConstantPtr& b) {
    auto* x = static_cast<const Table*>(a.get());
    auto* y = static_cast<const Table*>(b.get());
    // Column and row counts come first, since the loops below use x's counts to index into y as
    // well.
    if (x->columns() != y->columns())
      return std::to_string(x->columns()) + " columns instead of " + std::to_string(y->columns());
    if (x->size() != y->size()) return std::to_string(x->size()) + " rows instead of " + std::to_string(y->size());
    for (INDEX c = 0; c < x->columns(); ++c) {
      if (x->getColumnName(c) != y->getColumnName(c))
        return "column " + std::to_string(c) + " is named " + x->getColumnName(c) + " instead of " + y->getColumnName(c);
      // Types must match before cells do: an INT 1 and a LONG 1 could otherwise pass as equal
      // text.
      if (x->getColumnType(c) != y->getColumnType(c))
        return "column " + x->getColumnName(c) + " is " + getDataTypeName(x->getColumnType(c)) + " instead of " +
               getDataTypeName(y->getColumnType(c));
      ConstantPtr cx = x->getColumn(c), cy = y->getColumn(c);
      // Floating cells may differ by a small amount relative to the expected value, about 4.75e-12
      // for 3.75. Other cells compare as text. Null flags are compared first, so a null never
      // enters the arithmetic.
      bool floating = cx->getCategory() == FLOATING;
      for (INDEX r = 0; r < x->size(); ++r)
        if (cx->isNull(r) != cy->isNull(r) ||
            (!cx->isNull(r) && (floating ? std::abs(cx->getDouble(r) - cy->getDouble(r)) > 1e-12 * (1 + std::abs(cy->getDouble(r)))
                                         : cx->getString(r) != cy->getString(r))))
          return "row " + std::to_string(r) + " of column " + x->getColumnName(c) + " is " + cx->getString(r) +
                 " instead of " + cy->getString(r);
    }
    return "";
  }
};

}  // namespace vlm::sql::test_support
