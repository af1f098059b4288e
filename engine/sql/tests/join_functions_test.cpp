// The join builtins and unionAll.
#include "engine/sql/tests/sql_test_support.h"

namespace vlm::sql::join_functions_test {

class JoinFunctions : public test_support::SqlTest {
 protected:
  JoinFunctions() {
    // id 2 appears twice on the right; 4 and the null id have no partner; 5 only on the right.
    run("L = table([1, 2, 4, 00i] as id, `a`b`d`n as ls, 10 20 40 99 as v)");
    run("R = table([2, 1, 2, 5, 00i] as id, 1.5 2.5 3.5 4.5 5.5 as v, `x`y`z`w`q as rs)");
  }
};

TEST_F(JoinFunctions, EquiJoinsPairRowsByKey) {
  expectTables({
      // the right key is not repeated; a right column named like a left one is prefixed
      {"ej(L, R, `id)", "table(1 2 2 as id, `a`b`b as ls, 10 20 20 as v, 2.5 1.5 3.5 as right_v, `y`x`z as rs)"},
      {"lj(L, R, `id)",
       "table([1, 2, 2, 4, 00i] as id, `a`b`b`d`n as ls, 10 20 20 40 99 as v, [2.5, 1.5, 3.5, 00F, 00F] as right_v, "
       "`y`x`z`` as rs)"},
      // a full join adds the right rows nothing matched, with the right key
      {"fj(L, R, `id)",
       "table([1, 2, 2, 4, 00i, 5, 00i] as id, `a`b`b`d`n`` as ls, [10, 20, 20, 40, 99, 00i, 00i] as v, "
       "[2.5, 1.5, 3.5, 00F, 00F, 4.5, 5.5] as right_v, `y`x`z```w`q as rs)"},
      // as many pairs as left rows, yet one left row pairs twice and the other never
      {"ej(table(1 2 as id, `a`b as ls), table(1 1 as id, `x`y as rs), `id)", "table(1 1 as id, `a`a as ls, `x`y as rs)"},
      {"cj(table(1 2 as a), table(`x`y`z as b))", "table(1 1 1 2 2 2 as a, `x`y`z`x`y`z as b)"},
  });
}

TEST_F(JoinFunctions, SortedAndSemiJoins) {
  expectTables({
      // sej: the rows of ej ordered by the keys; rows of one key keep the right order
      {"sej(R, L, `id)", "table(1 2 2 as id, 2.5 1.5 3.5 as v, `y`x`z as rs, `a`b`b as ls, 10 20 20 as right_v)"},
      // lsj: every left row once, with its first match or nulls
      {"lsj(L, R, `id)",
       "table([1, 2, 4, 00i] as id, `a`b`d`n as ls, 10 20 40 99 as v, [2.5, 1.5, 00F, 00F] as right_v, `y`x`` as rs)"},
      {"select ls, rs from lsj(L, R, `id) where isValid(rs)", "table(`a`b as ls, `y`x as rs)"},
      {"select * from sej(L, R, `id) where v > 10", "table(2 2 as id, `b`b as ls, 20 20 as v, 1.5 3.5 as right_v, `x`z as rs)"},
  });
  expectErrors({{"lsj(L, R, `nope)", "lsj: the table has no column [nope]"}, {"sej(L, 1, `id)", "rightTable must be a table"}});
}

TEST_F(JoinFunctions, KeysMayHaveOtherNamesAndCompatibleTypes) {
  run("P = table(2l 3l as pid, `B`C as sym, 7 8 as w)");
  expectTable("lj(L, P, `id`ls, `pid`sym)",
              "table([1, 2, 4, 00i] as id, `a`b`d`n as ls, 10 20 40 99 as v, [00i, 00i, 00i, 00i] as w)");
  run("update P set sym = lower(sym)");
  expectTable("ej(L, P, `id`ls, `pid`sym)", "table([2] as id, [`b] as ls, [20] as v, [7] as w)");
  expectErrors({
      {"lj(L, R, `nope)", "lj: the table has no column [nope]"},
      {"lj(L, R, `id`v, `id)", "must name as many columns"},
      {"ej(L, table(`1`2 as id), `id)", "incompatible types"},
      {"lj(L, 1 2, `id)", "rightTable must be a table"},
  });
}

TEST_F(JoinFunctions, AsOfJoinTakesTheLastRightRowAtOrBeforeEachTime) {
  run("q = table(`a`a`b`a as sym, 09:30:00 09:31:00 09:30:30 09:32:00 as time, 1.0 2.0 3.0 4.0 as bid)");
  run("tr = table(`a`b`a`a`c`a as sym, [09:30:40, 09:30:40, 09:31:00, 09:29:00, 09:40:00, 00s] as time)");
  expectTable("aj(tr, q, `sym`time)",
              "table(`a`b`a`a`c`a as sym, [09:30:40, 09:30:40, 09:31:00, 09:29:00, 09:40:00, 00s] as time, "
              "[09:30:00, 09:30:30, 09:31:00, 00s, 00s, 00s] as right_time, [1.0, 3.0, 2.0, 00F, 00F, 00F] as bid)");
  // Without exact keys the time alone matches.
  expectTable("aj(table(09:31:30 as t), table(09:31:00 09:30:00 as t, 1 2 as x), `t)",
              "table([09:31:30] as t, [09:31:00] as right_t, [1] as x)");
  // Right columns of other kinds: gathered as the matches are found (numbers, flags), or
  // from every row's match (texts).
  run("q2 = table(`a`a`b as sym, 09:30:00 09:31:00 09:30:30 as time, [true, false, true] as flag, 7 8 9 as n)");
  const std::string matched = "table(`a`b`a`a`c`a as sym, [09:30:40, 09:30:40, 09:31:00, 09:29:00, 09:40:00, 00s] as time, "
                              "[09:30:00, 09:30:30, 09:31:00, 00s, 00s, 00s] as right_time, ";
  expectTable("aj(tr, q2, `sym`time)", matched + "[true, true, false, 00b, 00b, 00b] as flag, [7, 9, 8, 00i, 00i, 00i] as n)");
  run("q3 = table(`a`a`b as sym, 09:30:00 09:31:00 09:30:30 as time, [true, false, true] as flag, 7 8 9 as n, "
      "`x`y`z as tag)");
  expectTable("aj(tr, q3, `sym`time)",
              matched + "[true, true, false, 00b, 00b, 00b] as flag, [7, 9, 8, 00i, 00i, 00i] as n, `x`z`y``` as tag)");
  expectErrors({{"aj(tr, table(`a as sym, [2024.01.01] as time), `sym`time)", "one temporal type"}});
  // Both tables in time order (nulls leading) with 64-bit times, as tick data comes: a
  // tie takes the last right row of the time, keys on one side only match nothing;
  // right columns gathered as found and texts from every row's match.
  run("q4 = table(`a`b`a`b`a`d as sym, [00T, 2024.01.02T09:30:00.000, 2024.01.02T09:30:00.000, "
      "2024.01.02T09:30:00.000, 2024.01.02T09:31:00.000, 2024.01.02T09:31:00.000] as time, "
      "1.0 2.0 3.0 4.0 5.0 6.0 as bid, `p`q`r`s`t`u as tag)");
  run("tr4 = table(`a`a`b`c`a`b as sym, [00T, 2024.01.02T09:29:00.000, 2024.01.02T09:30:00.000, "
      "2024.01.02T09:30:10.000, 2024.01.02T09:30:59.000, 2024.01.02T10:00:00.000] as time)");
  const std::string tr4 = "table(`a`a`b`c`a`b as sym, [00T, 2024.01.02T09:29:00.000, 2024.01.02T09:30:00.000, "
                          "2024.01.02T09:30:10.000, 2024.01.02T09:30:59.000, 2024.01.02T10:00:00.000] as time, "
                          "[00T, 00T, 2024.01.02T09:30:00.000, 00T, 2024.01.02T09:30:00.000, 2024.01.02T09:30:00.000] "
                          "as right_time, [00F, 00F, 4.0, 00F, 3.0, 4.0] as bid";
  expectTable("aj(tr4, select sym, time, bid from q4, `sym`time)", tr4 + ")");
  expectTable("aj(tr4, q4, `sym`time)", tr4 + ", ```s``r`s as tag)");
  // Left times at or after every right time, the right rows a whole number of the
  // walk's chunks (a chunk or two of one or two keys): the last right row of each key.
  for (int n : {1024, 2048}) {
    const std::string rows = std::to_string(n);
    run("q5 = table(take(`A`B, " + rows + ") as sym, 1.." + rows + " as time, double(1.." + rows + ") as bid)");
    run("t5 = table(`A`B`A as sym, (" + rows + " + 0 1 2) as time)");
    expectTable("select bid from aj(t5, q5, `sym`time)",
                "table(double(" + std::to_string(n - 1) + " " + rows + " " + std::to_string(n - 1) + ") as bid)");
  }
  // The result's left columns are copies: changing them leaves the left table as it was.
  run("u = aj(tr, q, `sym`time); update u set time = 00:00:00, sym = `z");
  expectTable("tr", "table(`a`b`a`a`c`a as sym, [09:30:40, 09:30:40, 09:31:00, 09:29:00, 09:40:00, 00s] as time)");
}

TEST_F(JoinFunctions, UnionAllStacksRows) {
  expectTables({
      {"unionAll(table(1 2 as a, `x`y as b), table(3 as a, `z as b))", "table(1 2 3 as a, `x`y`z as b)"},
      // integer columns widen; INT and DOUBLE meet in DOUBLE
      {"unionAll(table(1 2 as a), table(2.5 as a))", "table([1.0, 2.0, 2.5] as a)"},
      {"unionAll([table(1 as a), table(2 as a), table(3 as a)])", "table(1 2 3 as a)"},
      // by name: a column a table lacks is null
      {"unionAll(table(1 as a, 2 as b), table(3 as b, `s as c), true)",
       "table([1, 00i] as a, 2 3 as b, [`, `s] as c)"},
  });
  expectErrors({
      {"unionAll(table(1 as a), table(1 as a, 2 as b))", "different numbers of columns"},
      {"unionAll(table(1 as a), table(`x as a))", "incompatible types"},
  });
}

// Joins that keep every left row once take the left table's columns as they are. A
// change in place through either table then changes that table alone, exactly as it
// changes a table that shares nothing.
TEST_F(JoinFunctions, JoinsKeepingTheLeftRowsShareItsColumnsUntilOneSideChanges) {
  const std::string make =
      "A = table(1 2 3 4 as id, [1.5, NULL, 3.5, 4.5] as w, `a`b`c`d as s); B = table(4 3 2 1 as id, 40 30 20 10 as y)";
  const std::vector<std::string> joins = {
      "lj(A, B, `id)", "lsj(A, B, `id)", "aj(A, B, `id)", "ej(A, B, `id)",
      "select * from A left join B on A.id = B.id", "select * from A inner join B on A.id = B.id"};
  // X is the table changed.
  const std::vector<std::string> changes = {
      "update X set w = 0.0 where id > 2", "X.w[1] = 9.5", "X[`w] = 7.5", "X.w = [1.5, 2.5, 3.5, 4.5]",
      "nullFill!(X.w, 0.0)", "fill!(X.w, 0, 8.5)", "append!(X, select top 1 * from X)", "delete from X where id = 2",
      "sortBy!(X, `id, false)", "clear!(X)"};
  auto on = [](std::string script, const std::string& table) {
    for (size_t at; (at = script.find('X')) != std::string::npos;) script.replace(at, 1, table);
    return script;
  };
  for (const std::string& join : joins) {
    for (const std::string& change : changes) {
      for (const std::string changed : {"A", "J"}) {
        SCOPED_TRACE(join + " / " + on(change, changed));
        run(make);
        run("J = " + join);
        auto a = run("A").as<Table>(), j = run("J").as<Table>();
        for (const char* name : {"w", "s"})
          EXPECT_EQ(a->getColumn(std::string(name)).get(), j->getColumn(std::string(name)).get()) << name << " is not shared";
        const std::string other = changed == "A" ? "J" : "A";
        // P and O: copies sharing nothing, to change as X is changed, and as the other was.
        run("P = select * from " + changed + "; O = select * from " + other);
        run(on(change, "P"));
        try {
          run(on(change, changed));
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
          continue;
        }
        EXPECT_EQ(difference(run(changed), run("P")), "") << changed << " did not change as a table of its own";
        EXPECT_EQ(difference(run(other), run("O")), "") << "the change showed through " << other;
      }
    }
  }
  // A shared column reached other than as a table's column is changed in a copy.
  run(make);
  run("J = lj(A, B, `id); nullFill!(col(J, `w), 0.0)");
  expectTables({{"select w from A", "table([1.5, NULL, 3.5, 4.5] as w)"},
                {"select w from J", "table([1.5, NULL, 3.5, 4.5] as w)"}});
}

}  // namespace vlm::sql::join_functions_test
