// The in-place builtins and their copying forms.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::mutation_functions_test {

using script::test_support::ScriptTest;
class Mutations : public ScriptTest {};

TEST_F(Mutations, RemovingAndAdding) {
  // What the second argument of erase! means depends on the container: keys for a dictionary,
  // elements for a set, positions or a BOOL filter for a vector. So erasing 1 3 from 10 20 30 40
  // removes 20 and 40. Removing more from the tail than there is empties the vector and is no
  // error.
  expectValues({
      {"d = dict(`a`b`c, 1 2 3); erase!(d, `a`c); d.keys()", "SYMBOL[] [b]"},
      {"s = set(1 2 3); erase!(s, 2); size(s)", "INT 2"},
      {"v = 10 20 30 40; erase!(v, 1 3); v", "INT[] [10,30]"},
      {"v = 10 20 30; erase!(v, v > 15); v", "INT[] [10]"},
      {"v = 1 2; clear!(v); size(v)", "INT 0"},
      {"d = dict(`a, 1); clear!(d); size(d)", "INT 0"},
      {"v = 1 2 3; p = pop!(v); p", "INT 3"},
      {"v", "INT[] [1,2]"},
      {"v = 1 2; push!(v, 3 4); v", "INT[] [1,2,3,4]"},
      {"v = 1..5; removeHead!(v, 2); v", "INT[] [3,4,5]"},
      {"v = 1..5; removeTail!(v, 2); v", "INT[] [1,2,3]"},
      {"v = 1..3; removeTail!(v, 10); size(v)", "INT 0"},
  });
  define("t", Util::createTable({"a", "b"}, {run("1 2 3 4"), run("`w`x`y`z")}));
  // Each row works on what the one before left: a goes from 1 2 3 4 to 2 3 4, then 2 3, then 3,
  // then nothing. Reading b after a removal shows that whole rows go, not the cells of one column.
  expectValues({
      {"removeHead!(t, 1); t.a", "INT[] [2,3,4]"},
      {"removeTail!(t, 1); t.b", "SYMBOL[] [x,y]"},
      {"erase!(t, t.a == 2); t.a", "INT[] [3]"},
      {"clear!(t); rows(t)", "INT 0"},
  });
  expectErrors({{"v = array(4, 0); pop!(v)", "pop! can't take an element from an empty vector."},
                {"v = 1 2; removeHead!(v, -1)", "removeHead!: n must not be negative."},
                {"erase!(1, 1)", "erase! expects a dictionary, set, vector or table."},
                {"v = 1 2; erase!(v, 5)", "erase!: the positions must be integers within the vector"}});
}

// A builtin that grows or shrinks a vector refuses a table's column, however it is
// reached, which would leave the table with columns of different lengths; a copy of it
// changes alone.
TEST_F(Mutations, ATablesColumnKeepsItsLength) {
  define("t", Util::createTable({"a", "b"}, {run("1 2 3"), run("4 5 6")}));
  // Each expected message starts with the name of the builtin that was called, so this common part
  // is appended to it.
  const std::string refused = ": the column [a] of a table can't change its length; change the rows of the table instead.";
  // The scripts reach a column by member, by position, by name, through a tuple and through a
  // mutable parameter. The last one uses a column of tuples, since appendTuple! wants a tuple as
  // its target.
  for (const auto& [script, function] : std::vector<std::pair<const char*, std::string>>{
           {"t.a.append!(4)", "append!"},
           {"push!(t.col(0), 4)", "push!"},
           {"join!(values(t)[0], 4 5)", "join!"},
           {"t[`a].clear!()", "clear!"},
           {"v = [t.a, 1]; erase!(v[0], 0)", "erase!"},
           {"each(def(mutable c) { pop!(c) }, [t.a])", "pop!"},
           {"removeHead!(objByName(`t).a, 1)", "removeHead!"},
           {"def shrink(mutable c) { removeTail!(c, 1) }; shrink(t.col(0))", "removeTail!"},
           {"u = table(1 2 as k, [(1, 2), (3, 4)] as a); appendTuple!(u.col(1), [(5, 6)])", "appendTuple!"}}) {
    SCOPED_TRACE(script);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // text after the expected message is ignored.
    EXPECT_EQ(errorOf(script).rfind(function + refused, 0), 0u) << errorOf(script);
  }
  // Assigning t.a to v makes a copy that may grow freely. Changing elements in the column itself
  // is allowed because the length stays: 1 2 3 becomes 9 8 3, and the table still counts three
  // rows.
  expectValues({{"v = t.a; v.append!(4); v", "INT[] [1,2,3,4]"},
                {"t.a[0] = 9; fill!(t.col(0), 1, 8); exec a from t", "INT[] [9,8,3]"},
                {"exec count(*) from t", "INT 3"}});
}

// A keyed table's key column refuses every change in place, its values' as well, however
// it is reached: the key index reads them.
TEST_F(Mutations, AKeyedTablesKeyColumnRefusesChangesOfItsValues) {
  run("t = keyedTable(`k, 1 2 3 as k, 4 5 6 as x)");
  // None of these calls changes the length, so the refusal must come from the key rule. In the
  // isort! script the key column is the output, where the sorted positions would be written.
  for (const char* script : {"fill!(t.col(0), 0, 9)", "sort!(values(t)[0], false)", "v = [t.k]; replace!(v[0], 1, 9)",
                             "def setFirst(mutable c) { c[0] = 9 }; setFirst(t.col(0))", "isort!(3 1 2, true, t.col(0))",
                             "each(def(mutable c) { shuffle!(c) }, [t.k])"}) {
    SCOPED_TRACE(script);
    EXPECT_EQ(errorOf(script).rfind("The key column 'k' of a keyed table can't be updated.", 0), 0u) << errorOf(script);
  }
  // The column x is not a key and may be filled in place. Appending a row with the known key 1
  // updates that row instead of adding one, which shows that lookups by key still work after the
  // refused changes.
  expectValues({{"fill!(t.col(1), 0, 9); exec x from t where k = 1", "INT[] [9]"},
                {"t.append!(table(1 as k, 7 as x)); exec k from t", "INT[] [1,2,3]"}});
}

TEST_F(Mutations, ReplacingValues) {
  // The value searched for may itself be null, so replace can fill nulls. Only the form with the
  // exclamation mark changes v.
  expectValues({
      {"replace(1 2 1 3, 1, 9)", "INT[] [9,2,9,3]"},
      {"replace(1 00i 3, 00i, 0)", "INT[] [1,0,3]"},
      {"replace(`a`b`a, `a, `z)", "SYMBOL[] [z,b,z]"},
      {"v = 1 2 1; replace!(v, 1, 7); v", "INT[] [7,2,7]"},
  });
}

TEST_F(Mutations, TuplesAndDictionariesByFunction) {
  // Positions 0 and 2 each get 10 added, and a function of one argument is called without the
  // extra value. For dictUpdate!, key a becomes 1 + 10 and the absent c simply takes 20, making
  // 31; given an initial function, an absent key takes its result instead, 5 * 100. By default
  // appendTuple! adds the members of the second tuple one by one, while true adds that tuple as a
  // single element.
  expectValues({
      {"t = [1 2, 3 4, 5]; memberModify!(t, add, 0 2, 10); t", "ANY[] ([11,12],[3,4],15)"},
      {"t = [1 2, 2]; memberModify!(t, x -> x * 3, 1); t", "ANY[] ([1,2],6)"},
      {"d = dict(`a`b, 1 2); dictUpdate!(d, add, `a`c, 10 20); d[`a] + d[`c]", "INT 31"},
      {"d = dict(`a`b, 1 2); dictUpdate!(d, add, `c, 5, x -> x * 100); d[`c]", "INT 500"},
      {"t = [1 2, `a]; appendTuple!(t, [3, `b]); t", "ANY[] ([1,2],a,3,b)"},
      {"t = [1 2, `a]; appendTuple!(t, [3, `b], true); t[2]", "ANY[] (3,b)"},
  });
  expectErrors({{"t = [1, `a]; memberModify!(t, add, 5, 1)", "memberModify!: position 5 is outside the tuple."},
                {"t = 1 2; memberModify!(t, add, 0, 1)", "memberModify! expects a tuple"},
                {"t = [1, `a]; appendTuple!(t, 2)", "appendTuple!: tupB must be a tuple."}});
}

// Keys are updated in order, a key given twice seeing the value the first gave it; a
// function failing at a later key leaves the dictionary as it was, keys added taken away.
TEST_F(Mutations, DictionaryUpdatesAreWholeOrNothing) {
  // Key a goes 1 + 1 = 2, then 2 + 2 = 4, and b is added as 3, so 4 * 10 + 3 is 43.
  expectValues({{"d = dict(`a, 1); dictUpdate!(d, add, `a`a`b, 1 2 3); d[`a] * 10 + d[`b]", "INT 43"}});
  // By the time the symbol x fails to add to a, b has been raised to 12, c added and updated, and
  // a raised once, so the rollback has both old values to restore and a new key to remove.
  expectErrors({{"d = dict(`a`b, 1 2); dictUpdate!(d, add, `b`c`a`c`a, [10, 1, 1, 1, `x])", "Incompatible operand types"}});
  // d outlives the failed statement in the session, so its restored state can be read here.
  expectValues({{"d.keys()", "SYMBOL[] [a,b]"}, {"d.values()", "INT[] [1,2]"}});
}

TEST_F(Mutations, OrderingInPlace) {
  // Both columns hold values out of order and a has ties, so the second sort column decides the
  // order within each a.
  define("t", Util::createTable({"a", "b"}, {run("2 1 2 1"), run("[0.5, 0.7, 0.1, 0.9]")}));
  // The index builtins return positions, not values: for 30 10 20 the smallest is at 1, then 2,
  // then 0. Asking isortTop for five of two elements returns both. Sorted by a then b, b reads
  // 0.7, 0.9 for a = 1 and 0.1, 0.5 for a = 2; with a descending those two blocks swap while b
  // still ascends within each.
  expectValues({
      {"ix = 0 0 0; isort!(30 10 20, true, ix); ix", "INT[] [1,2,0]"},
      {"isortTop(30 10 20 5, 2)", "INT[] [3,1]"},
      {"isortTop(30 10 20 5, 2, false)", "INT[] [0,2]"},
      {"isortTop(30 10, 5)", "INT[] [1,0]"},
      {"sortBy!(t, `a`b); t.b", "DOUBLE[] [0.7,0.9,0.1,0.5]"},
      {"sortBy!(t, `a`b, [false, true]); t.b", "DOUBLE[] [0.1,0.5,0.7,0.9]"},
  });
  // The output vector is filled, not resized, so two slots can't take the positions of three
  // elements.
  expectErrors({{"ix = 0 0; isort!(3 1 2, true, ix)", "isort!: indices must be an INT vector as long as X."},
                {"sortBy!(t, `nope)", "no column named 'nope'"}});
}

}  // namespace vlm::mutation_functions_test
