/*
 * Finds the table columns an XBond engine works with and stores their positions in the
 * EngineArgument. Creation arguments 3 to 6 supply a dummy quote table, its column map, a dummy
 * user-order table and its column map; the kind of each is checked before it is used. The settings
 * and exchange name already in the argument decide which columns are looked up, so they must be
 * filled in first. Errors are reported by exception, and by then the argument may be partly
 * filled.
 */
#include "plugins/matching_engine/core/xbond_column_maps.h"

#include "engine/plugin_bases/matching/table_index.h"
#include "engine/tables/table.h"
#include "engine/values/containers.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

namespace xbond_column_maps_detail {

const char* const kQuoteContext = "XBond snapshot";
const char* const kUserOrderContext = "XBond user order";

[[noreturn]] void illegalXbondArgument(const std::string& message) { throw IllegalArgumentException("createMatchEngine", message); }

// The length is tested first, so a short argument list is not read past its end. A missing, null
// or non-table argument gives the same message.
TablePtr requireTable(const std::vector<ConstantPtr>& args, size_t position, const char* message) {
  if (args.size() <= position || !args[position] || !args[position]->isTable()) illegalXbondArgument(message);
  return args[position].as<Table>();
}

void requireStringMap(const std::vector<ConstantPtr>& args, size_t position, const std::string& name) {
  // A missing argument becomes a null pointer, so it is refused with the same message as a value
  // that is no dictionary.
  const ConstantPtr map = args.size() > position ? args[position] : ConstantPtr();
  if (!map || !map->isDictionary()) illegalXbondArgument(name + " must be a dictionary.");
  // The cast relies on the isDictionary check above, which does not return on failure.
  auto* d = static_cast<Dictionary*>(map.get());
  if (d->getKeyType() != DT_STRING || d->getValueType() != DT_STRING)
    illegalXbondArgument(name + " must be a dictionary with string key and string value.");
}

}  // namespace xbond_column_maps_detail

using namespace xbond_column_maps_detail;

// names[i] is looked up for fields[i], so the two lists must run in the same order. Positions 0 to
// columns() - 1 are accepted: with 5 columns, 4 passes and 5 throws. Fields ahead of a failing
// name have already been written.
void resolveColumnIndexes(const std::vector<int*>& fields, const std::vector<std::string>& names,
                          const TablePtr& dummy, const ConstantPtr& map, const std::string& context) {
  if (fields.size() != names.size())
    throw RuntimeException(context + " tableIndex and columnName must have the same size");
  for (size_t i = 0; i < names.size(); ++i) {
    int position = getColumnIndexFromDummyTable(dummy, map, names[i], context);
    if (position < 0 || position >= dummy->columns())
      throw RuntimeException(names[i] + " in " + context + " must be a table column");
    *fields[i] = position;
  }
}

void getXBondTableIndex(const std::vector<ConstantPtr>& args, EngineArgument& argument) {
  const Config& config = argument.config;
  TablePtr quotes = requireTable(args, 3, "dummyQuoteTable must be a table object.");
  argument.quoteColumnNames = positionalColumnNames(quotes);
  requireStringMap(args, 4, "quotationColMap");
  const ConstantPtr& quoteMap = args[4];
  // Selects price or yield columns for the same index fields: outside price mode, q.bidPrice holds
  // the position of "bidYield" and q.tradePrice that of "yield".
  bool prices = config.bondPriceMode;
  XBondQuoteTableIndex q;
  int count = 0;
  // The braced lists are parallel: a field's pointer, category, name and flag share one place in
  // each, so a new column has to go into all four at the same place.
  setIndexAndCheckColumnType(
      {&q.symbol, &q.symbolSource, &q.timestamp, &q.bidPrice, &q.bidSize, &q.bidSettlType, &q.askPrice, &q.askSize,
       &q.askSettlType, &q.tradePrice, &q.tradeQty, &q.settlType},
      {LITERAL, LITERAL, TEMPORAL, FLOATING, INTEGRAL, INTEGRAL, FLOATING, INTEGRAL, INTEGRAL, FLOATING, INTEGRAL,
       INTEGRAL},
      {"symbol", "symbolSource", "timestamp", prices ? "bidMDEntryPx" : "bidYield", "bidMDEntrySize", "bidSettlType",
       prices ? "askMDEntryPx" : "askYield", "askMDEntrySize", "askSettlType", prices ? "tradePrice" : "yield",
       "tradeQty", "settlType"},
      {false, false, false, true, true, true, true, true, true, true, true, true}, count, quotes, quoteMap,
      kQuoteContext);
  checkQuoteTimeColumn(quotes, q.timestamp, "timestamp");
  if (config.bondYieldColumn)
    setIndexAndCheckColumnType({&q.yield}, {FLOATING}, {"yield"}, {true}, count, quotes, quoteMap, kQuoteContext);
  // The party columns are looked up for this exchange alone; for others q.bidParty and q.askParty
  // keep their defaults.
  if (argument.exchange == "CFFEX")
    resolveColumnIndexes({&q.bidParty, &q.askParty}, {"bidParty", "askParty"}, quotes, quoteMap, kQuoteContext);
  // q is copied here, so the optional yield and party positions have to be resolved before this
  // line to reach the argument.
  argument.quoteIndex = q;
  // Positions and categories pair up by place, so the two lists must keep the same order and
  // length.
  argument.quoteColumnPositions = {q.symbol, q.symbolSource, q.timestamp};
  argument.quoteColumnCategories = {LITERAL, LITERAL, TEMPORAL};

  TablePtr orders = requireTable(args, 5, "dummyUserOrderTable must be a table object.");
  requireStringMap(args, 6, "userOrderColMap");
  argument.userOrderColumnNames = positionalColumnNames(orders);
  XBondUserOrderTableIndex u;
  // One row carries both a bid and an ask side. As with quotes, the mode decides whether
  // u.bidPrice and u.askPrice point at price or yield columns.
  setIndexAndCheckColumnType(
      {&u.symbol, &u.timestamp, &u.orderType, &u.direction, &u.orderId, &u.settlType, &u.bidPrice, &u.bidQty,
       &u.askPrice, &u.askQty, &u.channel},
      {LITERAL, TEMPORAL, INTEGRAL, INTEGRAL, INTEGRAL, INTEGRAL, FLOATING, INTEGRAL, FLOATING, INTEGRAL, LITERAL},
      {"symbol", "timestamp", "orderType", "direction", "orderId", "settlType", prices ? "bidPrice" : "bidYield",
       "bidQty", prices ? "askPrice" : "askYield", "askQty", "channel"},
      {}, count, orders, args[6], kUserOrderContext);
  argument.userOrderIndex = u;
}

}  // namespace vlm::MatchingEnginePlugin
