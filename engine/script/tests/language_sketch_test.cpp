// The language sketch of the engine's design runs as written.
#include "engine/runtime/shared_objects.h"
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::script {
namespace {

using test_support::ScriptTest;
// Runs two longer scripts that use many language features together, then checks the variables and
// tables they leave in the session. The first covers values, functions, control flow and a class;
// the second covers tables, queries and changes to a shared table. Both publish an object under a
// shared name and remove it at the end, so the order of run, check and removal matters.
class LanguageSketch : public ScriptTest {};

TEST_F(LanguageSketch, RunsAndGivesTheDocumentedValues) {
  run(R"(
// comments run to the end of the line; /* ... */ spans lines; statements end at a newline or ";"
x = 1 2 3                      // a vector by juxtaposed literals; [1, 2, 3] is the same
r = 1..10                      // an inclusive INT range; 1:5 is a PAIR
s = `AAPL`MSFT                 // a SYMBOL vector; `AAPL alone is a SYMBOL scalar
n = NULL                       // untyped null; typed nulls such as 00i, 00l, 00f, 00F
dt = 2024.01.02; ts = 2024.01.02T09:30:00.000; tm = 09:30:00; du = 5m
d = dict(`a`b, 1 2)            // d[`a] is 1
def addTo(a, b = 10) { return a + b }       // a function returns only through return
f = def (x) { return x * 2 }                // an anonymous function is a value
g = x -> x * 2                              // lambda shorthand
h = addTo{1}                                // partial application; addTo{, 2} fixes the second
def bump(mutable v) { v[0] = 9 }            // only mutable parameters may be changed in place
if (x[0] > 1) { y = 1 } else { y = 2 }
for (i in 1..10) { y += i }
do { y -= 1 } while (y > 50)
try { throw "bad" } catch (ex) { print(ex) }
class Pt { x :: INT; y :: INT; def Pt(a, b) { x = a; y = b } def norm1() { return abs(x) + abs(y) } }
p = Pt(3, -4); p.x; p.norm1()
share x as languageSketchShared; undef(`n)
e = <a + b>                                 // MetaCode; eval(e) evaluates it
)");
  // y starts at 2 because x[0] is 1, the loop adds 55, and the do loop counts 57 down to 50. The x
  // and y set in the constructor of Pt are its members, so the session's x and y keep their
  // values. e was built before a and b existed; they are looked up when eval runs.
  expectValues({
      {"x", "INT[] [1,2,3]"},
      {"r.size()", "INT 10"},
      {"s", "SYMBOL[] [AAPL,MSFT]"},
      {"d[`a]", "INT 1"},
      {"f(4)", "INT 8"},
      {"g(5)", "INT 10"},
      {"h(2)", "INT 3"},
      {"addTo{, 2}(5)", "INT 7"},
      {"v = 1 2; bump(v); v", "INT[] [9,2]"},
      {"y", "INT 50"},
      {"p.norm1()", "INT 7"},
      {"a = 1; b = 2; eval(e)", "INT 3"},
      {"defined(`n)", "BOOL false"},
      {"du", "DURATION 5m"},
      {"tm", "SECOND 09:30:00"},
  });
  // remove() returning true confirms that share had registered the name, and it clears the
  // registry for later tests.
  EXPECT_TRUE(SharedObjectRegistry::instance().remove("languageSketchShared"));
}

TEST_F(LanguageSketch, TablesAndQueriesRunAsWritten) {
  run(R"(
x = 1 2 3
t = table(`a`b as sym, 1 2 as qty)          // t.qty and t[`qty] are the column
share t as sharedName; undef(`x)
q = select sum(qty) as q from t where qty > 1 group by sym order by sym desc limit 10
)");
  // The where clause drops the row with qty 1 before grouping, so only b is left in q.
  expectValues({
      {"t.qty", "INT[] [1,2]"},
      {"t[`qty]", "INT[] [1,2]"},
      {"defined(`x)", "BOOL false"},
      {"q.sym", "SYMBOL[] [b]"},
      {"q.q", "LONG[] [2]"},
      {"exec qty from t where sym = `a              // one column as a vector", "INT[] [1]"},
  });
  run(R"(
update t set qty = qty * 2 where sym = `a
delete from t where qty < 0
insert into t values (`c, 3)
)");
  // The update doubles 1 to 2, the delete matches no row, and the insert adds a third. The shared
  // name sees three rows too, so it refers to the same table and not to a copy taken when it was
  // shared.
  expectValues({{"t.sym", "SYMBOL[] [a,b,c]"}, {"t.qty", "INT[] [2,2,3]"}, {"objByName(`sharedName).size()", "INT 3"}});
  EXPECT_TRUE(SharedObjectRegistry::instance().remove("sharedName"));
}

}  // namespace
}  // namespace vlm::script
