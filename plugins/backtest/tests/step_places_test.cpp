// Keys of a step found by their order in the previous step.
#include <gtest/gtest.h>

#include "plugins/backtest/core/ordered_string_map.h"

namespace vlm::BacktestPlugin::step_places_test {

// Steps of keys at times: each value found is the key's own, whether the step repeats the
// previous one, reorders it, drops or adds keys, or follows a clear of the map.
TEST(BacktestStepPlaces, EveryKeyFindsItsOwnValueWhateverTheOrder) {
  OrderedStringMap<int> map;
  StepPlaces places;
  const std::vector<std::pair<long long, std::vector<std::string>>> steps = {
      {1, {"A", "B", "C"}}, {2, {"A", "B", "C"}}, {3, {"C", "A"}},      {4, {"A", "D", "B", "C"}},
      {4, {"A"}},           {5, {"B", "B"}},      {6, {"E", "A", "B"}}, {6, {"C"}}};
  int stamp = 0;
  for (size_t s = 0; s < steps.size(); ++s) {
    if (s == 6) map.clear();
    places.enter(steps[s].first);
    for (const std::string& key : steps[s].second) {
      int& value = places.next(map, key);
      ASSERT_EQ(value, map[key]) << "step " << s << " key " << key;
      value = ++stamp;
      EXPECT_EQ(map[key], stamp);
    }
  }
  EXPECT_EQ(map.size(), 4u);  // E, A, B, C after the clear
}

}  // namespace vlm::BacktestPlugin::step_places_test
