/*
 * Holds one set of vectors for the life of a run and rewrites their contents for each bond quote.
 * One of the two bind calls must come first: it ties the columns to a dictionary or a compiled
 * instance and prepares the subscription table. After that, fill writes a quote into the bound
 * vectors, and buildSubscriptionRow wraps what they hold at that moment into table cells. Binding,
 * ownership checks and the table row all walk the level columns in the same order, so that order
 * ties the steps together.
 */
#include "plugins/backtest/bond/bond_quotation_columns.h"

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/dictionary.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/message_ownership.h"
#include "plugins/backtest/common/output_tables.h"

namespace vlm::BacktestPlugin {

namespace bond_quotation_columns {

// Message field positions (bondPartyQuoteColumnNames).
enum MessageField : int {
  // Fields 3 to 18 other than the two party fields are the numeric level columns, which is why the
  // loops below start after M_TIMESTAMP and skip these two positions.
  M_SYMBOL = 0, M_SYMBOL_SOURCE = 1, M_TIMESTAMP = 2, M_BID_PARTY = 8, M_ASK_PARTY = 14,
};

void refillTexts(const VectorPtr& target, const std::vector<std::string>& texts) {
  // Quotes mostly repeat the parties of the quote before: a list of the same length keeps
  // its elements and only a changed text is rewritten.
  const INDEX count = static_cast<INDEX>(texts.size());
  // Going from parties A, B, C to A, D, C writes one element. A list of another length is rebuilt
  // as a whole.
  if (target->size() == count) {
    for (INDEX i = 0; i < count; ++i) {
      const std::string& text = texts[static_cast<size_t>(i)];
      if (target->getStringRef(i) != text) target->setString(i, text);
    }
    return;
  }
  target->clear();
  if (!texts.empty()) target->appendString(texts.data(), static_cast<int>(texts.size()));
}

// A value rewritten in place for every quote: whoever keeps it keeps a copy.
ConstantPtr pooled(ConstantPtr value) {
  value->setPooled(true);
  value->setTemporary(false);
  return value;
}

}  // namespace bond_quotation_columns

using namespace bond_quotation_columns;

void BondQuotationColumn::bind(const ConstantPtr& bound) {
  column = bound.as<Vector>();
  capacity = static_cast<int>(column->size());
  // The one-element vector serves as a wrapper for toArrayVector; the array type is found by
  // adding DT_ARRAY_BASE to the column's element type.
  workVector = Util::createVector(DT_ANY, 1, 1);
  arrayVector = Util::createArrayVector(column->getType() + DT_ARRAY_BASE, 0, 1, 0, 16);
}

// An empty list leaves the column with no elements. The recorded capacity does not shrink: sizes
// 5, 3 and 8 give 5, 5 and 8.
void BondQuotationColumn::refill(const std::vector<int>& values) {
  column->clear();
  if (!values.empty()) column->appendInt(values.data(), static_cast<int>(values.size()));
  if (static_cast<int>(values.size()) > capacity) capacity = static_cast<int>(values.size());
}

void BondQuotationColumn::refill(const std::vector<long long>& values) {
  column->clear();
  if (!values.empty()) column->appendLong(values.data(), static_cast<int>(values.size()));
  if (static_cast<int>(values.size()) > capacity) capacity = static_cast<int>(values.size());
}

void BondQuotationColumn::refill(const std::vector<double>& values) {
  column->clear();
  if (!values.empty()) column->appendDouble(values.data(), static_cast<int>(values.size()));
  if (static_cast<int>(values.size()) > capacity) capacity = static_cast<int>(values.size());
}

// Wrapping the column in a one-element ANY vector makes the append add one row of n elements
// rather than n rows: 100, 200, 300 becomes a single cell of three. Clearing first drops the row
// of the previous quote.
ConstantPtr BondQuotationColumn::toArrayVector() {
  workVector->set(0, column);
  arrayVector->clear();
  arrayVector->append(workVector);
  // A column held here too would count as kept by a strategy.
  workVector->set(0, Util::voidConstant());
  return arrayVector;
}

// The order must match the message fields with the two party fields left out. Swapping two entries
// would bind a column to the wrong field and shift the table cells too.
BondQuotationColumns::BoundColumns BondQuotationColumns::boundColumns() {
  return {&bidSettlType, &bidQty,   &bidClean,     &bidDirty,     &bidYield, &askSettlType, &askQty,
          &askClean,     &askDirty, &askYield,     &tradePrice,   &tradeQty, &settlType,    &yield};
}

void BondQuotationColumns::bindDictionary() {
  messageDict = createStringAnyDictionary();
  std::vector<ConstantPtr> values;
  messageKeys_.clear();
  for (size_t i = 0; i < bondPartyQuoteColumnNames.size(); ++i) {
    int type = bondPartyQuoteColumnTypes[i];
    // An array-typed field becomes a plain vector of its element type, because a message carries
    // one quote; other fields start at their type's default value.
    ConstantPtr value = type > DT_ARRAY_BASE ? ConstantPtr(Util::createVector(type - DT_ARRAY_BASE, 0, 16))
                                             : getDataTypeDefaultValue(type);
    messageKeys_.push_back(Util::createString(bondPartyQuoteColumnNames[i]));
    messageKeys_.back()->setStatic(true);
    messageDict->set(messageKeys_.back(), pooled(value));
    values.push_back(value);
  }
  messageDict->setPooled(true);
  // Read after the pairs are set, so that the binding itself does not count as a change made by a
  // strategy.
  seenChanges_ = messageDict->changeCount();
  symbolValue = values[M_SYMBOL];
  symbolSourceValue = values[M_SYMBOL_SOURCE];
  timestampValue = values[M_TIMESTAMP];
  bidParty = values[M_BID_PARTY].as<Vector>();
  askParty = values[M_ASK_PARTY].as<Vector>();
  const BoundColumns columns = boundColumns();
  // `next` counts bound columns while `i` counts message fields. Field 9, after the skipped bid
  // parties, takes column 5, which is askSettlType.
  size_t next = 0;
  for (size_t i = M_TIMESTAMP + 1; i < values.size(); ++i)
    if (i != M_BID_PARTY && i != M_ASK_PARTY) columns[next++]->bind(values[i]);
  bindCommon();
}

void BondQuotationColumns::bindJIT(const Falcore::JITOstrelInstancePtr& message) {
  jitMessage = message;
  // Written once here, because fill leaves the symbol source alone.
  jitMessage->writeText(M_SYMBOL_SOURCE, std::string());
  bidParty = jitMessage->getAttribute(M_BID_PARTY).as<Vector>();
  askParty = jitMessage->getAttribute(M_ASK_PARTY).as<Vector>();
  const BoundColumns columns = boundColumns();
  size_t next = 0;
  for (int i = M_TIMESTAMP + 1; i < jitMessage->attributeCount(); ++i)
    if (i != M_BID_PARTY && i != M_ASK_PARTY) columns[next++]->bind(jitMessage->getAttribute(i));
  // The lists are refilled in place for every book: pooled, as the texts are, so that
  // whoever keeps the message or a list of it keeps a copy.
  for (int i = 0; i < jitMessage->attributeCount(); ++i) {
    // The payload is used as an object only after the type and null tests; other attributes hold
    // plain values there.
    const Constant* held = jitMessage->value(i).payload.object;
    if (jitMessage->value(i).type == FalcoreValue::COUNTER && held && held->isVector())
      const_cast<Constant*>(held)->setPooled(true);
  }
  jitMessage->markPooled();
  bindCommon();
}

void BondQuotationColumns::bindCommon() {
  subscriptionTable = Util::createTable(bondQuoteColumnNames, bondQuoteColumnTypes, 0, 1);
  // The first two cells are one-element vectors for symbol and time. The others stay empty until
  // buildSubscriptionRow sets them.
  subscriptionValues.assign(bondQuoteColumnNames.size(), ConstantPtr());
  subscriptionValues[0] = Util::createVector(DT_STRING, 1, 1);
  subscriptionValues[1] = Util::createVector(DT_TIMESTAMP, 1, 1);
}

std::vector<ConstantPtr> BondQuotationColumns::messageValues() {
  std::vector<ConstantPtr> values{symbolValue, symbolSourceValue, timestampValue};
  for (BondQuotationColumn* column : boundColumns()) {
    values.push_back(column->column);
    // The size reached so far tells where the parties belong: three leading values and five bid
    // columns make 8, so bidParty lands at index 8; five ask columns later the size is 14 and
    // askParty follows.
    if (values.size() == M_BID_PARTY) values.push_back(bidParty);
    if (values.size() == M_ASK_PARTY) values.push_back(askParty);
  }
  return values;
}

ConstantPtr BondQuotationColumns::replaceValue(int field, const ConstantPtr& value) {
  ConstantPtr copy = pooled(value->getValue());
  // The new change count is taken over at once, or the next quote would see this replacement as a
  // strategy's change.
  seenChanges_ = message_ownership::replace(*messageDict, messageKeys_[static_cast<size_t>(field)], copy);
  return copy;
}

// The reference is to the member itself, so later writes go to the copy while the other holders
// keep the old value.
void BondQuotationColumns::own(int field, ConstantPtr& value) {
  if (!message_ownership::writableInPlace(*value)) [[unlikely]] value = replaceValue(field, value);
}

void BondQuotationColumns::own(int field, VectorPtr& value) {
  if (!message_ownership::writableInPlace(*value)) [[unlikely]] value = replaceValue(field, value).as<Vector>();
}

// Changed pairs are put back before the single values are checked. The other way round, a
// replacement would update seenChanges_ and hide the strategy's changes.
void BondQuotationColumns::reclaimMessage() {
  Dictionary& message = *messageDict;
  if (!message_ownership::pairsUnchanged(message, seenChanges_)) [[unlikely]]
    seenChanges_ = message_ownership::refile(message, messageValues(),
                                             [&](size_t field) { return messageKeys_[field]; });
  // The symbol source is never written.
  own(M_SYMBOL, symbolValue);
  own(M_TIMESTAMP, timestampValue);
  own(M_BID_PARTY, bidParty);
  own(M_ASK_PARTY, askParty);
  int field = M_TIMESTAMP;
  for (BondQuotationColumn* column : boundColumns()) {
    // After bidYield at field 7 the increment reaches 8, the bid parties, and a second one moves
    // on to 9 for askSettlType.
    if (++field == M_BID_PARTY || field == M_ASK_PARTY) ++field;
    own(field, column->column);
  }
}

void BondQuotationColumns::fill(const ReadyBondQuote& ready) {
  const MatchingEnginePlugin::XBondQuote& q = ready.quote;
  // This must precede every write below; otherwise a value the strategy kept from the last quote
  // would change under it.
  if (messageDict) reclaimMessage();
  if (jitMessage) {
    jitMessage->writeText(M_SYMBOL, ready.book->symbol);
    jitMessage->writeLong(M_TIMESTAMP, q.time);
  } else {
    symbolValue->setString(ready.book->symbol);
    timestampValue->setLong(q.time);
  }
  // The refills need no store into the message, since both forms hold these very vectors.
  bidSettlType.refill(q.bidSettlTypes);
  bidQty.refill(q.bidQtys);
  bidClean.refill(q.bidCleanPrices);
  bidDirty.refill(q.bidDirtyPrices);
  bidYield.refill(q.bidYields);
  refillTexts(bidParty, q.bidParties);
  askSettlType.refill(q.askSettlTypes);
  askQty.refill(q.askQtys);
  askClean.refill(q.askCleanPrices);
  askDirty.refill(q.askDirtyPrices);
  askYield.refill(q.askYields);
  refillTexts(askParty, q.askParties);
  // Trade prices come from the prepared `ready` state, unlike the other levels, which are read
  // from the quote.
  tradePrice.refill(ready.tradeCleans);
  tradeQty.refill(q.tradeQtys);
  settlType.refill(q.tradeSettlTypes);
  yield.refill(q.tradeYields);
}

TablePtr BondQuotationColumns::buildSubscriptionRow(const std::string& symbol, long long time) {
  subscriptionValues[0]->setString(0, symbol);
  subscriptionValues[1]->setLong(0, time);
  const BoundColumns columns = boundColumns();
  // Cells 0 and 1 are symbol and time, so level column i goes to cell i + 2.
  for (size_t i = 0; i < columns.size(); ++i) subscriptionValues[i + 2] = columns[i]->toArrayVector();
  // Emptied first so that the table holds one row. The same table object is returned each time,
  // and the next call overwrites it.
  subscriptionTable->clear();
  appendToTable(subscriptionTable, subscriptionValues);
  return subscriptionTable;
}

void BondQuotationColumns::clearSubscriptionRow() { subscriptionTable->clear(); }

}  // namespace vlm::BacktestPlugin
