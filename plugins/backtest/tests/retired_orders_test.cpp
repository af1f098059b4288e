// The copies of cancelled orders an engine keeps until the day's end: found by id in any
// order of retirement, overwritten in place, stable while more come, and dropped (their
// tracked memory with them) at the day's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_support/memory_budget.h"
#include "plugins/backtest/core/retired_orders.h"

namespace vlm::BacktestPlugin::retired_orders_test {

UserOrderInfo order(long long id, const std::string& symbol) {
  UserOrderInfo o;
  o.orderId = id;
  o.symbol = symbol;
  o.label = "a label too long to be kept inside its string " + std::to_string(id);
  o.status = 2;
  return o;
}

TEST(BacktestRetiredOrders, CopiesAreFoundByIdAcrossChunksAndDroppedAtTheDayEnd) {
  const long long before = memory_budget::used();
  {
    RetiredOrders kept;
    // Ids retired out of order, some before the first one kept (off the index's run),
    // over several chunks.
    std::vector<long long> ids;
    for (long long id = 1000; id < 1200; ++id) ids.push_back(id % 3 == 0 ? id + 1 : id);
    for (long long id : {990LL, 5LL, 1'000'000LL}) ids.push_back(id);
    for (long long id : ids) kept.put(id, order(id, "S" + std::to_string(id % 7)));
    const UserOrderInfo* first = kept.find(1000);
    ASSERT_NE(first, nullptr);
    // A second retirement of an id overwrites its copy, which stays where it was.
    UserOrderInfo again = order(1000, "T");
    again.status = -2;
    kept.put(1000, again);
    EXPECT_EQ(kept.find(1000), first);
    EXPECT_EQ(first->symbol, "T");
    EXPECT_EQ(first->status, -2);
    // (ids of a multiple of 3 were put as the next id: 1003 twice, and so on)
    size_t distinct = 0;
    for (long long id = 0; id <= 1'000'000; ++id) {
      const UserOrderInfo* o = kept.find(id);
      const bool wanted = id == 990 || id == 5 || id == 1'000'000 || (id >= 1000 && id <= 1200 && id % 3 != 0);
      ASSERT_EQ(o != nullptr, wanted) << "id " << id;
      if (!o) continue;
      ++distinct;
      EXPECT_EQ(o->orderId, id);
      if (id != 1000) {
        EXPECT_EQ(o->label, "a label too long to be kept inside its string " + std::to_string(id));
      }
    }
    EXPECT_EQ(kept.size(), distinct);
    EXPECT_GT(memory_budget::used(), before);

    kept.clear();
    EXPECT_EQ(kept.size(), 0u);
    EXPECT_EQ(kept.find(1000), nullptr);
    EXPECT_EQ(kept.find(5), nullptr);
    // The next day starts anew, below the last day's ids as well.
    kept.put(3, order(3, "U"));
    ASSERT_NE(kept.find(3), nullptr);
    EXPECT_EQ(kept.find(3)->symbol, "U");
    EXPECT_EQ(kept.size(), 1u);
  }
  EXPECT_EQ(memory_budget::used(), before);
}

}  // namespace vlm::BacktestPlugin::retired_orders_test
