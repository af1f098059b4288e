// A dictionary whose values are written when first read: every operation fills it once
// before it runs, and then sees exactly the pairs a plainly written dictionary holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/util/util.h"
#include "engine/values/fill_on_read_dictionary.h"
#include "engine/values/pooled.h"
#include "engine/values/vector.h"

namespace vlm::fill_on_read_dictionary_test {

// Writes `next` into the value under "price" (kept by reference, as a producer does).
struct PriceFiller final : FillOnReadDictionary::Filler {
  ConstantPtr price;
  double next = 0;
  int calls = 0;
  bool fail = false;
  void fill() override {
    ++calls;
    if (fail) throw RuntimeException("the row is gone");
    price->setDouble(next);
  }
};

struct Message {
  Message() : dict(new FillOnReadDictionary(DT_STRING, DT_ANY)) {
    filler.price = Util::createDouble(1.0);
    dict->set(Util::createString("symbol"), Util::createString("A"));
    dict->set(Util::createString("price"), filler.price);
  }
  // The next use: the price to be written when the dictionary is read.
  void defer(double price) {
    filler.next = price;
    dict->defer(&filler);
  }
  ObjectPtr<FillOnReadDictionary> dict;
  PriceFiller filler;
};

TEST(FillOnReadDictionary, EveryOperationFillsOnceFirst) {
  const ConstantPtr price = Util::createString("price");
  struct Case {
    const char* name;
    std::function<std::string(const DictionaryPtr&)> op;
    std::string expected;
  } cases[] = {
      {"size", [](const DictionaryPtr& d) { return std::to_string(d->size()); }, "2"},
      {"getMember", [&](const DictionaryPtr& d) { return d->getMember(price)->getString(); }, "7.5"},
      {"get", [&](const DictionaryPtr& d) { return d->get(price)->getString(); }, "7.5"},
      {"several keys", [](const DictionaryPtr& d) {
         VectorPtr keys = Util::createVector(DT_STRING, 0, 0);
         std::string names[] = {"price", "symbol"};
         keys->appendString(names, 2);
         return d->getMember(keys)->getString();
       }, "(7.5,A)"},
      {"keys", [](const DictionaryPtr& d) { return d->keys()->getString(); }, "[symbol,price]"},
      {"values", [](const DictionaryPtr& d) { return d->values()->getString(); }, "(A,7.5)"},
      {"contain", [&](const DictionaryPtr& d) { return std::to_string(d->hasKey(price)); }, "1"},
      {"text", [](const DictionaryPtr& d) { return d->getString(); }, "symbol->A\nprice->7.5\n"},
      {"script", [](const DictionaryPtr& d) { return d->getScript(); }, "dict([\"symbol\",\"price\"], [\"A\",7.5])"},
      {"copy", [&](const DictionaryPtr& d) { return d->getValue()->getMember(price)->getString(); }, "7.5"},
      {"detached copy", [&](const DictionaryPtr& d) { return detachPooled(d)->getMember(price)->getString(); },
       "7.5"},
      {"set", [&](const DictionaryPtr& d) {
         d->set(Util::createString("extra"), Util::createInt(3));
         return d->getString();
       }, "symbol->A\nprice->7.5\nextra->3\n"},
      {"remove", [](const DictionaryPtr& d) {
         d->remove(Util::createString("symbol"));
         return d->getString();
       }, "price->7.5\n"},
  };
  for (const Case& c : cases) {
    Message m;
    m.dict->setPooled(true);
    m.defer(7.5);
    EXPECT_TRUE(m.dict->deferred());
    EXPECT_EQ(c.op(m.dict), c.expected) << c.name;
    EXPECT_EQ(m.filler.calls, 1) << c.name;
    EXPECT_FALSE(m.dict->deferred()) << c.name;
    c.op(m.dict);
    EXPECT_EQ(m.filler.calls, 1) << c.name << ": filled once";
  }
}

TEST(FillOnReadDictionary, UntouchedUsesCostNothingAndTheLastOneIsWritten) {
  Message m;
  for (double p : {2.0, 3.0, 4.0}) m.defer(p);
  EXPECT_EQ(m.filler.calls, 0);
  m.dict->fillNow();
  EXPECT_EQ(m.filler.calls, 1);
  EXPECT_DOUBLE_EQ(m.filler.price->getDouble(), 4.0);
  m.dict->fillNow();  // nothing deferred: nothing to do
  EXPECT_EQ(m.filler.calls, 1);
  // A producer that lets go of its filler leaves the values as they are.
  m.defer(5.0);
  m.dict->defer(nullptr);
  EXPECT_DOUBLE_EQ(m.dict->getMember(Util::createString("price"))->getDouble(), 4.0);
  EXPECT_EQ(m.filler.calls, 1);
}

// Compared either way round with a plain dictionary of the same pairs, it fills first.
TEST(FillOnReadDictionary, ComparisonsSeeTheFilledPairs) {
  DictionaryPtr plain = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
  plain->set(Util::createString("symbol"), Util::createString("A"));
  plain->set(Util::createString("price"), Util::createDouble(9.0));
  for (bool plainFirst : {false, true}) {
    Message m;
    m.defer(9.0);
    EXPECT_TRUE(plainFirst ? plain->equal(m.dict) : m.dict->equal(plain)) << plainFirst;
    EXPECT_EQ(m.filler.calls, 1);
    EXPECT_EQ(m.dict->hash(), plain->hash());
  }
}

// A filler that fails reports it to the operation, which does not run; it is not called
// again, and the values stay as they were.
TEST(FillOnReadDictionary, AFailingFillerIsCalledOnce) {
  Message m;
  m.filler.fail = true;
  m.defer(8.0);
  EXPECT_THROW(m.dict->getMember(Util::createString("price")), RuntimeException);
  EXPECT_DOUBLE_EQ(m.dict->getMember(Util::createString("price"))->getDouble(), 1.0);
  EXPECT_EQ(m.filler.calls, 1);
}

// Reads by text key answer from the values found before while the pairs stay as they
// are; every change of the pairs, a key rewritten in place or another key object of the
// same text still get exactly what a plain look-up gives.
TEST(FillOnReadDictionary, RepeatedKeyReadsFollowEveryChangeOfThePairs) {
  const ConstantPtr price = Util::createString("price");
  struct Case {
    const char* name;
    std::function<void(FillOnReadDictionary&)> change;
    std::string expected;  // the price read after the change ("" for null)
  } cases[] = {
      {"nothing", [](FillOnReadDictionary&) {}, "1"},
      {"set anew", [](FillOnReadDictionary& d) { d.set(Util::createString("price"), Util::createDouble(2.5)); }, "2.5"},
      {"removed", [](FillOnReadDictionary& d) { d.remove(Util::createString("price")); }, ""},
      {"cleared and set", [](FillOnReadDictionary& d) {
         d.clear();
         d.set(Util::createString("price"), Util::createInt(7));
       }, "7"},
      {"values replaced", [](FillOnReadDictionary& d) {
         d.replaceValues([](const ConstantPtr& v) -> ConstantPtr {
           return v->getType() == DT_DOUBLE ? Util::createDouble(v->getDouble() * 3) : v;
         });
       }, "3"},
  };
  for (const Case& c : cases) {
    Message m;
    const ConstantPtr first = m.dict->getMember(price);
    EXPECT_EQ(first.get(), m.filler.price.get()) << c.name << ": the dictionary's own value object";
    EXPECT_EQ(m.dict->getMember(price).get(), first.get()) << c.name;
    c.change(*m.dict);
    for (int read = 0; read < 2; ++read) {
      const ConstantPtr now = m.dict->getMember(price);
      EXPECT_EQ(now->isNull() ? std::string() : now->getString(), c.expected) << c.name << " read " << read;
    }
  }
  // More keys than the dictionary keeps found, asked by other key objects of the same text
  // and by a key whose text is rewritten in place.
  Message m;
  for (int k = 0; k < 6; ++k) m.dict->set(Util::createString("k" + std::to_string(k)), Util::createInt(k));
  for (int round = 0; round < 3; ++round)
    for (int k = 0; k < 6; ++k)
      EXPECT_EQ(m.dict->getMember(Util::createString("k" + std::to_string(k)))->getInt(), k) << round << " " << k;
  const ConstantPtr key = Util::createString("k1");
  EXPECT_EQ(m.dict->getMember(key)->getInt(), 1);
  key->setString("k4");
  EXPECT_EQ(m.dict->getMember(key)->getInt(), 4);
  key->setString("absent");
  EXPECT_TRUE(m.dict->getMember(key)->isNull());
  m.dict->set(key, Util::createInt(9));
  EXPECT_EQ(m.dict->getMember(Util::createString("absent"))->getInt(), 9);
}

// A producer counting the uses of its values sees every read hand a value out, the
// repeated ones included.
TEST(FillOnReadDictionary, EveryKeyReadCountsAsAUseOfTheValues) {
  Message m;
  uint64_t uses = 0;
  m.dict->countUsesIn(&uses);
  const ConstantPtr price = Util::createString("price");
  for (uint64_t read = 1; read <= 3; ++read) {
    m.dict->getMember(price);
    EXPECT_EQ(uses, read);
  }
  m.dict->countUsesIn(nullptr);
}

}  // namespace vlm::fill_on_read_dictionary_test
