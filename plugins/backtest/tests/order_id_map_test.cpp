// The map from simulator order ids to user order ids: a run of nearly consecutive ids,
// ids off the run, replaced values and a cleared map.
#include <gtest/gtest.h>

#include <map>

#include "plugins/backtest/core/order_id_map.h"

namespace vlm::BacktestPlugin::order_id_map_test {

// Checks every id of [from, to] against a std::map holding what was assigned.
void expectSame(const OrderIdMap& map, const std::map<long long, long long>& model, long long from, long long to) {
  for (long long id = from; id <= to; ++id) {
    auto found = model.find(id);
    const long long* value = map.find(id);
    if (found == model.end()) {
      EXPECT_EQ(value, nullptr) << "id " << id;
    } else {
      ASSERT_NE(value, nullptr) << "id " << id;
      EXPECT_EQ(*value, found->second) << "id " << id;
    }
  }
}

TEST(BacktestOrderIdMap, FindsWhatWasAssignedOnAndOffTheRun) {
  OrderIdMap map;
  std::map<long long, long long> model;
  auto assign = [&](long long id, long long value) {
    map.assign(id, value);
    model[id] = value;
  };
  EXPECT_TRUE(map.empty());
  // A run with gaps (cancels take ids too), ids before its start and far past its end,
  // a far id the run later reaches, and replaced values.
  for (long long id = 100; id < 3000; id += 3) assign(id, id * 10);
  assign(5, 1);             // before the run
  assign(-7, 2);            // negative
  assign(1'000'000, 3);     // far past the end
  assign(3500, 4);          // past the end, within reach
  assign(103, 77);          // replaces a value on the run
  assign(5, 9);             // replaces a value off the run
  assign(20'000, 5);        // off the run now ...
  for (long long id = 3501; id <= 20'100; ++id) assign(id, -id);  // ... and reached by it later
  EXPECT_FALSE(map.empty());
  expectSame(map, model, -10, 20'200);
  expectSame(map, model, 999'990, 1'000'010);

  map.clear();
  model.clear();
  EXPECT_TRUE(map.empty());
  expectSame(map, model, -10, 6200);
  // A new run may start anywhere, below the old one as well.
  for (long long id = 1; id < 50; ++id) assign(id, id + 1);
  assign(1'000'000, 8);
  expectSame(map, model, 0, 60);
  expectSame(map, model, 1'000'000, 1'000'000);
}

}  // namespace vlm::BacktestPlugin::order_id_map_test
