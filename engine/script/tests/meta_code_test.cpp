/*
 * Checks MetaCode, the engine value that wraps a syntax tree, without evaluating it: its type and
 * form, its text, copying, comparison and hashing, and also the mapping between operators and
 * engine function names. metaCodeOf parses an expression and wraps the resulting node. The printed
 * text is then fed back through Parser to show that it gives an equal tree. TextValue is a plain
 * value to place in a tree or to compare with code.
 */
#include <gtest/gtest.h>

#include "engine/script/meta_code.h"
#include "engine/script/tests/script_test_support.h"

namespace vlm::script::meta_code_test {

// A minimal engine value, to show how values placed in a tree print.
class TextValue : public Constant {
 public:
  // The given text comes back unchanged as both string and script, so a test decides exactly what
  // the tree should print.
  explicit TextValue(std::string script) : Constant(DF_SCALAR, DT_STRING), script_(std::move(script)) {}
  ConstantPtr getValue() const override { return ConstantPtr(new TextValue(script_)); }
  ConstantPtr getInstance() const override { return getValue(); }
  std::string getString() const override { return script_; }
  std::string getScript() const override { return script_; }

 private:
  std::string script_;
};

ConstantPtr metaCodeOf(const std::string& expression) {
  // The NodePtr is made from the raw pointer of a temporary parse result. This relies on the
  // reference count living in the node; with a separate count per pointer the tree would be freed
  // with the temporary.
  return new MetaCode(NodePtr(Parser::parseExpressionText(expression).get()));
}

TEST(MetaCode, IsACodeScalarWhoseTextIsTheScript) {
  ConstantPtr code = metaCodeOf("a+b*2");
  EXPECT_EQ(code->getType(), DT_CODE);
  EXPECT_EQ(code->getForm(), DF_SCALAR);
  EXPECT_EQ(code->getCategory(), SYSTEM);
  EXPECT_EQ(code->getObjectType(), OBJ_EXPRESSION);
  EXPECT_FALSE(code->isNull());
  // The text is written from the tree, not kept from the source: a+b*2 went in without blanks.
  EXPECT_EQ(code->getString(), "< a + b * 2 >");
  EXPECT_EQ(code->getScript(), "< a + b * 2 >");

  // Code without a tree is the null form. It equals another empty code but not one that holds a
  // tree.
  ConstantPtr empty = new MetaCode(NodePtr());
  EXPECT_TRUE(empty->isNull());
  EXPECT_EQ(empty->getString(), "");
  EXPECT_TRUE(empty->equal(new MetaCode(NodePtr())));
  EXPECT_FALSE(empty->equal(code));
}

TEST(MetaCode, TextParsesBackToTheSameCode) {
  const char* expressions[] = {"a + b * 2", "x -> x > 1", "select sum(q) from t where p > 1 group by s",
                               "f(<a>, 1)", "price * qty as amount", "-1 2 3", "t.col[0]"};
  for (const char* source : expressions) {
    SCOPED_TRACE(source);
    ConstantPtr code = metaCodeOf(source);
    ExprPtr reparsed = Parser::parseExpressionText(code->getString());
    // The printed text includes its angle brackets, so it parses to a MetaCode node around the
    // original expression. The cast below needs that kind, and the trees are compared one level
    // down.
    ASSERT_EQ(reparsed->kind(), NodeKind::MetaCode);
    const auto& inner = static_cast<const MetaCodeNode&>(*reparsed).code;
    EXPECT_TRUE(inner->equals(*static_cast<const MetaCode&>(*code).getCode())) << inner->dump();
  }
}

TEST(MetaCode, CopiesShareTheCodeAndCompareByStructure) {
  ConstantPtr code = metaCodeOf("a + b");
  ConstantPtr copy = code->getValue();
  EXPECT_NE(copy.get(), code.get());
  // A copy is a new object over the same node; the tree itself is not cloned.
  EXPECT_EQ(static_cast<const MetaCode&>(*copy).getCode().get(), static_cast<const MetaCode&>(*code).getCode().get());
  // Parentheses leave no node of their own, so both spellings give equal trees, and equal code
  // must hash alike. Operand order does count, as the next case shows.
  EXPECT_TRUE(code->equal(metaCodeOf("(a) + (b)")));
  EXPECT_EQ(code->hash(), metaCodeOf("(a) + (b)")->hash());
  EXPECT_FALSE(code->equal(metaCodeOf("b + a")));
  // This value has the same text but is not code, so matching text is not enough for equality.
  EXPECT_FALSE(code->equal(new TextValue("< a + b >")));
}

TEST(MetaCode, HoldsStatementsAndValues) {
  auto program = Parser::parseScript("x = 1\nif (x > 0) y = 2");
  ConstantPtr code = new MetaCode(NodePtr(program.get()));
  EXPECT_EQ(code->getString(), "< x = 1\nif (x > 0) y = 2 >");

  // A value placed in a tree by a builder prints as the value's own script.
  ExprPtr sum = new BinaryNode({}, "+", new NameNode({}, "a"), new ValueNode({}, new TextValue("3.5")));
  EXPECT_EQ(MetaCode(NodePtr(sum.get())).getString(), "< a + 3.5 >");
  EXPECT_EQ(sum->dump(), "(+ a (value 3.5))");
}

TEST(Operators, EngineFunctionNamesBothWays) {
  // Symbols map to a function named by the symbol, an underscore and the operand count, while
  // words such as "and" keep their name.
  const std::pair<const char*, const char*> binary[] = {
      {"+", "+_2"},   {"-", "-_2"},    {"*", "*_2"},   {"\\", "\\_2"}, {"/", "/_2"},   {"%", "%_2"},
      {"<", "<_2"},   {"<=", "<=_2"},  {"==", "==_2"}, {"!=", "!=_2"}, {">", ">_2"},   {">=", ">=_2"},
      {"&", "&_2"},   {"|", "|_2"},    {"^", "^_2"},   {"<<", "<<_2"}, {">>", ">>_2"}, {":", ":_2"},
      {"..", ".._2"}, {"and", "and"},  {"or", "or"},   {"in", "in"},   {"like", "like"}, {"ge", "ge"},
  };
  for (const auto& [op, function] : binary) {
    SCOPED_TRACE(op);
    EXPECT_EQ(operatorFunctionName(op, 2), function);
    std::string back;
    int arity = 0;
    ASSERT_TRUE(operatorOfFunctionName(function, back, arity));
    EXPECT_EQ(back, op);
    EXPECT_EQ(arity, 2);
  }
  // The count tells negation, -_1, from subtraction, -_2.
  EXPECT_EQ(operatorFunctionName("-", 1), "-_1");
  EXPECT_EQ(operatorFunctionName("!", 1), "!_1");
  std::string op;
  int arity = 0;
  ASSERT_TRUE(operatorOfFunctionName("-_1", op, arity));
  EXPECT_EQ(op, "-");
  EXPECT_EQ(arity, 1);
  // Functions that are not operators.
  EXPECT_FALSE(operatorOfFunctionName("abs", op, arity));
  EXPECT_FALSE(operatorOfFunctionName("pow", op, arity));
  EXPECT_FALSE(operatorOfFunctionName("", op, arity));
  EXPECT_EQ(operatorFunctionName("not in", 2), "");
}

}  // namespace vlm::script::meta_code_test
