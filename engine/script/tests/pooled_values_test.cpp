// Pooled values (rewritten in place by their producer between uses) keep the value
// they had when a script keeps them: in a variable, a container element or an
// attribute. Reads within the use see the live value.
#include "engine/script/script_class.h"
#include "engine/script/tests/interpreter_test_support.h"
#include "engine/values/containers.h"
#include "engine/values/pooled.h"

namespace vlm::script {
namespace {

using test_support::ScriptTest;

class PooledValues : public ScriptTest {
 protected:
  void SetUp() override {
    msg_ = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
    px_ = Util::createDouble(1.5);
    side_ = Util::createString("buy");
    msg_->set(Util::createString("px"), px_);
    msg_->set(Util::createString("side"), side_);
    for (Constant* v : {static_cast<Constant*>(msg_.get()), px_.get(), side_.get()}) v->setPooled(true);
    define("msg", msg_);
    run("class Keep { a :: ANY }");
  }
  // What the producer does for the next message.
  void rewrite() {
    px_->setDouble(9.5);
    side_->setString("sell");
  }

  DictionaryPtr msg_;
  ConstantPtr px_, side_;
};

TEST_F(PooledValues, KeptValuesDoNotChangeWithThePool) {
  struct Case {
    const char* keep;  // runs before the rewrite
    const char* read;  // runs after it
    const char* shown;
  };
  const Case cases[] = {
      {"x = msg[\"px\"]", "x", "DOUBLE 1.5"},
      {"s = msg.side", "s", "STRING buy"},
      {"v = [msg[\"px\"], `a]", "v[0]", "DOUBLE 1.5"},
      {"v = array(ANY); v.append!(msg[\"side\"])", "v[0]", "STRING buy"},
      {"v = array(ANY); v <- msg[\"side\"]", "v[0]", "STRING buy"},
      {"d = dict(STRING, ANY); d[\"k\"] = msg[\"px\"]", "d[\"k\"]", "DOUBLE 1.5"},
      {"d = dict(STRING, ANY); d.k = msg[\"side\"]", "d.k", "STRING buy"},
      {"k = Keep(); k.a = msg[\"px\"]", "k.a", "DOUBLE 1.5"},
      {"k = Keep(); k[0] = msg[\"side\"]", "k.a", "STRING buy"},
      {"whole = msg", "whole[\"px\"]", "DOUBLE 1.5"},
      {"def keep(m) { return m }\nkept = keep(msg)", "kept[\"side\"]", "STRING buy"},
      {"nested = dict(STRING, ANY); nested[\"m\"] = msg", "nested[\"m\"][\"px\"]", "DOUBLE 1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    SetUp();
    run(c.keep);
    rewrite();
    EXPECT_EQ(show(c.read), c.shown);
    EXPECT_EQ(show("msg[\"px\"]"), "DOUBLE 9.5");  // the message itself is live
  }
}

TEST_F(PooledValues, LocalsOfTheCallKeepTheMessageButChangeACopy) {
  // A local of the function given the message keeps the message itself for the call;
  // what changes it in place through the local, or keeps it past the call, takes a copy.
  struct Case {
    const char* function;  // def f(m) {...}, called with the message before the rewrite
    const char* read;      // runs after the rewrite, with kept = f(msg)
    const char* shown;
  };
  const Case cases[] = {
      {"b = m; b[\"px\"] = 0.5; return b[\"px\"]", "kept", "DOUBLE 0.5"},
      {"b = m; b.side = \"none\"; return b.side", "kept", "STRING none"},
      {"b = m; b.erase!(\"side\"); return size(b)", "kept", "INT 1"},
      {"b = m; erase!(b, \"px\"); return size(b)", "kept", "INT 1"},
      {"b = m[\"px\"]; b += 1.0; return b", "kept", "DOUBLE 2.5"},
      {"b = m; return def () { return b[\"side\"] }", "kept()", "STRING buy"},
      {"b = m; d = dict(STRING, ANY); d[\"m\"] = b; return d", "kept[\"m\"][\"px\"]", "DOUBLE 1.5"},
      {"b = m; v = array(ANY); v.append!(b); return v", "v = kept; v[0][\"side\"]", "STRING buy"},
      {"b = m[\"side\"]; return [b, 1]", "kept[0]", "STRING buy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    SetUp();
    run(std::string("def f(m) { ") + c.function + " }\nkept = f(msg)");
    // The message kept its pairs and the pool's values, unchanged.
    EXPECT_EQ(show("size(msg)"), "INT 2");
    EXPECT_EQ(run("msg[\"px\"]").get(), px_.get());
    EXPECT_EQ(show("msg[\"px\"]"), "DOUBLE 1.5");
    EXPECT_EQ(run("msg[\"side\"]").get(), side_.get());
    EXPECT_EQ(show("msg[\"side\"]"), "STRING buy");
    rewrite();
    EXPECT_EQ(show(c.read), c.shown);
  }
}

TEST_F(PooledValues, ReadsWithinTheUseSeeTheLiveValues) {
  // A function given the message reads it in place (no copy per read) and sees what the
  // producer wrote last; changes it makes through a mutable parameter reach the pool.
  run("def total(m) { return m[\"px\"] * 2 }\ndef mark(mutable m) { m[\"seen\"] = true }");
  rewrite();
  EXPECT_EQ(show("total(msg)"), "DOUBLE 19");
  run("mark(msg)");
  EXPECT_TRUE(msg_->getMember(Util::createString("seen"))->getBool());
  EXPECT_EQ(run("msg[\"px\"]").get(), px_.get());
}

TEST(PooledValue, DetachedCopiesAreDeepAndNotPooled) {
  ConstantPtr inner = Util::createLong(7);
  inner->setPooled(true);
  VectorPtr list = Util::createVector(DT_ANY, 0, 2);
  list->append(inner);
  list->append(Util::createLong(8));
  list->setPooled(true);
  ConstantPtr copy = detachPooled(list);
  EXPECT_NE(copy.get(), list.get());
  EXPECT_FALSE(copy->isPooled());
  EXPECT_NE(copy->get(0).get(), inner.get());
  EXPECT_FALSE(copy->get(0)->isPooled());
  EXPECT_EQ(copy->get(0)->getLong(), 7);
  ConstantPtr plain = Util::createLong(3);
  EXPECT_EQ(detachPooled(plain).get(), plain.get());  // what is not pooled is kept as it is
}

TEST(PooledValue, DetachedDictionariesCopyTheirPooledValuesInKeyOrder) {
  // A message by symbol: a pooled bar inside a pooled container, beside a plain value.
  DictionaryPtr bar = Util::createDictionary(DT_STRING, nullptr, DT_ANY, nullptr);
  ConstantPtr close = Util::createDouble(10.5);
  close->setPooled(true);
  bar->set(Util::createString("close"), close);
  bar->setPooled(true);
  DictionaryPtr bySymbol = Util::createDictionary(DT_STRING, nullptr, DT_ANY, nullptr);
  ConstantPtr plain = Util::createLong(3);
  bySymbol->set(Util::createString("B"), plain);
  bySymbol->set(Util::createString("A"), bar);
  bySymbol->setPooled(true);
  ConstantPtr copy = detachPooled(bySymbol);
  close->setDouble(11.0);  // the producer rewrites its objects
  EXPECT_EQ(copy->keys()->getString(), bySymbol->keys()->getString());
  EXPECT_EQ(copy->getMember(Util::createString("B")).get(), plain.get());
  ConstantPtr keptBar = copy->getMember(Util::createString("A"));
  EXPECT_NE(keptBar.get(), bar.get());
  EXPECT_FALSE(keptBar->isPooled());
  EXPECT_EQ(keptBar->getMember(Util::createString("close"))->getDouble(), 10.5);
  EXPECT_EQ(bar->getMember(Util::createString("close"))->getDouble(), 11.0);
}

}  // namespace
}  // namespace vlm::script
