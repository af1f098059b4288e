// Script classes: typed attributes, constructors, methods, member access.
#include "engine/script/script_class.h"
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::script {
namespace {

using test_support::ScriptTest;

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
  expectValues({
      {"p = Pt(1, 2); q = Pt(5, 6); q.x = 0; p.x", "INT 1"},
      {"p = Pt(1, 2); def setX(mutable o) { o.x = 9 }\nsetX(p); p.x", "INT 9"},
  });
}

TEST_F(ScriptClasses, ClassesWithoutConstructorTakeTheirAttributesInOrder) {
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

TEST_F(ScriptClasses, EngineInterface) {
  OstrelClassPtr cls(new OstrelClass("BacktestClass", "Row"));
  EXPECT_EQ(cls->addAttributeWithType("price", 0, Util::createDouble(0)), 0);
  EXPECT_EQ(cls->addAttributeWithType("qty", 0, Util::createLong(0)), 1);
  EXPECT_THROW(cls->addAttributeWithType("qty", 0, Util::createLong(0)), RuntimeException);
  int before = OstrelClass::clsIdCnt_.load();
  cls->finish();
  EXPECT_EQ(cls->getClassFlag(), 1);
  EXPECT_EQ(cls->getClassId(), before);
  EXPECT_THROW(cls->addAttributeWithType("late", 0, Util::createInt(0)), RuntimeException);
  OOInstancePtr inst = cls->createInstance();
  EXPECT_EQ(inst->getClassId(), cls->getClassId());
  inst->setAttribute(1, Util::createInt(7));
  EXPECT_EQ(inst->getAttribute(1)->getType(), DT_LONG);
  EXPECT_EQ(inst->getMember("qty")->getLong(), 7);
  EXPECT_EQ(inst->getType(), DT_OBJECT);
  // Script reads instances made by engine code.
  define("row", inst);
  EXPECT_EQ(run("row.qty + 1")->getLong(), 8);
}

}  // namespace
}  // namespace vlm::script
