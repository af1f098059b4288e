// The queue position of an order among the levels of its own side of a quote (bids for
// a buy, offers for a sell): the quantities at better, worse and equal prices and the
// number of better levels. Levels of price 0 are skipped, and so are the levels a market
// leaves out (`countsLevel(i)` false: bond levels of another settlement type).
//
// `Qty` is long long, or int128 for the crypto engines' decimals.
#pragma once

namespace vlm::MatchingEnginePlugin {

template <class Qty>
struct BasicQueuePosition {
  Qty openVolumeWithBetterPrice = 0;
  Qty openVolumeWithWorsePrice = 0;
  Qty openVolumeAtOrderPrice = 0;
  int depthWithBetterPrice = 0;
};

using QueuePosition = BasicQueuePosition<long long>;

template <class Price, class Qty, class CountsLevel>
BasicQueuePosition<Qty> queuePositionOf(const Price* prices, const Qty* qtys, int levels, const Price& price,
                                        bool isBuy, CountsLevel countsLevel) {
  BasicQueuePosition<Qty> q;
  for (int i = 0; i < levels; ++i) {
    const Price& p = prices[i];
    if (p == 0 || !countsLevel(i)) continue;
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

template <class Price, class Qty>
BasicQueuePosition<Qty> queuePositionOf(const Price* prices, const Qty* qtys, int levels, const Price& price,
                                        bool isBuy) {
  return queuePositionOf(prices, qtys, levels, price, isBuy, [](int) { return true; });
}

}  // namespace vlm::MatchingEnginePlugin
