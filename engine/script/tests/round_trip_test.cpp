// Printing a tree back to script and parsing the text gives an equal tree, both for
// parsed scripts and for trees built directly (as the metaprogramming builders do).
#include <gtest/gtest.h>

#include "engine/script/script_writer.h"
#include "engine/script/tests/script_test_support.h"
#include "engine/types/data_type.h"

namespace vlm::script::round_trip_test {

// Checks two things of one script: that its printed form parses to an equal tree, and that
// printing the second tree gives the same text again. The source itself is never compared with the
// printed text, so spacing and redundant parentheses in it may differ. Failures are recorded
// without throwing, so the caller's loop goes on to the next script.
void expectRoundTrip(const std::string& source) {
  SCOPED_TRACE(source);
  ObjectPtr<ProgramNode> first;
  try {
    first = Parser::parseScript(source);
  } catch (const std::exception& e) {
    // A source that does not parse leaves first null, so the function must return before
    // first->getScript() below.
    ADD_FAILURE() << "does not parse: " << e.what();
    return;
  }
  // Declared outside the try block so that the handler below can show the text that failed to
  // parse.
  std::string printed = first->getScript();
  try {
    ObjectPtr<ProgramNode> second = Parser::parseScript(printed);
    EXPECT_TRUE(second->equals(*first)) << "printed:\n" << printed << "\nfirst:  " << first->dump()
                                        << "\nsecond: " << second->dump();
    // Catches a difference that equals() does not compare but the printer writes out.
    EXPECT_EQ(second->getScript(), printed) << "printing is not stable";
  } catch (const std::exception& e) {
    ADD_FAILURE() << "printed text does not parse: " << e.what() << "\n" << printed;
  }
}

TEST(RoundTrip, ScriptsPrintBackToEqualTrees) {
  const char* scripts[] = {
      // every literal form
      "x = 1 12l 12h 12c 1.5 1e3 1.5f \"a\\tb\\\"q\\\\\" 'x' `s ` true false NULL",
      "x = 2024.01.02 2024.01M 13:30:00.000 13:30m 13:30:00 2024.01.02T13:30:00 2024.01.02T13:30:00.000",
      "x = 13:30:00.000000000 2024.01.02T13:30:00.000000000 2024.01.02T13",
      "x = 5m 1d 100ms 3ns 00i 00l 00f 00F 00d 00S 00W",
      "x = [1, -2, 3]; y = -1 2 3; z = -(1 2 3); w = -(1); v = - -x; u = 2 - -1",
      "x = {`a: 1, \"b\": [1, 2], 3: x -> x}",
      // operators and precedence
      "x = (a + b) * (c - d) / e \\ f % g",
      "x = a - (b - c); y = (a and b) or c; z = a and (b or c)",
      "x = !(a == b) and not c; y = -(a + b); z = (a:b):c; w = a:(b:c)",
      "x = a < b | c; y = (a < b) | c; z = a | b ^ c & d << e >> f",
      "x = 1..(n - 1); y = (1..2)..3; z = x in 1..3; q = s not like \"a%\" or t not in u",
      "v <- 1 + 2; v <- (x <- 3)",
      "x = f(a)(b)[c].d.e(f){g, }[h:]; y = x[:3]; z = m[1, 2:3]",
      "r = add:E(1 2, 3); s = (x -> x + 1):E(v); t = sum:A(v)",
      "f = x -> y -> x + y; g = (x, y) -> x * y; h = () -> 1; k = (x -> x)(1)",
      "x = 1 + (x -> x)(2); y = f(x -> x, 2)",
      "m = <a + b>; n = <(a > b)>; o = <select * from t where a > b>; p = (<a>) - 1; q = (<a>)[0]",
      "r = <<a> + 1>; s = <-a>; t = <a as b>; u = f(<x>, <y>)",
      "x = case when a > 1 then b else c end; y = (case when a then b end) + 1",
      "t = table(1 2 as a, `x`y as b); u = mod::f(x); v = count(*)",
      // statements
      "a, b = 1, 2; a, b = f(); x += 1; x \\= 2; x[i] = v; t.col = v",
      "def addTo(a, b = 10) {\n  return a + b\n}\ndef bump(mutable v) { v[0] = 9 }",
      "@jit def f(x) { return x }\ng = @jit def (x) { return x }",
      "if (x > 1) { y = 1 } else if (x < 0) { y = 2 } else y = 3",
      "if (a) b = 1 else c = 2",
      "for (i in 1..10) { if (i == 3) continue; if (i > 5) break; s += i }",
      "while (i < 3) i += 1",
      "do { x += 1 } while (x < 3); do x += 1 while (x < 9)",
      "try { throw \"bad\" } catch (ex) { print(ex) }\ntry {} catch {}",
      "share t as sharedName; share t as \"odd name\"; share (select * from t) as q; undef a, b; undef(`x)",
      "class Pt { x :: INT; y :: DOUBLE[]; z :: DECIMAL64(2)\n def Pt(a, b) { x = a; y = b } def norm() { return abs(x) } }",
      "{ a = 1 }",
      "def f() { return }",
      // SQL
      "select top 10 a, b as c from t where x > 1, y = 2 group by s having sum(a) > 0 order by a, b desc limit 5, 10",
      "exec a from t context by s; exec a from t pivot by x, y; select * from lj(t1, t2, `id)",
      "select * from t1 as a inner join t2 as b on a.id = b.id left join t3 on a.k = t3.k cross join t4",
      "x = f((select a from t where b > 1), 2); y = (select a from t) + 1; z = exec a from (select a from t)",
      "update t set a = 1, b = b * 2 where c > 0; delete from t where a < 0; delete from t",
      "insert into t values (1, 2); insert into t (a, b) values (1, 2), (3, 4)",
      "z = select (x -> x) as f from t",
      // the scripts quoted in the system's own calls
      "def (catalog) {return exec schema from getSchemaByCatalog(catalog)}",
      "def (catalog, schema) {return exec dbUrl from getSchemaByCatalog(catalog) where schema=schema}",
      "getCurrentCatalog()",
      "objByName(`name)",
  };
  for (const char* s : scripts) expectRoundTrip(s);
}

// ---- trees built directly: the printer adds the parentheses the tree needs -------------

SourcePosition here() { return {}; }
ExprPtr name(const std::string& n) { return new NameNode(here(), n); }
// The literal keeps its text, sign included, so num("-1") is a single literal node while
// neg(num("1")) is a unary node over 1. The cases with minus signs below rest on this difference.
ExprPtr num(const std::string& text) { return new LiteralNode(here(), DT_INT, text); }
ExprPtr bin(const std::string& op, ExprPtr l, ExprPtr r) { return new BinaryNode(here(), op, l, r); }
ExprPtr neg(ExprPtr e) { return new UnaryNode(here(), "-", e); }

// Starts from a tree instead of a source text: the printed form must match to the space, and
// parsing it must give the tree back. An exception from the parser is not caught here and ends the
// calling test as failed.
void expectPrintsAndReparses(const ExprPtr& tree, const std::string& expectedScript) {
  SCOPED_TRACE(expectedScript);
  EXPECT_EQ(tree->getScript(), expectedScript);
  // Parses what the tree printed, not expectedScript, so when the texts differ this still tells
  // whether the printed one was valid.
  ExprPtr reparsed = Parser::parseExpressionText(tree->getScript());
  EXPECT_TRUE(reparsed->equals(*tree)) << tree->dump() << " became " << reparsed->dump();
}

TEST(RoundTrip, BuiltTreesGetTheParenthesesTheyNeed) {
  // Minus groups from the left, so a - b - c would come back as (a - b) - c: with 5, 3 and 1 that
  // is 1 instead of 3.
  expectPrintsAndReparses(bin("-", name("a"), bin("-", name("b"), name("c"))), "a - (b - c)");
  expectPrintsAndReparses(bin("*", bin("+", name("a"), name("b")), name("c")), "(a + b) * c");
  expectPrintsAndReparses(bin("and", bin("or", name("a"), name("b")), name("c")), "(a or b) and c");
  // Without the parentheses the text would be -1, which reads back as one negative literal instead
  // of a minus applied to 1.
  expectPrintsAndReparses(neg(num("1")), "-(1)");
  expectPrintsAndReparses(neg(num("-1")), "-(-1)");
  // As a right operand the negative literal needs no parentheses; the space keeps the two minus
  // signs apart.
  expectPrintsAndReparses(bin("-", name("a"), num("-1")), "a - -1");
  // The spaces around the colon matter: 13:30m written together is a single time literal, as in
  // the scripts above.
  expectPrintsAndReparses(bin(":", num("13"), new LiteralNode(here(), DT_DURATION, "30m")), "13 : 30m");
  // Without the parentheses the index would apply to b alone.
  expectPrintsAndReparses(new IndexNode(here(), bin("+", name("a"), name("b")), {num("0")}), "(a + b)[0]");
  // MetaCodeNode takes a NodePtr, so the raw pointer of a temporary ExprPtr is wrapped again. This
  // works only because both pointers share the count kept in the node, which outlives the
  // temporary.
  expectPrintsAndReparses(new MemberNode(here(), new MetaCodeNode(here(), NodePtr(name("a").get())), "x"),
                          "(< a >).x");
  expectPrintsAndReparses(bin("-", new MetaCodeNode(here(), NodePtr(name("a").get())), num("1")), "(< a >) - 1");
  // A MetaCode around a comparison keeps its '>' inside parentheses.
  expectPrintsAndReparses(new MetaCodeNode(here(), NodePtr(bin(">", name("a"), name("b")).get())), "< (a > b) >");
  // The space between the closing marks keeps them from reading as the shift operator >>.
  expectPrintsAndReparses(
      new MetaCodeNode(here(), NodePtr(new MetaCodeNode(here(), NodePtr(name("a").get())))), "< < a > >");
  // A lambda or an alias as an operand is parenthesised.
  ExprPtr lambda = new FunctionNode(here(), "", {ParamSpec{"x", false, ExprPtr()}}, NodePtr(name("x").get()), true, false);
  // Unparenthesised, the lambda's body would take in the rest and the tree would become x -> (x +
  // 1).
  expectPrintsAndReparses(bin("+", lambda, num("1")), "(x -> x) + 1");
  expectPrintsAndReparses(bin("+", new AliasNode(here(), name("a"), "b"), num("1")), "(a as b) + 1");
  // A query with a list of conditions inside a call is parenthesised.
  ExprPtr query = new SelectNode(here(), false, ExprPtr(), {name("a")}, name("t"), {name("x"), name("y")},
                                 GroupingKind::None, {}, {}, {}, ExprPtr(), ExprPtr());
  // The conditions after where are separated by commas too, so without the inner parentheses the 2
  // would read as a third condition and not as the second argument of f.
  expectPrintsAndReparses(new CallNode(here(), name("f"), {query, num("2")}), "f((select a from t where x, y), 2)");
}

}  // namespace vlm::script::round_trip_test
