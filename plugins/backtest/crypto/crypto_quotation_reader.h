// The quotation tables of a cryptocurrency backtest, read row by row. Binding a table
// checks and converts its columns to the layout of the quotation kind ("Quotation":
// snapshots, snapshots with trade arrays, or bars; decimals at scale 8, level arrays as
// DECIMAL128 array vectors) and builds the table the strategy's messages show: the
// converted columns of the layout with "symbol" first.
#pragma once

#include <string_view>
#include <vector>

#include "plugins/backtest/crypto/crypto_quote_rows.h"
#include "plugins/backtest/quotation/table_spec.h"

namespace vlm::BacktestPlugin {

// The value of `field` in `row` of the table bound to `spec` (T: int for INT and DATE,
// long long for LONG and TIMESTAMP, std::string_view for texts, int128 for decimals).
template <class T>
const T& specCell(TableSpec& spec, size_t field, INDEX row) {
  auto* it = static_cast<VectorIterator<T>*>(spec.iterators[field].get());
  it->seek(static_cast<uint64_t>(row));
  return *static_cast<const T*>(it->current);
}
// The values of a DECIMAL128 array field in `row`.
DecimalLevels specLevels(TableSpec& spec, size_t field, INDEX row);

class CryptoQuotationReader {
 public:
  // The layout of a quotation mode (0 snapshots, 1 snapshots with trades, 2 bars, 3 as 0)
  // and its class "Quotation".
  void createLayout(int quoteMode);
  // Refuses a missing column or one that cannot be converted with the table-spec texts
  // ("[PLUGIN::BACKTEST] Invalid table for Quotation: column [<name>] ...").
  void bind(const TablePtr& table);

  INDEX rows() const { return rowCount; }
  std::string_view symbol(INDEX row);
  void readSnapshot(INDEX row, CryptoSnapshotRow& out);
  void readBar(INDEX row, CryptoBarRow& out);

  TableSpec spec;
  TablePtr messageTable;  // the converted columns, "symbol" first
  std::vector<ConstantPtr> messageColumns;  // its columns

 private:
  template <class T>
  const T& plain(size_t field, INDEX row) {
    return specCell<T>(spec, field, row);
  }
  DecimalLevels levels(size_t field, INDEX row) { return specLevels(spec, field, row); }

  int mode = 0;
  INDEX rowCount = 0;
};

}  // namespace vlm::BacktestPlugin
