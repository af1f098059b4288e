// The quotes a quotation flow hands one snapshot or bar simulator, held back for the
// symbols without orders (see HeldQuotes) and handed over, oldest first, before anything
// reads or changes their handlers. Snapshots are held as their rows in the table being
// appended, read in place through `rows` (the last two a symbol had); bars as copies of
// their records (the last one). The stock and futures engines feed their simulators
// through it, each as `Feeds`:
//
//   void processSnapshot(HeldSymbol& entry, const SnapshotRow& row, bool held);
//   void processBar(HeldSymbol& entry, const Bar& bar);
//       one quote of the entry's symbol to the simulator now (`held`: one handed over
//       late, which must not overwrite the record the simulator may still be reading);
//   bool mayWait(const HeldSymbol& entry, long long time, bool bar) const;
//   void reached(HeldSymbol& entry, long long time, bool bar);
//       the market's own rule: whether a quote of `time` may wait, as one that changes
//       nothing of the handler but its latest quotes (and its time), and what the entry
//       notes once a quote of `time` reached the handler.
#pragma once

#include <string>

#include "plugins/backtest/quotation/held_quotes.h"
#include "plugins/backtest/quotation/snapshot_row_reads.h"

namespace vlm::BacktestPlugin {

template <class Feeds, class Bar>
class HeldQuoteFeed {
 public:
  using Snapshots = HeldQuotes<HeldSnapshot, 2>;
  using Bars = HeldQuotes<Bar, 1>;
  using SnapshotEntry = typename Snapshots::Symbol;
  using BarEntry = typename Bars::Symbol;

  explicit HeldQuoteFeed(Feeds& feeds) : feeds_(feeds) {}
  HeldQuoteFeed(const HeldQuoteFeed&) = delete;
  HeldQuoteFeed& operator=(const HeldQuoteFeed&) = delete;

  // Table row `row` of `time` (one `rows` reads): held back for the entry, or to the
  // simulator now after the ones it holds.
  void snapshotRow(SnapshotEntry& entry, long long row, long long time) {
    if (Snapshots::mayHold(entry) && feeds_.mayWait(entry, time, false)) {
      snapshots.hold(entry, HeldSnapshot{row});
      return;
    }
    SnapshotRow quote;
    rows.read(row, quote);
    snapshotNow(entry, quote);
  }
  // A snapshot read otherwise, to the simulator now after the ones the entry holds.
  void snapshotNow(SnapshotEntry& entry, const SnapshotRow& row) {
    snapshots.release(entry, [this](auto& s, const HeldSnapshot& held) { processHeld(s, held); });
    feeds_.processSnapshot(entry, row, false);
    reached(entry, row.time, false);
  }
  // A bar: held back for the entry when `mayHold`, else to the simulator now after the
  // one the entry holds.
  void bar(BarEntry& entry, const Bar& bar, bool mayHold) {
    if (mayHold && Bars::mayHold(entry) && feeds_.mayWait(entry, bar.time, true)) {
      bars.hold(entry, bar);
      return;
    }
    bars.release(entry, [this](auto& s, const Bar& held) { feeds_.processBar(s, held); });
    feeds_.processBar(entry, bar);
    reached(entry, bar.time, true);
  }

  // Every held quote to the simulator, oldest first per symbol.
  void releaseAll() {
    snapshots.releaseAll([this](auto& s, const HeldSnapshot& held) { processHeld(s, held); });
    bars.releaseAll([this](auto& s, const Bar& held) { feeds_.processBar(s, held); });
  }
  // Forgets the held quotes unfed (their table is going after a failure).
  void dropAll() {
    snapshots.dropAll();
    bars.dropAll();
  }
  bool holdsAny() const { return snapshots.holdsAny() || bars.holdsAny(); }
  // An order or cancel request of `symbol` is going to the simulator: its held quotes
  // (snapshots, or `bars`) go first, and none are held for it until the simulator's reset.
  void beforeOrder(const std::string& symbol, bool barQuotes) {
    if (barQuotes) {
      BarEntry& entry = bars.of(symbol);
      bars.release(entry, [this](auto& s, const Bar& held) { feeds_.processBar(s, held); });
      entry.ordered = true;
    } else {
      SnapshotEntry& entry = snapshots.of(symbol);
      snapshots.release(entry, [this](auto& s, const HeldSnapshot& held) { processHeld(s, held); });
      entry.ordered = true;
    }
  }
  // After the simulator's reset (every held quote reached it before).
  void simulatorReset() {
    snapshots.simulatorReset();
    bars.simulatorReset();
  }

  Snapshots snapshots;
  Bars bars;
  SnapshotRowReads rows;  // the table whose rows snapshots are held as

 private:
  void processHeld(SnapshotEntry& entry, const HeldSnapshot& held) {
    SnapshotRow row;
    rows.read(held.row, row);
    feeds_.processSnapshot(entry, row, true);
  }
  void reached(HeldSymbol& entry, long long time, bool barQuote) {
    entry.seen = true;
    feeds_.reached(entry, time, barQuote);
  }

  Feeds& feeds_;
};

}  // namespace vlm::BacktestPlugin
