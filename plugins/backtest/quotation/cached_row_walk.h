// Walking a range of table rows through a quotation source's cached batches: the slots of
// the current batch are handed over, the next batch is read when the range goes on past
// it, and so on until the range ends.
#pragma once

#include "plugins/backtest/quotation/quotation_source.h"

namespace vlm::BacktestPlugin {

// Hands the rows [cursor, target) to `process(firstSlot, endSlot)` batch by batch, calling
// `fetch()` (which reads the next batch into `source`) whenever the range reaches the end
// of the cached batch. A range that ends exactly at the end of the table's last batch is
// processed up to that batch's end, not fetched past.
template <class Process, class Fetch>
void walkCachedRows(const QuotationSource& source, long long cursor, long long target, Process&& process,
                    Fetch&& fetch) {
  const auto slotOf = [](long long row) { return static_cast<int>(row % QUOTATION_BATCH_ROWS); };
  while (target >= source.batchEnd) {
    if (target == source.batchEnd && target == source.rowCount) {
      const int end = slotOf(target);
      process(slotOf(cursor), end == 0 && target > cursor ? QUOTATION_BATCH_ROWS : end);
      return;
    }
    process(slotOf(cursor), QUOTATION_BATCH_ROWS);
    fetch();
    cursor = source.batchStart;
  }
  process(slotOf(cursor), slotOf(target));
}

}  // namespace vlm::BacktestPlugin
