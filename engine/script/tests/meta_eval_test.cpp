// MetaCode values: literals, the builders, evaluation and round trips through text;
// functions from code text.
#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/script/interpreter.h"
#include "engine/script/meta_builders.h"
#include "engine/script/meta_code.h"
#include "engine/script/parser.h"
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::script {
namespace {

using test_support::ScriptTest;
// Adds shorthands for the two kinds of argument the builders take most: engine functions found by
// name, and code parsed from text. The session and the run call come from the base fixture, and
// names assigned through run are visible to code evaluated later on the session's heap.
class MetaEval : public ScriptTest {
 protected:
  // Symbol operators are registered with their operand count, so "-_1" finds negation and "-_2"
  // subtraction. Plain functions such as pow go by their bare name.
  static ConstantPtr op(const char* name) { return FunctionRegistry::instance().find(name); }
  // Takes the expression without angle brackets; the result is already code.
  static ConstantPtr code(const char* text) { return MetaBuilders::parseExpr(Util::createString(text)); }
};

TEST_F(MetaEval, CodeLiteralsAndBuildersGiveCodeThatEvaluatesLater) {
  // Each expected result is a type name and a text. Names in code are looked up at evaluation,
  // which is why e can be built before a and b have values. unifiedExpr with plain functions nests
  // from the left: a, b and 3 with add and mul give mul(add(a, b), 3), and 1, 2, 3, 4 with three
  // adds give 10. In the last row the lambda's own n hides the outer n = 3, so the call with 1
  // gives 2.
  expectValues({
      {"<a + b>", "CODE < a + b >"},
      {"e = <a + b>; a = 1; b = 2; eval(e)", "INT 3"},
      {"parseExpr(\"x * 2\")", "CODE < x * 2 >"},
      {"x = 4; eval(parseExpr(\"x * 2\"))", "INT 8"},
      {"makeCall(sum, 1 2 3)", "CODE < sum([1,2,3]) >"},
      {"eval(makeCall(sum, 1 2 3))", "LONG 6"},
      {"binaryExpr(<y>, 10, add)", "CODE < add(y, 10) >"},
      {"unifiedExpr((<a>, <b>, 3), (add, mul))", "CODE < mul(add(a, b), 3) >"},
      {"a = 1; b = 2; eval(unifiedExpr((<a>, <b>, 3, 4), (add, add, add)))", "INT 10"},
      {"sqlCol(\"price\")", "CODE < price >"},
      {"sqlCol(\"price\", sum, \"total\")", "CODE < sum(price) as total >"},
      {"sqlCol(`price, NULL, NULL, `t)", "CODE < t.price >"},
      {"sqlColAlias(<p * q>, \"amount\")", "CODE < p * q as amount >"},
      {"sqlColAlias(\"p\", `q)", "CODE < p as q >"},
      {"eval(5)", "INT 5"},
      {"n = 3; eval(<n -> n + 1>)(1)", "INT 2"},
  });
  // A vector of names gives one column for each name, here two.
  EXPECT_EQ(run("sqlCol(`a`b)")->size(), 2);
}

TEST_F(MetaEval, ExprBindsOperatorsByPrecedence) {
  ConstantPtr a = code("a"), b = code("b"), c = code("c");
  // expr takes a flat list of operands and operators and groups it by precedence, not by position:
  // the product binds first whether it stands last or first in the list.
  EXPECT_EQ(MetaBuilders::expr({a, op("+_2"), b, op("*_2"), c})->getString(), "< a + b * c >");
  EXPECT_EQ(MetaBuilders::expr({a, op("*_2"), b, op("+_2"), c})->getString(), "< a * b + c >");
  EXPECT_EQ(MetaBuilders::expr({a, op("-_2"), b, op("-_2"), c})->getString(), "< a - b - c >");
  EXPECT_EQ(MetaBuilders::expr({op("-_1"), a})->getString(), "< -a >");
  // pow has no operator symbol, so between two operands it is written as a call.
  EXPECT_EQ(MetaBuilders::expr({a, op("pow"), Util::createInt(2)})->getString(), "< pow(a, 2) >");
  EXPECT_EQ(MetaBuilders::binaryExpr(Util::createInt(1), a, op("\\_2"))->getString(), "< 1 \\ a >");
  // (a + b) * c: a nested code operand keeps its grouping.
  ConstantPtr sum = MetaBuilders::expr({a, op("+_2"), b});
  ConstantPtr product = MetaBuilders::expr({sum, op("*_2"), c});
  EXPECT_EQ(product->getString(), "< (a + b) * c >");
  run("a = 1; b = 2; c = 10");
  std::vector<ConstantPtr> args{product};
  // (1 + 2) * 10 is 30. Had the nested sum lost its grouping, 1 + 2 * 10 would give 21.
  EXPECT_EQ(OperatorImp::evaluate(session_->getHeap(), args)->getInt(), 30);
}

TEST_F(MetaEval, TextRoundTripsGiveEqualCode) {
  for (const char* text : {"a + b * c", "f(x, 1 2 3)", "x[1:3]", "not a == b", "t.col > 0 and s in `a`b",
                           "(x -> x + 1)(2)", "sum(price * qty) as notional"}) {
    SCOPED_TRACE(text);
    ConstantPtr first = code(text);
    std::string shown = first->getString();
    // Strips the opening "< " and the closing " >", two characters at each end. For "< a + b * c
    // >", 13 characters long, this keeps 9 from index 2. With the brackets left on, the second
    // parse would give code inside code.
    ConstantPtr again = code(shown.substr(2, shown.size() - 4).c_str());
    EXPECT_TRUE(first->equal(again)) << again->getString();
  }
  // A built value prints as script that reads back as the same value.
  ConstantPtr built = MetaBuilders::makeCall(op("add"), {Util::createDouble(1.5), run("1 2 3")});
  EXPECT_EQ(built->getString(), "< add(1.5, [1,2,3]) >");
  // The scalar is added to each element: 1.5 + 1 gives 2.5, and so on.
  EXPECT_EQ(MetaBuilders::eval(session_->getHeap(), built)->getString(), "[2.5,3.5,4.5]");
}

TEST_F(MetaEval, ValuesBecomeConstantCode) {
  ConstantPtr one = MetaBuilders::fromValue(Util::createInt(1));
  EXPECT_EQ(one->getString(), "< 1 >");
  // Code passed in comes back as the same object, so it is not wrapped a second time.
  EXPECT_EQ(MetaBuilders::fromValue(one).get(), one.get());
  EXPECT_EQ(MetaBuilders::fromValue(run("\"it's\""))->getString(), "< \"it's\" >");
  EXPECT_EQ(MetaBuilders::eval(session_->getHeap(), MetaBuilders::fromValue(run("1 2")))->getString(), "[1,2]");
}

TEST_F(MetaEval, CaseWhenAndTableJoiner) {
  // Conditions and results pair up by position, and the last argument is the else value.
  ConstantPtr cw = MetaBuilders::caseWhen({code("x > 0"), code("x < 0")}, {run("`pos"), run("`neg")}, run("`zero"));
  EXPECT_EQ(cw->getString(), "< case when x > 0 then `pos when x < 0 then `neg else `zero end >");
  run("x = -3");
  // With x = -3 the first condition fails and the second holds, which gives neg.
  EXPECT_EQ(MetaBuilders::eval(session_->getHeap(), cw)->getString(), "neg");
  // One condition with no matching result is refused when the code is built.
  EXPECT_THROW(MetaBuilders::caseWhen({code("x")}, {}, run("1")), RuntimeException);
  EXPECT_EQ(MetaBuilders::tableJoiner("ej", {code("t1"), code("t2"), run("`id")})->getString(), "< ej(t1, t2, `id) >");
  EXPECT_THROW(MetaBuilders::tableJoiner("ej; drop", {}), RuntimeException);
}

TEST_F(MetaEval, BuilderErrors) {
  // Most rows fail while the code is being built, on unparsable text, a wrong kind of argument or
  // an invalid name. Two operands leave room for one operator, so the two adds are refused. The
  // last row differs: <nosuch + 1> is valid code, and only eval looks the name up and fails.
  expectErrors({
      {"parseExpr(\"1 +\")", "Syntax error at line 1"},
      {"parseExpr(1)", "the expression text must be a STRING or SYMBOL scalar"},
      {"makeCall(1, 2)", "makeCall expects a function"},
      {"binaryExpr(1, 2, 3)", "binaryExpr expects an operator"},
      {"unifiedExpr((1, 2), (add, add))", "one operator fewer than operands"},
      {"unifiedExpr((1, 2), 3)", "expr expects an operator"},
      {"sqlCol(\"a b\")", "[a b] is not a valid column name"},
      {"sqlColAlias(<x>, \"not valid\")", "is not a valid alias"},
      {"expr(<a>, <b>)", "expr expects an operator"},
      {"eval(<nosuch + 1>)", "Variable [nosuch] is not defined"},
  });
}

TEST_F(MetaEval, FunctionsFromCodeText) {
  Heap* heap = session_->getHeap();
  // The text must be one function without a name, written as a def or as a lambda. The result can
  // be called directly with a heap and a list of arguments.
  FunctionDefPtr add = Interpreter::functionFromCode(heap, "def (a, b) { return a + b }");
  std::vector<ConstantPtr> args{Util::createInt(1), Util::createInt(2)};
  EXPECT_EQ(add->call(heap, args)->getInt(), 3);
  // Neither parameter has a default, so both are required.
  EXPECT_EQ(add->getMinParamCount(), 2);
  EXPECT_EQ(add->getParam(1)->name, "b");
  FunctionDefPtr twice = Interpreter::functionFromCode(heap, "x -> x * 2");
  std::vector<ConstantPtr> one{Util::createInt(21)};
  EXPECT_EQ(twice->call(heap, one)->getInt(), 42);
  // These are valid expressions, but none of them is a function definition: a sum, a mere name,
  // and code that only contains a lambda.
  for (const char* bad : {"1 + 2", "sum", "<x -> x>"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Interpreter::functionFromCode(heap, bad), RuntimeException);
  }
  // An unclosed body and a def with a name are refused as syntax errors, unlike the well-formed
  // expressions above.
  EXPECT_THROW(Interpreter::functionFromCode(heap, "def (x) {"), SyntaxException);
  EXPECT_THROW(Interpreter::functionFromCode(heap, "def named(x) { return x }"), SyntaxException);
  // The same through the engine operators the module calls.
  std::vector<ConstantPtr> text{Util::createString("def (a) { return a + 1 }")};
  std::vector<ConstantPtr> parsed{OperatorImp::parseExpression(heap, text)};
  // Evaluating the parsed code gives the function value itself and does not call it.
  ConstantPtr fn = OperatorImp::evaluate(heap, parsed);
  EXPECT_EQ(fn->getType(), DT_FUNCTIONDEF);
}

}  // namespace
}  // namespace vlm::script
