// Script classes: typed attributes, constructors, methods, member access.
#include "engine/script/script_class.h"
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::script {
namespace {

using test_support::ScriptTest;

// Every test starts with the class Pt defined. Its methods use the attributes by their bare names,
// and an assignment such as x = x + d in moveBy writes the attribute, not a local. Methods also
// call one another and the constructor unqualified.
class ScriptClasses : public ScriptTest {
 protected:
  void SetUp() override {
    run("class Pt {\n"
        "  x :: INT\n"
        "  y :: INT\n"
        "  def Pt(a, b) { x = a; y = b }\n"
        "  def norm1() { return abs(x) + abs(y) }\n"
        "  def scaled(k) { return Pt(x * k, y * k) }\n"
        "  def moveBy(d) { x = x + d; return norm1() }\n"
        "}");
  }
};

TEST_F(ScriptClasses, ConstructorsMethodsAndAttributes) {
  // Worked through for Pt(3, -4): norm1 gives 3 + 4 = 7, scaled(2) builds a new Pt(6, -8), and
  // moveBy(1) leaves 4 in x of the instance it was called on.
  expectValues({
      {"p = Pt(3, -4); p.x", "INT 3"},
      {"p = Pt(3, -4); p.norm1()", "INT 7"},
      {"p = Pt(3, -4); p.scaled(2).y", "INT -8"},
      {"p = Pt(3, -4); p.moveBy(1); p.x", "INT 4"},
      {"p = Pt(3, -4); p.x = 10; p.x", "INT 10"},
      {"p = Pt(1, 2); p", "OBJECT SYSOBJ Pt(x=1, y=2)"},
      // Attribute types are kept: a DOUBLE becomes the INT the attribute holds.
      {"p = Pt(1.9, 2); p.x", "INT 1"},
      {"def mk(n) { return Pt(n, n) }\nmk(5).norm1()", "INT 10"},
  });
}

TEST_F(ScriptClasses, InstancesAreSharedValuesWithTheirOwnAttributes) {
  // Writing q.x leaves p.x at 1, while a mutable parameter is the caller's own instance, so the 9
  // set inside setX shows in p afterwards.
  expectValues({
      {"p = Pt(1, 2); q = Pt(5, 6); q.x = 0; p.x", "INT 1"},
      {"p = Pt(1, 2); def setX(mutable o) { o.x = 9 }\nsetX(p); p.x", "INT 9"},
  });
}

TEST_F(ScriptClasses, ClassesWithoutConstructorTakeTheirAttributesInOrder) {
  // With no constructor written, the class accepts either its attributes by position or no
  // arguments at all. In the second case px is a null DOUBLE, which prints as nothing after the
  // type, and tags is an empty vector. The ANY attribute takes a symbol or a vector with its type
  // unchanged.
  run("class Quote { sym :: SYMBOL; px :: DOUBLE; tags :: STRING[]; extra :: ANY }");
  expectValues({
      {"q = Quote(`A, 1, [\"x\"], 1 2); q.px", "DOUBLE 1"},
      {"q = Quote(); q.px", "DOUBLE "},
      {"q = Quote(); q.tags.size()", "INT 0"},
      {"q = Quote(`A, 1, [\"x\"], `anything); q.extra", "SYMBOL anything"},
      // An attribute keeps its own copy of a vector that a variable holds.
      {"v = 1 2; q = Quote(`A, 1, [\"x\"], v); v[0] = 9; q.extra", "INT[] [1,2]"},
  });
}

TEST_F(ScriptClasses, Errors) {
  // Reading and writing an unknown attribute raise the same message, while calling an unknown
  // method is reported as an undefined function. A SYMBOL is refused for an INT attribute,
  // although a DOUBLE is converted.
  expectErrors({
      {"p = Pt(1, 2); p.z", "The class [Pt] has no attribute [z]"},
      {"p = Pt(1, 2); p.z = 1", "The class [Pt] has no attribute [z]"},
      {"p = Pt(1, 2); p.x = `a", "The attribute [x] of class [Pt] is INT; a SYMBOL SCALAR can't be assigned to it."},
      {"p = Pt(1, 2); p.nothing()", "The function [nothing] is not defined"},
      {"Pt(1)", "The function [Pt] expects 2 argument(s)"},
      {"class Bad { q :: NOSUCHTYPE[] }", "the attribute [q] has an unknown element type NOSUCHTYPE[]"},
      {"class sum { a :: INT }", "[sum] is a builtin function and can't name a class"},
      {"def f() { class Inner { a :: INT } }", "a class can only be defined at the top level"},
  });
}

// Follows the order engine code has to keep: add the attributes, call finish(), then create
// instances. The returned number is the attribute's position, and the constant passed with the
// name fixes its type.
TEST_F(ScriptClasses, EngineInterface) {
  OstrelClassPtr cls(new OstrelClass("BacktestClass", "Row"));
  EXPECT_EQ(cls->addAttributeWithType("price", 0, Util::createDouble(0)), 0);
  EXPECT_EQ(cls->addAttributeWithType("qty", 0, Util::createLong(0)), 1);
  EXPECT_THROW(cls->addAttributeWithType("qty", 0, Util::createLong(0)), RuntimeException);
  // Read just before finish(), which assigns the class the counter's current value. The comparison
  // below holds only if no other class is finished in between.
  int before = OstrelClass::clsIdCnt_.load();
  cls->finish();
  EXPECT_EQ(cls->getClassFlag(), 1);
  EXPECT_EQ(cls->getClassId(), before);
  // The layout is closed once finish() has run, so instances can rely on a fixed number of
  // positions.
  EXPECT_THROW(cls->addAttributeWithType("late", 0, Util::createInt(0)), RuntimeException);
  OOInstancePtr inst = cls->createInstance();
  EXPECT_EQ(inst->getClassId(), cls->getClassId());
  // Position 1 is qty, declared with a LONG, so the INT 7 is stored as a LONG.
  inst->setAttribute(1, Util::createInt(7));
  EXPECT_EQ(inst->getAttribute(1)->getType(), DT_LONG);
  EXPECT_EQ(inst->getMember("qty")->getLong(), 7);
  EXPECT_EQ(inst->getType(), DT_OBJECT);
  // Script reads instances made by engine code.
  define("row", inst);
  EXPECT_EQ(run("row.qty + 1")->getLong(), 8);
}

TEST_F(ScriptClasses, AttributesByPositionAndByKey) {
  // A position may be given as a DOUBLE, so p[1.0] is y. Writes by key convert as writes by name
  // do: 2.7 becomes 2 in the INT attribute.
  expectValues({
      {"p = Pt(3, -4); p[0]", "INT 3"},
      {"p = Pt(3, -4); p[1.0]", "INT -4"},
      {"p = Pt(3, -4); p[\"y\"]", "INT -4"},
      {"p = Pt(3, -4); p[1] = 8; p.y", "INT 8"},
      {"p = Pt(3, -4); p[\"x\"] = 2.7; p.x", "INT 2"},
      {"p = Pt(3, -4); p.x += 1; p[0]", "INT 4"},
  });
  // Negative positions do not count from the end. The message for p[2] = 1 names the key and not a
  // position, unlike the one for reading p[2].
  expectErrors({
      {"p = Pt(3, -4); p[2]", "The class [Pt] has no attribute at position 2"},
      {"p = Pt(3, -4); p[-1]", "The class [Pt] has no attribute at position -1"},
      {"p = Pt(3, -4); p[2] = 1", "The class [Pt] has no attribute [2]"},
      {"p = Pt(3, -4); p[\"z\"]", "The class [Pt] has no attribute [z]"},
  });
}

// An instance that keeps its attributes itself, as compiled message classes do: script
// syntax must reach it only through the virtual operations.
class OwnStorageInstance : public OOInstance {
 public:
  // The body reads class_ because cls has been moved from by then. Each cell starts as 100 plus
  // its position, so a value read back tells which cell it came from.
  explicit OwnStorageInstance(OstrelClassPtr cls) : OOInstance(std::move(cls), OwnStorage{}) {
    for (int i = 0; i < class_->getAttributeCount(); ++i) cells_.push_back(Util::createLong(100 + i));
  }
  // The own: prefix in this class's errors tells them from the interpreter's messages.
  ConstantPtr getAttribute(int index) const override {
    log("getAttribute " + std::to_string(index));
    if (index < 0 || index >= static_cast<int>(cells_.size())) throw RuntimeException("own: no position " + std::to_string(index));
    return cells_[index];
  }
  // Stores a new LONG, so the caller's constant is never kept. A bad position makes at() throw
  // std::out_of_range, not a RuntimeException.
  void setAttribute(int index, const ConstantPtr& value) override {
    log("setAttribute " + std::to_string(index));
    cells_.at(index) = Util::createLong(value->getLong());
  }
  ConstantPtr getMember(const std::string& name) const override {
    log("getMember " + name);
    int index = class_->getAttributeIndex(name);
    if (index < 0) throw RuntimeException("own: member '" + name + "' not found in '" + class_->getFullName() + "'.");
    return cells_[index];
  }
  // The key may be a position or a name; both are turned into an index by the class. The log keeps
  // the key as it was passed, such as set 1 or set qty.
  bool set(const ConstantPtr& key, const ConstantPtr& value) override {
    log("set " + key->getString());
    int index = class_->getAttributeIndex(*key);
    if (index < 0) throw RuntimeException("own: member '" + key->getString() + "' not found in '" + class_->getFullName() + "'.");
    cells_[index] = Util::createLong(value->getLong());
    return true;
  }
  // Gives back this same object, not a copy, so its cells stay shared with whoever takes the
  // value.
  ConstantPtr getValue() const override { return ConstantPtr(const_cast<OwnStorageInstance*>(this)); }
  std::string getString() const override { return "own"; }
  // One log for all instances. Being static, it can be appended to from the const operations, but
  // it must be cleared before each check.
  static std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
  }

 private:
  static void log(const std::string& call) { calls().push_back(call); }
  std::vector<ConstantPtr> cells_;
};

TEST_F(ScriptClasses, ScriptSyntaxReachesTheInstanceOperations) {
  OstrelClassPtr cls(new OstrelClass("Backtest", "bar"));
  cls->addAttributeWithType("qty", 0, Util::createNullConstant(DT_LONG));
  cls->addAttributeWithType("vol", 0, Util::createNullConstant(DT_LONG));
  cls->finish();
  // Built with new because the test needs this subclass, not the instance that createInstance() of
  // the class would give.
  define("m", new OwnStorageInstance(cls));
  struct Case {
    const char* script;
    const char* shown;
    std::vector<std::string> calls;
  };
  // The instance is defined once and keeps what is written, so the cases expecting the initial 100
  // and 101 must come before those that assign. The name in m.qty = 5 is resolved to position 0
  // first, whereas an index assignment hands its key to set() unresolved.
  const Case cases[] = {
      {"m.qty", "LONG 100", {"getMember qty"}},
      {"m[\"vol\"]", "LONG 101", {"getMember vol"}},
      {"m[1]", "LONG 101", {"getAttribute 1"}},
      {"m.qty = 5; m.qty", "LONG 5", {"setAttribute 0", "getMember qty"}},
      {"m[1] = 7; m[1]", "LONG 7", {"set 1", "getAttribute 1"}},
      {"m[\"qty\"] = 9; m.qty", "LONG 9", {"set qty", "getMember qty"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    OwnStorageInstance::calls().clear();
    EXPECT_EQ(show(c.script), c.shown);
    // Compares the whole list in order, so an additional call fails the case as well as a missing
    // one.
    EXPECT_EQ(OwnStorageInstance::calls(), c.calls);
  }
  // Unknown names and positions raise the instance's own errors.
  expectErrors({
      {"m.nope", "own: member 'nope' not found in 'Backtest::bar'."},
      {"m.nope = 1", "own: member 'nope' not found in 'Backtest::bar'."},
      {"m[\"nope\"] = 1", "own: member 'nope' not found in 'Backtest::bar'."},
      {"m[5]", "own: no position 5"},
  });
}

TEST_F(ScriptClasses, EveryClassMadeUnderOneNameKeepsItsOwnLayout) {
  // The count includes tradeDate at position 0, so each v attribute sits at the position in its
  // name: make(21) ends with v20 at 20 and make(13) with v12 at 12.
  auto make = [](int attributes) {
    OstrelClassPtr cls(new OstrelClass("BacktestClass", "MarginlPortfolios"));
    cls->addAttributeWithType("tradeDate", 0, Util::createNullConstant(DT_DATE));
    for (int i = 1; i < attributes; ++i) cls->addAttributeWithType("v" + std::to_string(i), 0, Util::createNullConstant(DT_DOUBLE));
    cls->finish();
    return cls;
  };
  OstrelClassPtr futures = make(13);
  OstrelClassPtr margin = make(21);
  OOInstancePtr a = futures->createInstance(), b = margin->createInstance();
  EXPECT_NE(futures->getClassId(), margin->getClassId());
  EXPECT_EQ(futures->getAttributeCount(), 13);
  EXPECT_EQ(margin->getAttributeCount(), 21);
  EXPECT_EQ(futures->getAttributeIndex("v20"), -1);
  EXPECT_EQ(margin->getAttributeIndex("v20"), 20);
  // Written by position and read by name, which shows that both use the layout of the instance's
  // own class.
  b->setAttribute(20, Util::createDouble(1.5));
  EXPECT_EQ(b->getMember("v20")->getDouble(), 1.5);
  EXPECT_THROW(a->getMember("v20"), RuntimeException);
  // The instance holds the very class object that created it; it is not looked up by name.
  EXPECT_EQ(a->getClass().get(), futures.get());
  // A later class of the name changes nothing of the earlier one.
  OstrelClassPtr again = make(13);
  EXPECT_EQ(a->getClass()->getAttributeCount(), 13);
  EXPECT_NE(again.get(), futures.get());
}

TEST_F(ScriptClasses, MembersByIndexAndVectorAttributes) {
  OstrelClassPtr cls(new OstrelClass("BacktestClass", "Quote"));
  cls->addAttributeWithType("px", 0, Util::createNullConstant(DT_DOUBLE));
  cls->addAttributeWithType("levels", 0, Util::createVector(DT_DOUBLE, 0, 0));
  // Running the script text yields a function definition, which then serves as the method.
  cls->addMethod("mid", run("def (x) { return x }").as<FunctionDef>());
  cls->finish();
  EXPECT_EQ(cls->getFullName(), "BacktestClass::Quote");
  EXPECT_EQ(cls->getMemberIndex("levels"), 1);
  // Attributes and methods share one index space: attributes count from 0 and methods from
  // kMemberBase. getMemberByIndex() finds methods only, so the attribute position 1 gives an empty
  // result.
  EXPECT_EQ(cls->getMemberIndex("mid"), OstrelClass::kMemberBase);
  EXPECT_EQ(cls->getMemberIndex("nope"), -1);
  EXPECT_TRUE(cls->getMemberByIndex(OstrelClass::kMemberBase));
  EXPECT_FALSE(cls->getMemberByIndex(1));
  EXPECT_EQ(cls->getAttributeNames(), (std::vector<std::string>{"px", "levels"}));
  define("q", cls->createInstance());
  expectValues({
      {"q.levels", "DOUBLE[] []"},
      {"q.levels = 1 2; q.levels", "DOUBLE[] [1,2]"},  // an INT vector takes the attribute's type
  });
  // Conversion covers the element type but not the form: the vector 1 2 is accepted above, the
  // scalar 1 is not.
  expectErrors({{"q.levels = 1", "The attribute [levels] of class [Quote] is DOUBLE VECTOR"}});
}

}  // namespace
}  // namespace vlm::script
