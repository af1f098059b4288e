// Assignments, control flow, errors, sharing and undefining.
#include "engine/runtime/shared_objects.h"
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::script {
namespace {

using test_support::ScriptTest;
// Runs statements through a session and checks the value they leave, the message they fail with,
// or the variables that remain afterwards. Cases of one test run in order on one session, so most
// of them set their variables afresh before using them. The sharing test also reaches outside the
// session, through a registry that a second session can read. The last tests check the position
// given in error messages and how long variables passed in from C++ live.
class EvalStatements : public ScriptTest {};

TEST_F(EvalStatements, AssignmentForms) {
  // The swap case needs both right-hand values read before either name is written; writing a first
  // would give [2,2]. Dividing 6 by 4 gives 1 because INT division drops the fraction. The space
  // after VOID comes from describe(), which adds it even when the value prints as nothing.
  expectValues({
      {"a = 1; a", "INT 1"},
      {"a, b = 1, 2; [a, b]", "INT[] [1,2]"},
      {"a, b = 1, 2; a, b = b, a; [a, b]", "INT[] [2,1]"},
      {"a, b = 5 6; b", "INT 6"},
      {"x = 1; x += 2; x *= 3; x", "INT 9"},
      {"x = 10; x -= 4; x /= 4; x", "INT 1"},
      {"x = 1 2 3; x[1] = 9; x", "INT[] [1,9,3]"},
      {"x = 1 2 3; x[0] += 5; x", "INT[] [6,2,3]"},
      {"v = 1 2; v <- 3; v", "INT[] [1,2,3]"},
      {"d = {`a: 1}; d[`b] = 2; d[`b]", "INT 2"},
      // The value of a script is that of its last statement; an assignment has none.
      {"x = 1", "VOID "},
      {"", "VOID "},
  });
}

TEST_F(EvalStatements, AssignmentCopiesSoThatChangesInPlaceStayLocal) {
  expectValues({
      {"a = 1 2 3; b = a; b[0] = 9; a", "INT[] [1,2,3]"},
      {"def f() { v = 1 2 3; v[0] = 5; return v }\nf(); f()", "INT[] [5,2,3]"},
      {"def id(x) { return x }\na = 1 2; b = id(a); b[0] = 7; a", "INT[] [1,2]"},
  });
}

// x[index] = v writes the positions that reading x[index] gives: a range a:b is the
// slice (not the two positions a and b), with open or negative ends.
TEST_F(EvalStatements, AssignmentByRangeListOrMaskWritesWhatReadingSelects) {
  // The end of a range is excluded, so 1:3 selects positions 1 and 2, and -2: selects the last
  // two. A scalar on the right fills every selected position. In m[0:2, 1] the rows come first and
  // the column second, so column 4 5 6 becomes 0 0 6.
  expectValues({
      {"v = 1 2 3 4 5; v[1:3] = 8 9; v", "INT[] [1,8,9,4,5]"},
      {"v = 1 2 3 4 5; v[1:3] += 10; v", "INT[] [1,12,13,4,5]"},
      {"v = 1 2 3 4 5; v[2:] = 0; v", "INT[] [1,2,0,0,0]"},
      {"v = 1 2 3 4 5; v[:2] = 0; v", "INT[] [0,0,3,4,5]"},
      {"v = 1 2 3 4 5; v[-2:] = 7; v", "INT[] [1,2,3,7,7]"},
      {"v = 1 2 3 4 5; r = 1:3; v[r] = 0; v", "INT[] [1,0,0,4,5]"},
      {"v = 1 2 3 4 5; v[0 4] = 6 7; v", "INT[] [6,2,3,4,7]"},
      {"v = 1 2 3; v[v > 1] = 0; v", "INT[] [1,0,0]"},
      {"m = matrix(1 2 3, 4 5 6); m[0:2, 1] = 0; m[1]", "INT[] [0,0,6]"},
      {"m = matrix(1 2 3, 4 5 6); m[1, 1] += 100; m[1]", "INT[] [4,105,6]"},
      {"t = table(1 2 as a); t[`a] = 5 6; t[`a] += 1; t.a", "INT[] [6,7]"},
  });
  // Columns count from 1 and point at the start of the assignment target, not of the script: in
  // the first case v[1:3] begins at column 16. The expected text need only be part of the message,
  // so the SYMBOL case checks just the position.
  expectErrors({
      {"v = 1 2 3 4 5; v[1:3] = 1 2 3", "The value assigned has 3 elements, but 2 positions are selected (line 1, column 16)"},
      {"v = 1 2 3; v[5] = 1", "The index 5 is out of range for a vector of 3 elements (line 1, column 12)"},
      {"v = 1 2 3; v[0] = `a", "(line 1, column 12)"},
      {"t = table(1 2 as a); t[`zz] = 1", "The table has no column [zz]"},
  });
}

TEST_F(EvalStatements, TableColumnsCanBeAssigned) {
  defineTable();
  // The order matters, since the cases change the same t: b becomes 30 40 in the second case, and
  // the loop in the last one adds these to 70.
  expectValues({
      // A column taken into a variable is a copy.
      {"c = t.a; c[0] = 99; t.a", "INT[] [1,2]"},
      {"t.b = t.b * 10; t.b", "INT[] [30,40]"},
      {"t.a[1] = 5; t.a", "INT[] [1,5]"},
      {"s = 0; for (row in t) s += row[`b]; s", "INT 70"},
  });
}

TEST_F(EvalStatements, ControlFlow) {
  // In the continue and break case the odd numbers 1, 3, 5 and 7 add up to 16; 8 is skipped before
  // the break test sees it, and 9 ends the loop. A do loop runs its body before testing, so i goes
  // from 10 to 11.
  expectValues({
      {"x = 5; if (x > 3) y = 1 else y = 2; y", "INT 1"},
      {"x = 0; if (x > 3) { y = 1 } else if (x == 0) { y = 3 } else { y = 2 }; y", "INT 3"},
      {"s = 0; for (i in 1..10) s += i; s", "INT 55"},
      {"s = 0; for (i in 10 20 30) { s += i }; s", "INT 60"},
      {"s = 0; for (i in 1..10) { if (i % 2 == 0) continue; if (i > 7) break; s += i }; s", "INT 16"},
      {"i = 0; while (i < 5) i += 1; i", "INT 5"},
      {"i = 10; do { i += 1 } while (i < 5); i", "INT 11"},
      {"n = 0; for (k in {`a: 1, `b: 2}) n += 1; n", "INT 2"},
      {"i = 0; while (true) { i += 1; if (i == 3) break }; i", "INT 3"},
  });
}

TEST_F(EvalStatements, ConditionsMustBeScalarsAndNullIsFalse) {
  expectValues({{"y = 0; if (00b) y = 1; y", "INT 0"}});
  expectErrors({{"if (1 2) x = 1", "A condition must be a scalar"},
                {"if (`a) x = 1", "A condition must be a boolean or a number"},
                {"break", "break outside a loop"}});
}

TEST_F(EvalStatements, TryCatchThrow) {
  // The catch variable holds the message text, and for an error raised by the engine that includes
  // the position.
  expectValues({
      {"try { throw \"bad input\" } catch (ex) { msg = ex }; msg", "STRING bad input"},
      {"try { y = nosuch + 1 } catch (ex) { msg = ex }; msg", "STRING Variable [nosuch] is not defined (line 1, column 11)"},
      {"r = 0; try { r = 1 } catch (ex) { r = 2 }; r", "INT 1"},
      {"def f() { try { throw 1 } catch { return 7 } }\nf()", "INT 7"},
  });
  expectErrors({{"throw \"stop here\"", "stop here"}});
}

TEST_F(EvalStatements, ShareAndUndef) {
  run("v = 1 2 3; share v as evalStatementsShared");
  EXPECT_TRUE(SharedObjectRegistry::instance().contains("evalStatementsShared"));
  // A second session has no variable of this name, so finding three elements there shows that the
  // lookup reaches the shared object.
  SessionPtr other = VelmoraLib::createSession();
  EXPECT_EQ(VelmoraLib::execute(other, "evalStatementsShared")->size(), 3);
  // The registry outlives this test's session, so the name must be removed or later tests in the
  // process would still see it.
  SharedObjectRegistry::instance().remove("evalStatementsShared");

  run("a = 1; b = 2; undef a, b");
  EXPECT_FALSE(session_->hasVariable("a"));
  EXPECT_FALSE(session_->hasVariable("b"));
  expectErrors({{"undef zz", "Variable [zz] is not defined"}});
}

TEST_F(EvalStatements, ErrorsNameThePlace) {
  try {
    run("x = 1\ny = (x +\n");
    FAIL() << "no syntax error";
  } catch (const SyntaxException& e) {
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    EXPECT_EQ(std::string(e.what()).rfind("Syntax error at line ", 0), 0u) << e.what();
  }
  run("def g(v) {\n  w = v * 2\n  return w + missing\n}");
  // The line and column refer to the text that defined g, not to the one-line call that ran it.
  EXPECT_EQ(errorOf("g(1)"), "Variable [missing] is not defined (line 3, column 14)");
  // A failed statement leaves what ran before it in place.
  EXPECT_FALSE(errorOf("a1 = 5; a2 = nothing; a3 = 6").empty());
  EXPECT_TRUE(session_->hasVariable("a1"));
  EXPECT_FALSE(session_->hasVariable("a3"));
}

TEST_F(EvalStatements, BindingsAreVisibleToOneRunOnly) {
  std::unordered_map<std::string, ConstantPtr> bindings{{"p", Util::createInt(4)}};
  EXPECT_EQ(VelmoraLib::execute(session_, "p * 2", bindings)->getInt(), 8);
  // A function called during the run sees the binding too; assigning it changes the
  // binding, not the session.
  run("def twiceP() { return p * 2 }");
  // p becomes 10 for this run, so twiceP() gives 20 rather than the 8 that the passed-in value
  // would give.
  EXPECT_EQ(VelmoraLib::execute(session_, "p = 10; twiceP()", bindings)->getInt(), 20);
  EXPECT_FALSE(session_->hasVariable("p"));
  // The caller's map keeps its 4; assigning p in the script does not write back to it.
  EXPECT_EQ(bindings["p"]->getInt(), 4);
  EXPECT_NE(errorOf("p").find("Variable [p] is not defined"), std::string::npos);
}

}  // namespace
}  // namespace vlm::script
