/*
 * Turns the dummy tables and column maps given at engine creation into index records: for each
 * role a column plays, its position in the table. Each record type has a list of role specs, and
 * one generic resolver walks it, finds each column through the map, checks its kind and stores the
 * position through a member pointer. The quote side also records the positions and categories of
 * its checked columns in the EngineArgument. The crypto entry points resolve both tables before
 * they derive the shared decimal scale, since that step relies on the checks made on the way. A
 * bad argument raises an error that names the role or argument concerned.
 */
#include "engine/plugin_bases/matching/table_index.h"

#include "engine/plugin_bases/matching/order_time.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

namespace table_index_detail {

// The function named in the errors raised by illegal(), whichever entry point was called.
const char* const kCreateFunction = "createMatchEngine";
// These two name the tables in error messages; they are not looked up anywhere.
const char* const kQuoteContext = "dummyQuoteTable";
const char* const kUserOrderContext = "dummyUserOrderTable";

// One role of an index record: where its position goes, its name, the category its
// column must have (NOTHING: not checked), whether the column is an array vector, and
// whether the role may be absent.
template <class Record>
struct RoleSpec {
  // A pointer to member, so one resolver can fill records of different types: `record.*spec.field`
  // is the int to set.
  int Record::*field;
  const char* role;
  int category;
  bool array;
  // An absent optional role gets position -1; readers of the record must test for it before using
  // the position.
  bool optional;
};

// The order matters: it is the order in which positions and categories are appended for the quote
// side, and the order in which errors are found.
template <class Record>
using Roles = std::vector<RoleSpec<Record>>;

[[noreturn]] void illegal(const std::string& message) { throw IllegalArgumentException(kCreateFunction, message); }

// Compares categories, not exact types, so a role accepts each type of its category. An array
// column is judged by its element type, and its shape must match as well: a scalar bidPrice column
// fails though its category is right, and so does an array lastPrice.
void checkColumnKind(const TablePtr& dummy, int position, const std::string& role, int category, bool array,
                     const std::string& context) {
  int type = dummy->getColumnType(position);
  bool isArray = isArrayType(type);
  if (getCategoryOf(elementType(type)) != category || isArray != array)
    illegal(role + " in " + context + " must be " + getCategoryName(category) + (array ? " array vector" : ""));
}

// Must run before the table and the dictionary are cast and read. An argument that was not given
// arrives here as a null pointer and gets the same message as one of the wrong kind.
void checkDummyAndMap(const ConstantPtr& dummy, const ConstantPtr& map, const std::string& dummyName,
                      const std::string& mapName) {
  if (!dummy || !dummy->isTable()) illegal(dummyName + " must be a table object.");
  if (!map || !map->isDictionary()) illegal(mapName + " must be a dictionary.");
  // The cast is valid only because isDictionary was tested just above and illegal() doesn't
  // return.
  auto* d = static_cast<Dictionary*>(map.get());
  if (d->getKeyType() != DT_STRING || d->getValueType() != DT_STRING)
    illegal(mapName + " must be a dictionary with string key and string value.");
}

// Resolves every role of `roles` into `record`; the positions and categories of the
// checked roles are added to the two lists when they are given.
template <class Record>
void resolveRoles(const Roles<Record>& roles, const TablePtr& dummy, const ConstantPtr& map, const std::string& context,
                  Record& record, std::vector<int>* positions = nullptr, std::vector<int>* categories = nullptr) {
  // The two lists grow together, so entry i of both describes the same column. They hold only the
  // roles that were found and checked: an absent optional role or one of category NOTHING leaves
  // no entry, and a list index is therefore not a role's index.
  for (const RoleSpec<Record>& spec : roles) {
    int position = getColumnIndexFromDummyTable(dummy, map, spec.role, context);
    if (position < 0) {
      // A missing optional role is no error: control falls through and stores the -1.
      if (!spec.optional) illegal(std::string(spec.role) + " in " + context + " must be a table column");
    } else if (spec.category != NOTHING) {
      checkColumnKind(dummy, position, spec.role, spec.category, spec.array, context);
      if (positions) positions->push_back(position);
      if (categories) categories->push_back(spec.category);
    }
    // Reached for each role that raised nothing, whether found, unchecked or absent, so no listed
    // field keeps its old value.
    record.*spec.field = position;
  }
}

// The quote side: dummy table and map checked, names "col<i>", roles resolved.
template <class Record>
Record resolveQuotes(const std::vector<ConstantPtr>& args, const Roles<Record>& roles, EngineArgument& argument) {
  // Creation arguments by position: 3 and 4 are the quote table and its map, 5 and 6 the user
  // order table and its map. A short list gives null pointers here, which checkDummyAndMap
  // refuses.
  ConstantPtr dummy = args.size() > 3 ? args[3] : ConstantPtr();
  ConstantPtr map = args.size() > 4 ? args[4] : ConstantPtr();
  checkDummyAndMap(dummy, map, kQuoteContext, "quotationColMap");
  TablePtr table = dummy.as<Table>();
  argument.quoteColumnNames = positionalColumnNames(table);
  // resolveRoles appends, so the lists are emptied first; otherwise an argument used twice would
  // hold the columns of both runs.
  argument.quoteColumnPositions.clear();
  argument.quoteColumnCategories.clear();
  Record record;
  resolveRoles(roles, table, map, kQuoteContext, record, &argument.quoteColumnPositions,
               &argument.quoteColumnCategories);
  // Runs after the roles are resolved, as it needs their positions. The TEMPORAL roles in the
  // quote lists are mandatory, so the position can't be -1 here; an optional one would need a test
  // first.
  for (const RoleSpec<Record>& spec : roles)
    if (spec.category == TEMPORAL) checkQuoteTimeColumn(table, record.*spec.field, spec.role);
  return record;
}

// The counterpart of resolveQuotes for arguments 5 and 6. It passes no lists to resolveRoles:
// positions and categories are kept for quote columns only.
template <class Record>
Record resolveUserOrders(const std::vector<ConstantPtr>& args, const Roles<Record>& roles, EngineArgument& argument) {
  ConstantPtr dummy = args.size() > 5 ? args[5] : ConstantPtr();
  ConstantPtr map = args.size() > 6 ? args[6] : ConstantPtr();
  checkDummyAndMap(dummy, map, kUserOrderContext, "userOrderColMap");
  TablePtr table = dummy.as<Table>();
  argument.userOrderColumnNames = positionalColumnNames(table);
  Record record;
  resolveRoles(roles, table, map, kUserOrderContext, record);
  return record;
}

// ---- the roles of each record, in record order ----------------------------------------

const Roles<TickQuoteTableIndex>& tickRoles() {
  using R = TickQuoteTableIndex;
  // Built on the first call and shared after that, as it depends on no argument. All ten roles are
  // mandatory scalars, so a tick engine's position list has ten entries.
  static const Roles<R> roles = {
      {&R::symbol, "symbol", LITERAL, false, false},         {&R::timestamp, "timestamp", TEMPORAL, false, false},
      {&R::sourceType, "sourceType", INTEGRAL, false, false}, {&R::orderType, "orderType", INTEGRAL, false, false},
      {&R::price, "price", FLOATING, false, false},           {&R::qty, "qty", INTEGRAL, false, false},
      {&R::buyNo, "buyNo", INTEGRAL, false, false},           {&R::sellNo, "sellNo", INTEGRAL, false, false},
      {&R::direction, "direction", INTEGRAL, false, false},   {&R::seqNum, "seqNum", INTEGRAL, false, false},
  };
  return roles;
}

// Returned by value because the list depends on `withTrades`, so one shared static list would not
// do. symbolSource may be absent but is checked when present: the position list has 11 or 12
// entries without trades, 13 or 14 with them.
Roles<SnapshotQuoteTableIndex> snapshotRoles(bool withTrades) {
  using R = SnapshotQuoteTableIndex;
  Roles<R> roles = {
      {&R::symbol, "symbol", LITERAL, false, false},
      {&R::symbolSource, "symbolSource", LITERAL, false, true},
      {&R::timestamp, "timestamp", TEMPORAL, false, false},
      {&R::lastPrice, "lastPrice", FLOATING, false, false},
      {&R::upLimitPrice, "upLimitPrice", FLOATING, false, false},
      {&R::downLimitPrice, "downLimitPrice", FLOATING, false, false},
      {&R::totalBidQty, "totalBidQty", INTEGRAL, false, false},
      {&R::totalOfferQty, "totalOfferQty", INTEGRAL, false, false},
      {&R::bidPrice, "bidPrice", FLOATING, true, false},
      {&R::bidQty, "bidQty", INTEGRAL, true, false},
      {&R::offerPrice, "offerPrice", FLOATING, true, false},
      {&R::offerQty, "offerQty", INTEGRAL, true, false},
  };
  // Without trades these roles are not looked up at all: their record fields keep their initial
  // values, and trade columns in the table are neither required nor checked.
  if (withTrades) {
    roles.push_back({&R::tradePrice, "tradePrice", FLOATING, true, false});
    roles.push_back({&R::tradeQty, "tradeQty", INTEGRAL, true, false});
  }
  return roles;
}

// Serves minute and day bars of both stocks and futures. `amount` is of category NOTHING, so its
// position is stored but its type is not checked and it has no entry in the position list: ten
// roles, nine entries. Note that low comes before high.
const Roles<MidLowFreqTableIndex>& barRoles() {
  using R = MidLowFreqTableIndex;
  static const Roles<R> roles = {
      {&R::symbol, "symbol", LITERAL, false, false},
      {&R::tradeTime, "tradeTime", TEMPORAL, false, false},
      {&R::open, "open", FLOATING, false, false},
      {&R::low, "low", FLOATING, false, false},
      {&R::high, "high", FLOATING, false, false},
      {&R::close, "close", FLOATING, false, false},
      {&R::volume, "volume", INTEGRAL, false, false},
      {&R::amount, "amount", NOTHING, false, true},
      {&R::upLimitPrice, "upLimitPrice", FLOATING, false, false},
      {&R::downLimitPrice, "downLimitPrice", FLOATING, false, false},
  };
  return roles;
}

// The stock order roles, also used with futures bars wherever getUserOrderTableIndex is called.
// All seven are mandatory.
const Roles<UserOrderTableIndex>& userOrderRoles() {
  using R = UserOrderTableIndex;
  static const Roles<R> roles = {
      {&R::symbol, "symbol", LITERAL, false, false},       {&R::timestamp, "timestamp", TEMPORAL, false, false},
      {&R::orderType, "orderType", INTEGRAL, false, false}, {&R::price, "price", FLOATING, false, false},
      {&R::orderQty, "orderQty", INTEGRAL, false, false},   {&R::direction, "direction", INTEGRAL, false, false},
      {&R::orderId, "orderId", INTEGRAL, false, false},
  };
  return roles;
}

// Unlike the stock snapshot, it has no optional role and needs highPrice and lowPrice, so the
// position list has thirteen entries whatever the table holds.
const Roles<FuturesSnapshotQuoteTableIndex>& futuresSnapshotRoles() {
  using R = FuturesSnapshotQuoteTableIndex;
  static const Roles<R> roles = {
      {&R::symbol, "symbol", LITERAL, false, false},
      {&R::timestamp, "timestamp", TEMPORAL, false, false},
      {&R::lastPrice, "lastPrice", FLOATING, false, false},
      {&R::upLimitPrice, "upLimitPrice", FLOATING, false, false},
      {&R::downLimitPrice, "downLimitPrice", FLOATING, false, false},
      {&R::totalBidQty, "totalBidQty", INTEGRAL, false, false},
      {&R::totalOfferQty, "totalOfferQty", INTEGRAL, false, false},
      {&R::bidPrice, "bidPrice", FLOATING, true, false},
      {&R::bidQty, "bidQty", INTEGRAL, true, false},
      {&R::offerPrice, "offerPrice", FLOATING, true, false},
      {&R::offerQty, "offerQty", INTEGRAL, true, false},
      {&R::highPrice, "highPrice", FLOATING, false, false},
      {&R::lowPrice, "lowPrice", FLOATING, false, false},
  };
  return roles;
}

// timeInForce is mandatory here while symbolSource and stopPrice may be absent; an absent
// stopPrice is found as -1 in the record. When present, both are checked like the others.
const Roles<FuturesUserOrderTableIndex>& futuresUserOrderRoles() {
  using R = FuturesUserOrderTableIndex;
  static const Roles<R> roles = {
      {&R::symbol, "symbol", LITERAL, false, false},
      {&R::timestamp, "timestamp", TEMPORAL, false, false},
      {&R::orderType, "orderType", INTEGRAL, false, false},
      {&R::price, "price", FLOATING, false, false},
      {&R::orderQty, "orderQty", INTEGRAL, false, false},
      {&R::direction, "direction", INTEGRAL, false, false},
      {&R::orderId, "orderId", INTEGRAL, false, false},
      {&R::symbolSource, "symbolSource", LITERAL, false, true},
      {&R::stopPrice, "stopPrice", FLOATING, false, true},
      {&R::timeInForce, "timeInForce", INTEGRAL, false, false},
  };
  return roles;
}

// Prices and quantities are DENARY where the stock and futures lists have FLOATING and INTEGRAL,
// and symbolSource is mandatory. tradePrice and tradeQty are optional with category NOTHING, so
// neither their type nor their array shape is checked here, and the position list has fourteen
// entries with or without them.
const Roles<CryptoSnapshotQuoteTableIndex>& cryptoSnapshotRoles() {
  using R = CryptoSnapshotQuoteTableIndex;
  static const Roles<R> roles = {
      {&R::symbol, "symbol", LITERAL, false, false},
      {&R::symbolSource, "symbolSource", LITERAL, false, false},
      {&R::timestamp, "timestamp", TEMPORAL, false, false},
      {&R::lastPrice, "lastPrice", DENARY, false, false},
      {&R::upLimitPrice, "upLimitPrice", DENARY, false, false},
      {&R::downLimitPrice, "downLimitPrice", DENARY, false, false},
      {&R::totalBidQty, "totalBidQty", DENARY, false, false},
      {&R::totalOfferQty, "totalOfferQty", DENARY, false, false},
      {&R::bidPrice, "bidPrice", DENARY, true, false},
      {&R::bidQty, "bidQty", DENARY, true, false},
      {&R::offerPrice, "offerPrice", DENARY, true, false},
      {&R::offerQty, "offerQty", DENARY, true, false},
      {&R::highPrice, "highPrice", DENARY, false, false},
      {&R::lowPrice, "lowPrice", DENARY, false, false},
      {&R::tradePrice, "tradePrice", NOTHING, false, true},
      {&R::tradeQty, "tradeQty", NOTHING, false, true},
  };
  return roles;
}

// The bar roles with DENARY values and a mandatory symbolSource. `amount` escapes the category
// check, yet if it is a DECIMAL128 column sharedDecimalScale still holds it to the common scale.
const Roles<CryptoMidLowFreqTableIndex>& cryptoBarRoles() {
  using R = CryptoMidLowFreqTableIndex;
  static const Roles<R> roles = {
      {&R::symbol, "symbol", LITERAL, false, false},
      {&R::symbolSource, "symbolSource", LITERAL, false, false},
      {&R::tradeTime, "tradeTime", TEMPORAL, false, false},
      {&R::open, "open", DENARY, false, false},
      {&R::low, "low", DENARY, false, false},
      {&R::high, "high", DENARY, false, false},
      {&R::close, "close", DENARY, false, false},
      {&R::volume, "volume", DENARY, false, false},
      {&R::amount, "amount", NOTHING, false, true},
      {&R::upLimitPrice, "upLimitPrice", DENARY, false, false},
      {&R::downLimitPrice, "downLimitPrice", DENARY, false, false},
  };
  return roles;
}

// Snapshot engines ask for timeInForce and bar engines don't. When it is not asked for, a column
// of that name is not looked up, and the record field keeps its initial value.
Roles<CryptoUserOrderTableIndex> cryptoUserOrderRoles(bool withTimeInForce) {
  using R = CryptoUserOrderTableIndex;
  Roles<R> roles = {
      {&R::symbol, "symbol", LITERAL, false, false},
      {&R::symbolSource, "symbolSource", LITERAL, false, false},
      {&R::timestamp, "timestamp", TEMPORAL, false, false},
      {&R::orderType, "orderType", INTEGRAL, false, false},
      {&R::price, "price", DENARY, false, false},
      {&R::orderQty, "orderQty", DENARY, false, false},
      {&R::direction, "direction", INTEGRAL, false, false},
      {&R::orderId, "orderId", INTEGRAL, false, false},
      {&R::stopPrice, "stopPrice", DENARY, false, true},
  };
  if (withTimeInForce) roles.push_back({&R::timeInForce, "timeInForce", INTEGRAL, false, false});
  return roles;
}

// The scale of the crypto engines: that of the dummy quote table's column at
// `pricePosition`; every other DECIMAL128 column of both dummy tables must share it.
int sharedDecimalScale(const std::vector<ConstantPtr>& args, int pricePosition) {
  // Casts arguments 3 and 5 without a test, so it may run only after resolveQuotes and
  // resolveUserOrders have accepted both tables.
  TablePtr quotes = args[3].as<Table>();
  int scale = quotes->getColumnScale(pricePosition);
  // Goes through all columns, not just those with a role, and looks at the elements of array
  // columns. With a price column of scale 8, a DECIMAL128 column of scale 4 is refused even if no
  // role uses it.
  for (const TablePtr& table : {quotes, args[5].as<Table>()})
    for (INDEX c = 0; c < table->columns(); ++c)
      if (elementType(table->getColumnType(c)) == DT_DECIMAL128 && table->getColumnScale(c) != scale)
        illegal("crypto decimal columns must share one scale");
  return scale;
}

}  // namespace table_index_detail

using namespace table_index_detail;

// Finds the column that plays role `name`. The map may rename a role; a role it doesn't mention is
// searched under its own name. With a map from "price" to "px", only a column "px" will do: if
// there is none the result is -1, even when the table has a column "price". Names are compared
// exactly, and the first of two equal names wins.
int getColumnIndexFromDummyTable(const TablePtr& dummy, const ConstantPtr& map, const std::string& name,
                                 const std::string& context) {
  if (!dummy) return -1;
  std::string column = name;
  if (map && map->isDictionary()) {
    auto* d = static_cast<Dictionary*>(map.get());
    ConstantPtr key = Util::createString(name);
    // The key type is tested here as well because a caller may come without checkDummyAndMap;
    // hasKey comes before getMember so that a role missing from the map keeps its own name.
    if (d->getKeyType() == DT_STRING && d->hasKey(key)) column = d->getMember(key)->getString();
  }
  for (INDEX c = 0; c < dummy->columns(); ++c)
    if (dummy->getColumnName(c) == column) return static_cast<int>(c);
  return -1;
}

// The same resolution for callers that hold plain lists instead of role specs: entry i of
// `fields`, `categories` and `names` describes one role. Every role is mandatory, and each must
// have a category that can be checked, as NOTHING is not skipped here.
void setIndexAndCheckColumnType(const std::vector<int*>& fields, const std::vector<int>& categories,
                                const std::vector<std::string>& names, const std::vector<bool>& arrayFlags, int& count,
                                const TablePtr& dummy, const ConstantPtr& map, const std::string& context) {
  // Checked before anything is written, since the loop indexes all three lists by the length of
  // `names`.
  if (fields.size() != names.size() || categories.size() != names.size())
    throw RuntimeException(context + " tableIndex and columnName must have the same size");
  count = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    int position = getColumnIndexFromDummyTable(dummy, map, names[i], context);
    if (position < 0) illegal(names[i] + " in " + context + " must be a table column");
    // `arrayFlags` may be shorter than the other lists, or empty: a role beyond its end is taken
    // as a scalar column.
    bool array = i < arrayFlags.size() && arrayFlags[i];
    checkColumnKind(dummy, position, names[i], categories[i], array, context);
    *fields[i] = position;
    // Raised only after the field is set, so when a role fails `count` tells how many were
    // resolved: with a bad third role it is 2.
    ++count;
  }
}

// The TEMPORAL category also covers times of day, which name no moment, so the category check
// alone would let them through. Types that are not times of day pass, months among them.
void checkQuoteTimeColumn(const TablePtr& dummy, int position, const std::string& role) {
  const int type = dummy->getColumnType(position);
  if (isTimeOfDayType(type)) illegal(timeTypeRefusal("quotation", role, type));
}

// The names depend only on position: a table of three columns gives col0, col1 and col2, whatever
// its own names are. Position p of an index record thus belongs to the name "col" followed by p,
// and the map plays no part.
std::vector<std::string> positionalColumnNames(const TablePtr& dummy) {
  std::vector<std::string> names;
  for (INDEX c = 0; c < dummy->columns(); ++c) names.push_back("col" + std::to_string(c));
  return names;
}

// `argument.config` must be filled in before this call, since matchMode decides whether a stock
// snapshot needs trade columns: only mode 2 does. A data type without a case here is refused.
void getQuoteTableIndex(int dataType, const std::vector<ConstantPtr>& args, EngineArgument& argument) {
  switch (dataType) {
    case STOCK_TICK:
      argument.quoteIndex = resolveQuotes(args, tickRoles(), argument);
      break;
    case STOCK_SNAPSHOT:
      argument.quoteIndex = resolveQuotes(args, snapshotRoles(argument.config.matchMode == 2), argument);
      break;
    case STOCK_MINUTE_BAR:
    case STOCK_DAY_BAR:
    case FUTURES_MINUTE_BAR:
    case FUTURES_DAY_BAR:
      argument.quoteIndex = resolveQuotes(args, barRoles(), argument);
      break;
    default:
      illegal("unsupported data type " + std::to_string(dataType));
  }
}

void getUserOrderTableIndex(const std::vector<ConstantPtr>& args, EngineArgument& argument) {
  argument.userOrderIndex = resolveUserOrders(args, userOrderRoles(), argument);
}

// Quotes are resolved first, so when both tables are wrong the error is about the quote table.
void getFutureSnapshotTableIndex(const std::vector<ConstantPtr>& args, EngineArgument& argument, bool) {
  argument.quoteIndex = resolveQuotes(args, futuresSnapshotRoles(), argument);
  argument.userOrderIndex = resolveUserOrders(args, futuresUserOrderRoles(), argument);
}

void getCryptoSnapshotTableIndex(const std::vector<ConstantPtr>& args, EngineArgument& argument, int& decimalScale) {
  // Kept as a typed local because quoteIndex takes records of several types; the position of
  // lastPrice is read from it below.
  auto quotes = resolveQuotes(args, cryptoSnapshotRoles(), argument);
  argument.quoteIndex = quotes;
  argument.userOrderIndex = resolveUserOrders(args, cryptoUserOrderRoles(true), argument);
  // Comes last: it needs both tables checked and the position of lastPrice, a mandatory DENARY
  // column, to read the scale from.
  decimalScale = sharedDecimalScale(args, quotes.lastPrice);
}

void getCryptoMidLowTableIndex(const std::vector<ConstantPtr>& args, EngineArgument& argument, int& decimalScale) {
  auto quotes = resolveQuotes(args, cryptoBarRoles(), argument);
  argument.quoteIndex = quotes;
  argument.userOrderIndex = resolveUserOrders(args, cryptoUserOrderRoles(false), argument);
  // Bars have no lastPrice, so the scale is read from the close column, which is mandatory too.
  decimalScale = sharedDecimalScale(args, quotes.close);
}

}  // namespace vlm::MatchingEnginePlugin
