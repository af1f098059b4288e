/*
 * Checks the trees and error messages that the parser gives for queries and table changes: select
 * and exec with their clauses, joins, update, delete and insert. The sources run through
 * structureOf, which parses them as script, so a query can also be the value of an assignment or a
 * return. In the trees a clause is a list headed by a short word, and a clause missing from the
 * source has no entry. Failing sources go through syntaxErrorOf, which yields the message to
 * compare.
 */
#include <gtest/gtest.h>

#include "engine/script/tests/script_test_support.h"

namespace vlm::script::parser_sql_test {

using test_support::structureOf;
using test_support::syntaxErrorOf;

TEST(ParserSql, SelectClauses) {
  // A comma in where keeps the conditions as separate entries, while "and" joins them into one
  // tree. limit keeps its one or two numbers in the order written, and a negative one stays a
  // negative literal. Clause words are read by their place: top is a clause when a count follows,
  // as in top 10, but a column in "select top from t". Grouping items may have an alias, as with
  // bar(tm, 5m) as m.
  test_support::expectStructures({
      {"select sum(qty) as q from t where qty > 1 group by sym order by sym desc limit 10",
       "(select (cols (as (call sum qty) q)) (from t) (where (> qty INT(1))) (group sym) (order (desc sym)) "
       "(limit INT(10)))"},
      {"select top 10 a, b as c from t where x > 1, y = 2 group by s, bar(tm, 5m) as m having sum(a) > 0 "
       "order by a asc, b desc limit 5, 10",
       "(select (top INT(10)) (cols a (as b c)) (from t) (where (> x INT(1)) (== y INT(2))) "
       "(group s (as (call bar tm DURATION(5m)) m)) (having (> (call sum a) INT(0))) (order (asc a) (desc b)) "
       "(limit INT(5) INT(10)))"},
      {"exec qty from t where sym = `a", "(exec (cols qty) (from t) (where (== sym SYMBOL(`a))))"},
      {"select * from t", "(select (cols *) (from t))"},
      {"select count(*) from t", "(select (cols (call count *)) (from t))"},
      {"select top from t", "(select (cols top) (from t))"},
      {"select mavg(p, 3) from t context by sym", "(select (cols (call mavg p INT(3))) (from t) (context sym))"},
      {"exec last(p) from t pivot by tm, sym", "(exec (cols (call last p)) (from t) (pivot tm sym))"},
      {"select * from t where sym in `a`b and p between 1:2",
       "(select (cols *) (from t) (where (and (in sym (vec SYMBOL(`a) SYMBOL(`b))) (between p (: INT(1) INT(2))))))"},
      {"select * from t where id in (1, 2, 3)",
       "(select (cols *) (from t) (where (in id (array INT(1) INT(2) INT(3)))))"},
      {"select * from t limit -5", "(select (cols *) (from t) (limit INT(-5)))"},
      // Clause words are names elsewhere.
      {"select limit from t where limit > 1", "(select (cols limit) (from t) (where (> limit INT(1))))"},
  }, structureOf);
}

TEST(ParserSql, QueriesSpanLines) {
  // A line break does not end a query when the next line begins with a clause word or carries on
  // the condition. The word alone does not decide, though: "limit = 10" after a query is an
  // assignment to a variable named limit, not a clause. An order item without a direction is
  // stored as asc.
  test_support::expectStructures({
      {"select a,\n  b\nfrom t\nwhere a > 1\n  and b < 2\norder by a",
       "(select (cols a b) (from t) (where (and (> a INT(1)) (< b INT(2)))) (order (asc a)))"},
      // The next statement starts where no clause continues the query.
      {"t2 = select * from t\nx = 1", "(program (= t2 (select (cols *) (from t))) (= x INT(1)))"},
      {"t2 = select * from t\nlimit = 10", "(program (= t2 (select (cols *) (from t))) (= limit INT(10)))"},
      {"def f() {\n  return select a from t\n    where b = 1\n}",
       "(def f () (block (return (select (cols a) (from t) (where (== b INT(1)))))))"},
  }, structureOf);
}

TEST(ParserSql, Joins) {
  // Joins written as functions stay plain calls inside from. Those written with join words nest
  // from the left, so the result of t1 inner join t2 becomes the left side of the next join. A
  // bare join means inner, outer adds nothing to the tree, and a cross join takes no condition. In
  // an on condition a single = compares. left followed by a parenthesis is an ordinary function,
  // as the last row shows.
  test_support::expectStructures({
      {"select * from lj(t1, t2, `id)", "(select (cols *) (from (call lj t1 t2 SYMBOL(`id))))"},
      {"select * from aj(t1, t2, `sym`time) where p > 0",
       "(select (cols *) (from (call aj t1 t2 (vec SYMBOL(`sym) SYMBOL(`time)))) (where (> p INT(0))))"},
      {"select * from t1 inner join t2 on t1.id = t2.id left join t3 on t1.k = t3.k",
       "(select (cols *) (from (left join (inner join t1 t2 (== (. t1 id) (. t2 id))) t3 (== (. t1 k) (. t3 k)))))"},
      {"select * from t1 as a join t2 as b on a.id = b.id",
       "(select (cols *) (from (inner join (as t1 a) (as t2 b) (== (. a id) (. b id)))))"},
      {"select * from t1 left outer join t2 on id = id2 full outer join t3 on k = k3 cross join t4",
       "(select (cols *) (from (cross join (full join (left join t1 t2 (== id id2)) t3 (== k k3)) t4)))"},
      {"select left(s, 2) from t", "(select (cols (call left s INT(2))) (from t))"},
  }, structureOf);
}

TEST(ParserSql, UpdateDeleteInsert) {
  // In set the first = of an item splits the column from its value and a further one compares, so
  // "b = a = 2" gives b the result of a == 2. An insert has one row entry for each parenthesised
  // group, and a columns entry only when the source names the columns. A value may itself be a
  // vector, as in the last row, which is still a single row entry.
  test_support::expectStructures({
      {"update t set qty = qty * 2 where sym = `a",
       "(update t (set (qty (* qty INT(2)))) (where (== sym SYMBOL(`a))))"},
      {"update t set a = 1, b = a = 2", "(update t (set (a INT(1)) (b (== a INT(2)))))"},
      {"delete from t where qty < 0", "(delete t (where (< qty INT(0))))"},
      {"delete from t", "(delete t)"},
      {"insert into t values (`c, 3)", "(insert t (row SYMBOL(`c) INT(3)))"},
      {"insert into t (sym, qty) values (`c, 3), (`d, 4)",
       "(insert t (columns sym qty) (row SYMBOL(`c) INT(3)) (row SYMBOL(`d) INT(4)))"},
      {"insert into t values (`a`b, 1 2)", "(insert t (row (vec SYMBOL(`a) SYMBOL(`b)) (vec INT(1) INT(2))))"},
  }, structureOf);
}

TEST(ParserSql, ErrorsNameTheClause) {
  // The position is that of the word that does not fit: in the first row "where" starts at column
  // 28. When the text ends too early it is one past the last character, so "update t set a", 14
  // characters long, reports column 15. A row whose length differs from the column list is
  // reported at the start of the statement. Clauses have a fixed order and may not repeat, and
  // having depends on group by.
  test_support::expectErrors({
      {"select a from t order by a where b", "line 1, column 28: 'where' must come before 'order by'"},
      {"select a from t where a where b", "line 1, column 25: the 'where' clause appears twice"},
      {"select a where b", "line 1, column 10: expected 'from' after the selected columns but found 'where'"},
      {"select from t", "line 1, column 8: missing columns after 'select'"},
      {"select sum(x) from t having sum(x) > 1", "line 1, column 22: 'having' needs 'group by'"},
      {"select * from t1 inner join t2 where a", "line 1, column 32: expected 'on' and a join condition"},
      {"insert into t (a, b) values (1)", "line 1, column 1: a row has 1 values for 2 columns"},
      {"update t set a", "line 1, column 15: expected '=' after the column name but found end of script"},
      {"delete t", "line 1, column 8: expected 'from' after 'delete'"},
      {"insert t values (1)", "line 1, column 8: expected 'into' after 'insert'"},
  }, syntaxErrorOf);
}

}  // namespace vlm::script::parser_sql_test
