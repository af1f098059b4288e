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

}  // namespace vlm::fill_on_read_dictionary_test
