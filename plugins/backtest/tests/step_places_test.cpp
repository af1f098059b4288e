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

// A place kept with the map's generation holds while the generation does: inserts keep
// it; a clear, or a map assigned over this one (copied or moved), change it.
TEST(BacktestStepPlaces, GenerationChangesWheneverKeptPlacesMayNoLongerHold) {
  OrderedStringMap<int> map, other;
  map["A"] = 1;
  const size_t kept = map.generation();
  map["B"] = 2;
  EXPECT_EQ(map.generation(), kept);
  map.clear();
  EXPECT_NE(map.generation(), kept);
  other["B"] = 3;
  for (int round = 0; round < 2; ++round) {
    const size_t before = map.generation(), source = other.generation();
    if (round == 0) {
      map = other;
      EXPECT_EQ(other.generation(), source);
    } else {
      map = std::move(other);
      EXPECT_NE(other.generation(), source);  // what the source keeps is not what it held
    }
    EXPECT_NE(map.generation(), before);
    EXPECT_EQ(map.at(0).second, 3);
  }
}

}  // namespace vlm::BacktestPlugin::step_places_test
