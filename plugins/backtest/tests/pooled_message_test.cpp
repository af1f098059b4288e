// Order and trade message dictionaries rewritten in place: whatever a strategy did to the
// message before, the next one holds exactly its own values under the layout's keys, in
// order, and what the strategy keeps of a message stays as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/values/containers.h"
#include "engine/values/scalar.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin::pooled_message_test {

using namespace backtest_test;

const std::vector<std::string> kKeys = {"orderId", "symbol", "price", "label"};

// Writes message `n`: orderId n, symbol "S<n>", price n + 0.5, label "L<n>".
void write(PooledMessage& message, long long n) {
  message.valueToWrite(0).setLong(n);
  message.valueToWrite(1).setString("S" + std::to_string(n));
  message.valueToWrite(2).setDouble(n + 0.5);
  message.valueToWrite(3).setString("L" + std::to_string(n));
}

// The message as "key=value" pairs in its order.
std::string shown(const DictionaryPtr& message) {
  std::string out;
  ConstantPtr keys = message->keys();
  for (INDEX k = 0; k < keys->size(); ++k)
    out += keys->getString(k) + "=" + message->getMember(keys->get(k))->getString() + ";";
  return out;
}

std::string expected(long long n) {
  return "orderId=" + std::to_string(n) + ";symbol=S" + std::to_string(n) + ";price=" + std::to_string(n) +
         ".5;label=L" + std::to_string(n) + ";";
}

// A strategy's change to a written message (message 1); what it keeps of it.
struct Change {
  const char* name;
  std::function<std::vector<ConstantPtr>(const DictionaryPtr&)> apply;
};

const std::vector<Change>& changes() {
  static const std::vector<Change> all = {
      {"nothing", [](const DictionaryPtr&) { return std::vector<ConstantPtr>(); } },
      {"a value replaced", [](const DictionaryPtr& m) { m->set(str("label"), str("mine")); return std::vector<ConstantPtr>(); } },
      {"a key added", [](const DictionaryPtr& m) { m->set(str("seen"), new Bool(true)); return std::vector<ConstantPtr>(); } },
      {"a key removed", [](const DictionaryPtr& m) { m->remove(str("symbol")); return std::vector<ConstantPtr>(); } },
      {"cleared", [](const DictionaryPtr& m) { m->clear(); return std::vector<ConstantPtr>(); } },
      {"two values swapped",
       [](const DictionaryPtr& m) {
         ConstantPtr a = m->getMember(str("symbol")), b = m->getMember(str("label"));
         m->set(str("symbol"), b);
         m->set(str("label"), a);
         return std::vector<ConstantPtr>();
       },
     },
      {"its values kept", [](const DictionaryPtr& m) { return std::vector<ConstantPtr>{m->values()}; }},
      {"a value kept", [](const DictionaryPtr& m) { return std::vector<ConstantPtr>{m->getMember(str("price"))}; }},
      {"a value taken out and kept",
       [](const DictionaryPtr& m) {
         std::vector<ConstantPtr> kept{m->getMember(str("label"))};
         m->set(str("label"), str("other"));
         return kept;
       },
     },
      {"a value removed and kept, a key added",
       [](const DictionaryPtr& m) {
         std::vector<ConstantPtr> kept{m->getMember(str("orderId"))};
         m->remove(str("orderId"));
         m->set(str("extra"), new Double(-1));
         return kept;
       },
     },
  };
  return all;
}

TEST(PooledMessage, NextMessagesHoldTheirOwnValuesWhateverTheStrategyDid) {
  for (const Change& change : changes()) {
    SCOPED_TRACE(change.name);
    PooledMessage message(kKeys, {DT_LONG, DT_STRING, DT_DOUBLE, DT_STRING});
    write(message, 1);
    ASSERT_EQ(shown(message.dictionary()), expected(1));
    std::vector<ConstantPtr> kept = change.apply(message.dictionary());
    std::vector<std::string> keptShows;
    for (const ConstantPtr& value : kept) keptShows.push_back(value->getString());
    for (long long n = 2; n <= 3; ++n) {
      write(message, n);
      EXPECT_EQ(shown(message.dictionary()), expected(n));
      for (size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(kept[k]->getString(), keptShows[k]);
    }
  }
}

TEST(PooledMessage, WritesInPlaceWhenNothingHoldsItsValues) {
  PooledMessage message(kKeys, {DT_LONG, DT_STRING, DT_DOUBLE, DT_STRING});
  write(message, 1);
  const Constant* scalars[] = {&message.valueToWrite(0), &message.valueToWrite(1), &message.valueToWrite(2),
                               &message.valueToWrite(3)};
  write(message, 2);
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(&message.valueToWrite(k), scalars[k]);
  // A held dictionary is in use; let go, it is free again.
  {
    DictionaryPtr held = message.dictionary();
    EXPECT_TRUE(message.inUse());
  }
  EXPECT_FALSE(message.inUse());
}

}  // namespace vlm::BacktestPlugin::pooled_message_test
