// The queue position of an order among the levels of its own side of a quote (bids for
// a buy, offers for a sell): the quantities at better, worse and equal prices and the
// number of better levels. Levels of price 0 are skipped.
#pragma once

namespace vlm::MatchingEnginePlugin {

struct QueuePosition {
  long long openVolumeWithBetterPrice = 0;
  long long openVolumeWithWorsePrice = 0;
  long long openVolumeAtOrderPrice = 0;
  int depthWithBetterPrice = 0;
};

inline QueuePosition queuePositionOf(const long long* prices, const long long* qtys, int levels, long long price,
                                     bool isBuy) {
  QueuePosition q;
  for (int i = 0; i < levels; ++i) {
    long long p = prices[i];
    if (p == 0) continue;
    if (p == price) {
      q.openVolumeAtOrderPrice += qtys[i];
    } else if (isBuy ? p > price : p < price) {
      q.openVolumeWithBetterPrice += qtys[i];
      ++q.depthWithBetterPrice;
    } else {
      q.openVolumeWithWorsePrice += qtys[i];
    }
  }
  return q;
}

}  // namespace vlm::MatchingEnginePlugin
