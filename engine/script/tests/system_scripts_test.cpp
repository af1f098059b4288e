// Scripts and expressions that the module and the plugins run or generate.
#include <gtest/gtest.h>

#include "engine/script/tests/interpreter_test_support.h"
#include "engine/script/tests/script_test_support.h"

namespace vlm::script::system_scripts_test {

using test_support::expressionStructure;
using test_support::structureOf;

TEST(SystemScripts, CatalogScripts) {
  EXPECT_EQ(structureOf("getCurrentCatalog()"), "(call getCurrentCatalog)");
  EXPECT_EQ(structureOf("def (catalog) {return exec schema from getSchemaByCatalog(catalog)}"),
            "(def _ (catalog) (block (return (exec (cols schema) (from (call getSchemaByCatalog catalog))))))");
  // The left side of the comparison is the column, the right side the parameter; the
  // tree keeps both sides as written so that evaluation can tell them apart.
  EXPECT_EQ(structureOf("def (catalog, schema) {return exec dbUrl from getSchemaByCatalog(catalog) where schema=schema}"),
            "(def _ (catalog schema) (block (return (exec (cols dbUrl) (from (call getSchemaByCatalog catalog)) "
            "(where (== schema schema))))))");
  EXPECT_EQ(structureOf("objByName(`trades)"), "(call objByName SYMBOL(`trades))");
}

TEST(SystemScripts, GeneratedFilterAndColumnExpressions) {
  test_support::expectStructures({
      {"sourceType = 0 or sourceType = 1", "(or (== sourceType INT(0)) (== sourceType INT(1)))"},
      {"sourceType = 2", "(== sourceType INT(2))"},
      {"assetType = 1", "(== assetType INT(1))"},
      {"tradeTime ge 2024.01.02", "(ge tradeTime DATE(2024.01.02))"},
      {"timestamp ge 2023.12.29", "(ge timestamp DATE(2023.12.29))"},
      {"symbol", "symbol"},
      {"rowNo", "rowNo"},
      {"timestamp", "timestamp"},
      {"mavg(close, 5)", "(call mavg close INT(5))"},
  }, expressionStructure);
}

TEST(SystemScripts, TheLanguageSketchParsesAsOneScript) {
  const char* sketch = R"(
// comments run to the end of the line; /* ... */ spans lines; statements end at a newline or ";"
x = 1 2 3                      // a vector by juxtaposed literals; [1, 2, 3] is the same
r = 1..10                      // an inclusive INT range; 1:5 is a PAIR
s = `AAPL`MSFT                 // a SYMBOL vector; `AAPL alone is a SYMBOL scalar
n = NULL                       // untyped null; typed nulls such as 00i, 00l, 00f, 00F
dt = 2024.01.02; ts = 2024.01.02T09:30:00.000; tm = 09:30:00; du = 5m
d = dict(`a`b, 1 2)            // d[`a] is 1
t = table(`a`b as sym, 1 2 as qty)          // t.qty and t[`qty] are the column
def addTo(a, b = 10) { return a + b }       // a function returns only through return
f = def (x) { return x * 2 }                // an anonymous function is a value
g = x -> x * 2                              // lambda shorthand
h = addTo{1}                                // partial application; addTo{, 2} fixes the second
def bump(mutable v) { v[0] = 9 }            // only mutable parameters may be changed in place
if (x[0] > 1) { y = 1 } else { y = 2 }
for (i in 1..10) { s2 = i }
do { x0 = 1 } while (cond)
try { throw "bad" } catch (ex) { print(ex) }
class Pt { x :: INT; y :: INT; def Pt(a, b) { x = a; y = b } def norm1() { return abs(x) + abs(y) } }
p = Pt(3, -4); p.x; p.norm1()
share t as sharedName; undef(`x)
e = <a + b>                                 // MetaCode; eval(e) evaluates it
select sum(qty) as q from t where qty > 1 group by sym order by sym desc limit 10
exec qty from t where sym = `a              // one column as a vector
update t set qty = qty * 2 where sym = `a
delete from t where qty < 0
insert into t values (`c, 3)
)";
  auto program = Parser::parseScript(sketch);
  ASSERT_EQ(program->statements.size(), 31u);
  EXPECT_EQ(program->statements[19]->dump(),
            "(class Pt (attr x INT) (attr y INT) (def Pt (a b) (block (= x a) (= y b))) "
            "(def norm1 () (block (return (+ (call abs x) (call abs y))))))");
  EXPECT_EQ(program->statements.back()->dump(), "(insert t (row SYMBOL(`c) INT(3)))");
  // The whole script prints back to an equal tree.
  EXPECT_TRUE(Parser::parseScript(program->getScript())->equals(*program));
}

// The scripts of subsystems that this engine does not provide (stream engines) run up
// to the first call of such a function and fail with the error of an unknown function,
// naming it; catalogs and databases exist and report a missing one.
class SystemScriptRuns : public test_support::ScriptTest {};

TEST_F(SystemScriptRuns, CallsOfFunctionsTheEngineLacksFailAsUnknownFunctions) {
  run("catalogSchemas = def (catalog) {return exec schema from getSchemaByCatalog(catalog)}");
  expectErrors({
      {"catalogSchemas(`trading)", "Catalog 'trading' does not exist. (line 1, column 57)"},
      {"db = database(\"dfs://trades\")", "Database 'dfs://trades' does not exist. (line 1, column 6)"},
  });
}

}  // namespace vlm::script::system_scripts_test
