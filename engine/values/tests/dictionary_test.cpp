#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "engine/values/containers.h"
#include "engine/values/scalar.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

namespace vlm::dictionary_test {

VectorPtr strings(std::vector<std::string> values, int type = DT_STRING) {
  VectorPtr v = Util::createVector(type, 0, 0);
  v->appendString(values.data(), static_cast<int>(values.size()));
  return v;
}

VectorPtr ints(std::vector<int> values, int type = DT_INT) {
  VectorPtr v = Util::createVector(type, 0, 0);
  v->appendInt(values.data(), static_cast<int>(values.size()));
  return v;
}

DictionaryPtr dict(int keyType, int valueType, bool ordered = false) {
  return Util::createDictionary(keyType, SymbolBasePtr(), valueType, SymbolBasePtr(), 0, 0, ordered);
}

// Keys, values and text follow insertion order in hash and ordered dictionaries alike.
TEST(Dictionary, InsertionOrderEverywhere) {
  for (bool ordered : {false, true}) {
    DictionaryPtr d = dict(DT_STRING, DT_INT, ordered);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->isOrdered(), ordered);
    for (const char* key : {"zeta", "alpha", "mid", "beta"}) ASSERT_TRUE(d->set(Util::createString(key), Util::createInt(key[0])));
    ASSERT_TRUE(d->set(Util::createString("alpha"), Util::createInt(1)));  // overwrite keeps the place
    EXPECT_EQ(d->size(), 4);
    EXPECT_EQ(d->keys()->getString(), "[zeta,alpha,mid,beta]");
    EXPECT_EQ(d->values()->getString(), "[122,1,109,98]");
    EXPECT_EQ(d->getString(), "zeta->122\nalpha->1\nmid->109\nbeta->98\n");
    ASSERT_TRUE(d->remove(Util::createString("alpha")));
    EXPECT_EQ(d->keys()->getString(), "[zeta,mid,beta]");
    EXPECT_EQ(d->getMember(Util::createString("beta"))->getInt(), 98);
    ConstantPtr it = d->getIterator(d);
    EXPECT_EQ(it->next()->getString(), "zeta");
  }
}

TEST(Dictionary, MissingKeysGiveNullAndVectorKeysGiveVectors) {
  DictionaryPtr d = dict(DT_INT, DT_DOUBLE);
  ASSERT_TRUE(d->set(ints({1, 2, 3}), Util::createVector(DT_DOUBLE, 3, 3)));
  ASSERT_TRUE(d->set(Util::createInt(2), Util::createDouble(2.5)));
  ConstantPtr missing = d->getMember(Util::createInt(9));
  EXPECT_TRUE(missing->isNull());
  EXPECT_EQ(missing->getType(), DT_DOUBLE);
  ConstantPtr many = d->getMember(ints({2, 9, 1}));
  ASSERT_TRUE(many->isVector());
  EXPECT_EQ(many->getString(), "[2.5,,0]");
  // A key of another numeric type is converted; a text key cannot be an INT key.
  EXPECT_EQ(d->getMember(Util::createLong(2))->getDouble(), 2.5);
  EXPECT_TRUE(d->getMember(Util::createString("2"))->isNull());
  EXPECT_FALSE(d->set(Util::createString("x"), Util::createDouble(1)));
  EXPECT_FALSE(d->set(Util::createInt(4), Util::createString("not a number")));
  EXPECT_EQ(d->size(), 3);  // the refused key was not kept
  ConstantPtr found = Util::createVector(DT_BOOL, 3, 3);
  EXPECT_FALSE(d->contain(ints({1, 7, 3}), found));
  EXPECT_EQ(found->getString(), "[true,false,true]");
  EXPECT_TRUE(d->hasKey(Util::createInt(3)));
  ConstantPtr one = Util::createBool(0);
  EXPECT_TRUE(d->contain(Util::createInt(1), one));
  EXPECT_EQ(one->getBool(), 1);
}

// A key that the key type holds only approximately would find another key: INT holds
// 1.5 and 2^32 + 1 as 1. Such a key is missing, and is not added.
TEST(Dictionary, KeysTheKeyTypeHoldsOnlyApproximatelyAreMissing) {
  DictionaryPtr d = dict(DT_INT, DT_INT);
  ASSERT_TRUE(d->set(ints({1, 2}), ints({10, 20})));
  EXPECT_TRUE(d->getMember(Util::createDouble(1.5))->isNull());
  EXPECT_TRUE(d->getMember(Util::createLong((1LL << 32) + 1))->isNull());
  EXPECT_EQ(d->getMember(Util::createDouble(1.0))->getInt(), 10);  // exact: found
  VectorPtr wide = Util::createVector(DT_LONG, 0, 3);
  long long keys[] = {1, (1LL << 32) + 2, 2};
  wide->appendLong(keys, 3);
  EXPECT_EQ(d->getMember(wide)->getString(), "[10,,20]");
  ConstantPtr found = Util::createVector(DT_BOOL, 3, 3);
  EXPECT_FALSE(d->contain(wide, found));
  EXPECT_EQ(found->getString(), "[true,false,true]");
  EXPECT_FALSE(d->set(Util::createDouble(2.5), Util::createInt(7)));
  d->remove(Util::createDouble(2.5));  // removes no key 2
  EXPECT_EQ(d->size(), 2);
  EXPECT_EQ(d->getMember(Util::createInt(2))->getInt(), 20);

  DictionaryPtr floats = dict(DT_FLOAT, DT_INT);  // a FLOAT key is found by the DOUBLE it was made from
  ASSERT_TRUE(floats->set(Util::createDouble(0.1), Util::createInt(1)));
  EXPECT_EQ(floats->getMember(Util::createDouble(0.1))->getInt(), 1);

  DictionaryPtr flags = dict(DT_BOOL, DT_INT);
  ASSERT_TRUE(flags->set(Util::createBool(1), Util::createInt(1)));
  EXPECT_TRUE(flags->getMember(Util::createInt(2))->isNull());  // 2 is no BOOL
  EXPECT_EQ(flags->getMember(Util::createInt(1))->getInt(), 1);
}

TEST(Dictionary, AnyValuesAreTheVeryObjects) {
  DictionaryPtr d = dict(DT_SYMBOL, DT_ANY);
  ConstantPtr table = ints({1, 2}), scalar = Util::createString("s");
  ASSERT_TRUE(d->set(Util::createSymbol("v"), table));
  ASSERT_TRUE(d->set(Util::createString("s"), scalar));  // STRING keys meet SYMBOL keys
  EXPECT_EQ(d->getMember(Util::createSymbol("v")).get(), table.get());
  EXPECT_EQ(d->getMember(Util::createSymbol("s")).get(), scalar.get());
  EXPECT_EQ(d->values()->get(0).get(), table.get());
  EXPECT_TRUE(d->getMember(Util::createSymbol("none"))->isNull());
  ConstantPtr copy = d->getValue();
  EXPECT_TRUE(copy->equal(d));
  EXPECT_EQ(copy->getMember(Util::createSymbol("v")).get(), table.get());
  d->remove(Util::createSymbol("v"));
  EXPECT_EQ(copy->size(), 2);  // the copy has its own keys
}

TEST(Dictionary, KeysOfManyTypes) {
  struct Case {
    int type;
    ConstantPtr key, other;
  } cases[] = {
      {DT_LONG, Util::createLong(1LL << 40), Util::createLong(5)},
      {DT_DOUBLE, Util::createDouble(0.0), Util::createDouble(1.5)},
      {DT_DATE, Util::createTemporal(DT_DATE, 19000), Util::createTemporal(DT_DATE, 19001)},
      {DT_TIMESTAMP, Util::createTemporal(DT_TIMESTAMP, 1), Util::createTemporal(DT_TIMESTAMP, 2)},
      {DT_DECIMAL64, Util::createDecimal64(150, 2), Util::createDecimal64(1, 0)},
      {DT_UUID, Util::createBinary16(DT_UUID, reinterpret_cast<const unsigned char*>("0123456789abcdef")),
       Util::createNullConstant(DT_UUID)},
      {DT_BLOB, Util::createBlob(std::string("a\0b", 3)), Util::createBlob(std::string("a\0c", 3))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(getDataTypeName(c.type));
    DictionaryPtr d = dict(c.type, DT_INT);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->set(c.key, Util::createInt(1)));
    ASSERT_TRUE(d->set(c.other, Util::createInt(2)));
    EXPECT_EQ(d->size(), 2);
    EXPECT_EQ(d->getMember(c.key->getValue())->getInt(), 1);
    EXPECT_EQ(d->getMember(c.other)->getInt(), 2);
  }
  DictionaryPtr d = dict(DT_DOUBLE, DT_INT);
  d->set(Util::createDouble(0.0), Util::createInt(1));
  EXPECT_EQ(d->getMember(Util::createDouble(-0.0))->getInt(), 1);
  DictionaryPtr dec = dict(DT_DECIMAL64, DT_INT);
  dec->set(Util::createDecimal64(1, 0), Util::createInt(1));  // key scale 0
  EXPECT_EQ(dec->getMember(Util::createDecimal32(100, 2))->getInt(), 1);  // 1.00 is 1
  EXPECT_FALSE(dict(DT_ANY, DT_INT));
  EXPECT_FALSE(dict(DT_INT + DT_ARRAY_BASE, DT_INT));
}

// Holders that keep what they filed into a dictionary trust its change count: every
// set, remove and clear moves it (a failed one too), reads leave it. A producer that
// rewrites the value objects in place trusts its uses counter: it moves with every change
// and every hand-out of the value objects themselves, not with reads that lend none.
TEST(Dictionary, ChangeCountAndUsesCounterMoveWithChangesAndHandOuts) {
  DictionaryPtr d = dict(DT_STRING, DT_ANY);
  uint64_t uses = 0;
  d->countUsesIn(&uses);
  ConstantPtr a = Util::createString("a"), value = Util::createInt(1);
  DictionaryPtr other = dict(DT_STRING, DT_ANY);
  uint64_t seen = d->changeCount(), seenUses = uses;
  auto moved = [&](uint64_t now, uint64_t& before) {
    bool changed = now != before;
    before = now;
    return changed;
  };
  struct Step {
    const char* what;
    std::function<void()> run;
    bool moves;
    bool counts;
  } steps[] = {
      {"set of a new key", [&] { d->set(a, value); }, true, true},
      {"set of a key on the value it has", [&] { d->set(a, value); }, true, true},
      {"set of a vector of keys", [&] { d->set(strings({"b", "c"}), Util::createInt(2)); }, true, true},
      {"getMember", [&] { d->getMember(a); }, false, true},
      {"getMember of keys", [&] { d->getMember(strings({"a", "b"})); }, false, true},
      {"contain", [&] { d->hasKey(a); }, false, false},
      {"keys", [&] { d->keys(); }, false, false},
      {"values", [&] { d->values(); }, false, true},
      {"a copy", [&] { d->getValue(); }, false, true},
      {"size, text, hash and comparison", [&] { d->size(), d->getString(), d->hash(), d->equal(other); }, false,
       false},
      {"remove of a missing key", [&] { d->remove(Util::createString("zz")); }, true, true},
      {"remove", [&] { d->remove(a); }, true, true},
      {"refused set", [&] { EXPECT_ANY_THROW(d->set(a, d)); }, true, true},
      {"clear", [&] { d->clear(); }, true, true},
      {"clear of an empty dictionary", [&] { d->clear(); }, true, true},
  };
  for (Step& step : steps) {
    step.run();
    EXPECT_EQ(moved(d->changeCount(), seen), step.moves) << step.what;
    EXPECT_EQ(moved(uses, seenUses), step.counts) << step.what;
  }
  // A copy counts nowhere; a dictionary told to stop counts no more.
  d->set(a, value);
  DictionaryPtr copy = d->getValue().as<Dictionary>();
  seenUses = uses;
  copy->set(a, value);
  d->countUsesIn(nullptr);
  d->getMember(a);
  d->clear();
  EXPECT_EQ(uses, seenUses);
}

// Text keys are found through their hashes and read back from the key vector: every
// key stays found across the table's growth, removals (which move the later keys),
// copies, clearing and vectors of keys that name a key twice or name keys not yet added.
TEST(Dictionary, TextKeysStayFoundThroughGrowthRemovalCopiesAndBatches) {
  for (int keyType : {DT_STRING, DT_SYMBOL}) {
    SCOPED_TRACE(getDataTypeName(keyType));
    DictionaryPtr d = dict(keyType, DT_INT);
    const int n = 3000;
    // Short and long keys alike (4 to 36 bytes).
    auto key = [](int i) { return "key" + std::to_string(i) + std::string(i % 30, 'x'); };
    for (int i = 0; i < n; ++i) ASSERT_TRUE(d->set(Util::createString(key(i)), Util::createInt(i)));
    ASSERT_TRUE(d->set(Util::createString(""), Util::createInt(-1)));  // the empty text is a key too
    EXPECT_EQ(d->size(), n + 1);
    for (int i = 0; i < n; ++i) ASSERT_EQ(d->getMember(Util::createSymbol(key(i)))->getInt(), i) << key(i);
    EXPECT_EQ(d->getMember(Util::createString(""))->getInt(), -1);
    EXPECT_TRUE(d->getMember(Util::createString("key" + std::to_string(n)))->isNull());

    // A vector of keys: an existing key, a new key named twice (the last value holds)
    // and another new one; a look-up by vector meets keys and missing keys alike.
    ASSERT_TRUE(d->set(strings({key(3), "fresh", "fresh", "other"}), ints({30, 1, 2, 3})));
    EXPECT_EQ(d->size(), n + 3);
    EXPECT_EQ(d->getMember(strings({"fresh", key(3), "none", "other"}, keyType))->getString(), "[2,30,,3]");
    EXPECT_EQ(d->keys()->get(n + 1)->getString(), "fresh");

    ConstantPtr copy = d->getValue();
    std::vector<std::string> removed;
    for (int i = 0; i < n; i += 3) removed.push_back(key(i));
    ASSERT_TRUE(d->remove(strings(removed)));
    EXPECT_EQ(d->size(), n + 3 - static_cast<int>(removed.size()));
    for (int i = 0; i < n; ++i) {
      ConstantPtr value = d->getMember(Util::createString(key(i)));
      if (i % 3 == 0) ASSERT_TRUE(value->isNull()) << key(i);
      else ASSERT_EQ(value->getInt(), i == 3 ? 30 : i) << key(i);
    }
    EXPECT_EQ(d->keys()->get(0)->getString(), key(1));  // order kept, later keys moved up
    ASSERT_TRUE(d->set(Util::createString(key(0)), Util::createInt(7)));  // a removed key comes back last
    EXPECT_EQ(d->keys()->get(d->size() - 1)->getString(), key(0));
    EXPECT_EQ(d->getMember(Util::createString("other"))->getInt(), 3);

    // The copy kept every key and value; changes on either side stay there.
    EXPECT_EQ(copy->size(), n + 3);
    EXPECT_EQ(copy->getMember(Util::createString(key(0)))->getInt(), 0);
    EXPECT_EQ(copy->getMember(Util::createString(key(2999)))->getInt(), 2999);
    ASSERT_TRUE(copy.as<Dictionary>()->set(Util::createString("copy only"), Util::createInt(5)));
    EXPECT_TRUE(d->getMember(Util::createString("copy only"))->isNull());

    d->clear();
    EXPECT_EQ(d->size(), 0);
    EXPECT_TRUE(d->getMember(Util::createString(key(1)))->isNull());
    ASSERT_TRUE(d->set(Util::createString(key(1)), Util::createInt(11)));
    EXPECT_EQ(d->getMember(Util::createString(key(1)))->getInt(), 11);
    EXPECT_EQ(d->keys()->getString(), "[" + key(1) + "]");
  }
}

TEST(Set, MembershipInsertionOrderAndInverse) {
  SetPtr s = Util::createSet(DT_STRING, SymbolBasePtr(), 0);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->append(strings({"c", "a", "c", "b"})));
  EXPECT_EQ(s->size(), 3);
  EXPECT_EQ(s->keys()->getString(), "[c,a,b]");
  EXPECT_EQ(s->getString(), "set(c,a,b)");
  ConstantPtr found = Util::createVector(DT_BOOL, 2, 2);
  EXPECT_FALSE(s->contain(strings({"a", "z"}), found));
  EXPECT_EQ(found->getString(), "[true,false]");
  ASSERT_TRUE(s->inverse(strings({"a", "d"})));
  EXPECT_EQ(s->keys()->getString(), "[c,b,d]");
  ASSERT_TRUE(s->remove(Util::createString("c")));
  EXPECT_EQ(s->keys()->getString(), "[b,d]");
  ConstantPtr copy = s->getValue();
  EXPECT_TRUE(copy->equal(s));
  s->append(Util::createString("e"));
  EXPECT_FALSE(copy->equal(s));
  SetPtr ints = Util::createSet(DT_INT, SymbolBasePtr(), 0);
  EXPECT_FALSE(ints->append(Util::createString("x")));
  EXPECT_EQ(ints->size(), 0);
}

// ---- changes at the memory limit ------------------------------------------------------------

class ContainersAtTheLimit : public ::testing::Test {
 protected:
  void TearDown() override { memory_budget::setLimit(0); }
};

// Texts too long to live inside their elements: each takes a buffer the limit counts.
VectorPtr longTexts(const std::string& what, int from, int count) {
  std::vector<std::string> texts;
  for (int i = from; i < from + count; ++i) texts.push_back(what + "-a-text-longer-than-fifteen-bytes-" + std::to_string(i));
  return strings(texts);
}

VectorPtr range(int from, int count) {
  std::vector<int> values;
  for (int i = from; i < from + count; ++i) values.push_back(i);
  return ints(values);
}

// Makes `change` of `container` under every limit from no room left up to the room it
// needs, in small steps: each refused try leaves the container equal to what it was
// (keys and values still paired), and the try that is done gives what the change gives
// without a limit.
void expectWholeOrNothing(const ConstantPtr& container, const std::function<void(const ConstantPtr&)>& change) {
  auto paired = [](const ConstantPtr& c) { return !c->isDictionary() || c->keys()->size() == c->values()->size(); };
  ConstantPtr before = container->getValue(), expected = container->getValue();
  change(expected);
  int refusals = 0;
  for (long long room = 0;; room += 8 << 10) {
    memory_budget::setLimit(memory_budget::used() + room + 1);
    bool done = false;
    try {
      change(container);
      done = true;
    } catch (const MemoryException&) {
      ++refusals;
    }
    memory_budget::setLimit(0);
    ASSERT_TRUE(paired(container)) << "with " << room << " bytes of room";
    if (done) {
      EXPECT_TRUE(container->equal(expected));
      break;
    }
    ASSERT_TRUE(container->equal(before)) << "refused with " << room << " bytes of room";
  }
  EXPECT_GT(refusals, 0);  // the limit met the change
}

// Makes `change` of `container` with no room left under the limit: it is done, as it is
// without a limit (a removal of keys needs no room).
void expectDoneWithoutRoom(const ConstantPtr& container, const std::function<void(const ConstantPtr&)>& change) {
  ConstantPtr expected = container->getValue();
  change(expected);
  memory_budget::setLimit(memory_budget::used() + 1);
  try {
    change(container);
  } catch (const MemoryException& e) {
    ADD_FAILURE() << "refused: " << e.what();
  }
  memory_budget::setLimit(0);
  EXPECT_TRUE(container->equal(expected));
  EXPECT_EQ(container->keys()->getString(), expected->keys()->getString());
}

TEST_F(ContainersAtTheLimit, DictionaryChangesAreWholeOrNothing) {
  const int n = 5000;
  // Values set for keys half known and half new, long texts as values or as keys.
  DictionaryPtr texts = dict(DT_INT, DT_STRING);
  ASSERT_TRUE(texts->set(range(0, n), longTexts("old", 0, n)));
  expectWholeOrNothing(texts, [&](const ConstantPtr& d) { ASSERT_TRUE(d->set(range(n / 2, n), longTexts("new", 0, n))); });
  DictionaryPtr byText = dict(DT_STRING, DT_INT);
  ASSERT_TRUE(byText->set(longTexts("key", 0, n), range(0, n)));
  expectWholeOrNothing(byText, [&](const ConstantPtr& d) { ASSERT_TRUE(d->set(longTexts("key", n / 2, n), range(-n, n))); });
  // Removals, of keys made beforehand, need no room.
  ConstantPtr textKeys = longTexts("key", 0, n / 2), intKeys = range(0, n / 2), oneKey = Util::createInt(n - 1);
  expectDoneWithoutRoom(byText, [&](const ConstantPtr& d) { ASSERT_TRUE(static_cast<Dictionary&>(*d).remove(textKeys)); });
  expectDoneWithoutRoom(texts, [&](const ConstantPtr& d) { ASSERT_TRUE(static_cast<Dictionary&>(*d).remove(intKeys)); });
  expectDoneWithoutRoom(texts, [&](const ConstantPtr& d) { ASSERT_TRUE(static_cast<Dictionary&>(*d).remove(oneKey)); });
}

TEST_F(ContainersAtTheLimit, SetChangesAreWholeOrNothing) {
  const int n = 5000;
  SetPtr s = Util::createSet(DT_STRING, SymbolBasePtr(), 0);
  ASSERT_TRUE(s->append(longTexts("key", 0, n)));
  expectWholeOrNothing(s, [&](const ConstantPtr& c) { ASSERT_TRUE(static_cast<Set&>(*c).append(longTexts("key", n / 2, n))); });
  ConstantPtr half = longTexts("key", 0, n / 2), one = longTexts("key", n / 2, 1);
  expectDoneWithoutRoom(s, [&](const ConstantPtr& c) { ASSERT_TRUE(static_cast<Set&>(*c).remove(half)); });
  expectDoneWithoutRoom(s, [&](const ConstantPtr& c) { ASSERT_TRUE(static_cast<Set&>(*c).remove(one)); });
}

}  // namespace vlm::dictionary_test
