#include "plugins/backtest/quotation/dict_msg_instances.h"

#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/quotation/array_rows.h"
#include "plugins/backtest/quotation/bond_quotation_source.h"
#include "plugins/backtest/quotation/quotation_source.h"

namespace vlm::BacktestPlugin {

namespace dict_messages {

thread_local std::string textScratch;

}  // namespace dict_messages

DictMsgInstances::DictMsgInstances() : container(createStringAnyDictionary()), keyScratch_(createEmptyStringScalar()) {}
DictMsgInstances::~DictMsgInstances() = default;

void DictMsgInstances::initSchema(const QuotationColumns& columns, bool withBars, bool appendAssetType) {
  if (schemaReady) return;
  withBarColumns = withBars;
  keyNames = columns.expectedNames;
  keyTypes = columns.expectedTypes;
  extendCount = static_cast<int>(columns.extendNames.size());
  keyNames.insert(keyNames.end(), columns.extendNames.begin(), columns.extendNames.end());
  keyTypes.insert(keyTypes.end(), columns.extendTypes.begin(), columns.extendTypes.end());
  if (appendAssetType) {
    keyNames.push_back("assetType");
    keyTypes.push_back(DT_INT);
  }
  schemaReady = true;
  keyCount = static_cast<int>(keyNames.size());
  container->setPooled(true);
}

void DictMsgInstances::setSchema(const std::vector<std::string>& names, const std::vector<int>& types) {
  if (schemaReady) return;
  keyNames = names;
  keyTypes = types;
  schemaReady = true;
  keyCount = static_cast<int>(keyNames.size());
  container->setPooled(true);
}

void DictMsgInstances::grow() {
  int k = capacity == 0 ? 1 : capacity;
  for (int i = 0; i < k; ++i) addInstance(createStringAnyDictionary());
  capacity = capacity == 0 ? 1 : 2 * capacity;
  assetTypes.resize(static_cast<size_t>(capacity));
}

void DictMsgInstances::addInstance(const DictionaryPtr& message) {
  std::vector<ConstantPtr> row;
  row.reserve(static_cast<size_t>(keyCount));
  for (int i = 0; i < keyCount; ++i) {
    int type = keyTypes[static_cast<size_t>(i)];
    // An array key holds a vector of its element type, refilled for every row.
    ConstantPtr value = type > DT_ARRAY_BASE ? ConstantPtr(Util::createVector(type - DT_ARRAY_BASE, 0, 64))
                                             : getDataTypeDefaultValue(type);
    value->setPooled(true);
    value->setTemporary(false);
    keyScratch_->setString(keyNames[static_cast<size_t>(i)]);
    message->set(keyScratch_, value);
    row.push_back(value);
  }
  message->setPooled(true);
  messages.push_back(message);
  symbols.emplace_back();
  values.push_back(std::move(row));
}

// ---- value writes ------------------------------------------------------------------------------

void DictMsgInstances::setText(int key, std::string_view text) const {
  dict_messages::textScratch.assign(text);
  values[static_cast<size_t>(fillCount)][static_cast<size_t>(key)]->setString(dict_messages::textScratch);
}
void DictMsgInstances::setInt(int key, int v) const {
  values[static_cast<size_t>(fillCount)][static_cast<size_t>(key)]->setInt(v);
}
void DictMsgInstances::setLong(int key, long long v) const {
  values[static_cast<size_t>(fillCount)][static_cast<size_t>(key)]->setLong(v);
}
void DictMsgInstances::setDouble(int key, double v) const {
  values[static_cast<size_t>(fillCount)][static_cast<size_t>(key)]->setDouble(v);
}

void DictMsgInstances::setArrayRow(int key, const ConstantPtr& column, int row) {
  auto& target = static_cast<Vector&>(*values[static_cast<size_t>(fillCount)][static_cast<size_t>(key)]);
  copyArrayRow(column, row, keyTypes[static_cast<size_t>(key)] - DT_ARRAY_BASE, target);
}

void DictMsgInstances::beginMessage(const std::string& symbol) {
  symbols[static_cast<size_t>(fillCount)] = symbol;
  setText(0, symbol);
}

// ---- shared steps ------------------------------------------------------------------------------

void DictMsgInstances::fillExtendColumns(const QuotationSource& source, int firstKey, int index, int row) {
  for (int j = 0; j < extendCount; ++j) {
    int key = firstKey + j;
    const auto& [type, slot] = source.extend.entry(j);
    size_t s = static_cast<size_t>(slot);
    switch (keyTypes[static_cast<size_t>(key)]) {
      case DT_INT:
        setInt(key, source.extend.intValues[s][index]);
        break;
      case DT_DOUBLE:
        setDouble(key, source.extend.doubleValues[s][index]);
        break;
      case DT_STRING:
        setText(key, source.extend.stringValues[s][index]);
        break;
      case DT_DOUBLE + DT_ARRAY_BASE:
        setArrayRow(key, source.extend.arrayColumns[s], row);
        break;
      default:
        throwBacktestError("Invalid type extend column " + std::to_string(key) + ".");
    }
    (void)type;
  }
}

void DictMsgInstances::fillBarsAndExtend(const QuotationSource& source, int firstKey, int index, int row) {
  if (withBarColumns) {
    setDouble(firstKey, source.barOpen[index]);
    setDouble(firstKey + 1, source.barClose[index]);
    setDouble(firstKey + 2, source.barLow[index]);
    setDouble(firstKey + 3, source.barHigh[index]);
    setLong(firstKey + 4, source.barVolume[index]);
    firstKey += 5;
  }
  fillExtendColumns(source, firstKey, index, row);
}

void DictMsgInstances::fillStockLevels(const StockQuotationSource& source, int row, int index) {
  setLong(2, source.timestamp[index]);
  setDouble(3, source.lastPrice[index]);
  setDouble(4, source.upLimitPrice[index]);
  setDouble(5, source.downLimitPrice[index]);
  setLong(6, source.totalBidQty[index]);
  setLong(7, source.totalOfferQty[index]);
  std::string_view buffer;
  setText(1, *source.columns[1]->getStringConst(row, 1, &buffer));
  for (int key = 8; key < 12; ++key) setArrayRow(key, source.columns[static_cast<size_t>(key)], row);
}

void DictMsgInstances::fillStockSnapshotColumns(const StockQuotationSource& source, const std::string& symbol, int row,
                                                int index) {
  beginMessage(symbol);
  fillStockLevels(source, row, index);
}

void DictMsgInstances::fillTickColumns(const StockQuotationSource& source, int index) {
  setInt(1, source.tickSymbolSource[index]);
  setLong(2, source.timestamp[index]);
  setInt(3, source.sourceType[index]);
  setInt(4, source.orderType[index]);
  setDouble(5, source.price[index]);
  setLong(6, source.qty[index]);
  setLong(7, source.buyNo[index]);
  setLong(8, source.sellNo[index]);
  setInt(9, source.direction[index]);
  setInt(10, source.channelNo[index]);
  setLong(11, source.seqNum[index]);
}

void DictMsgInstances::fillFuturesSnapshotColumns(const MarketQuotationSource& source, int row, int index) {
  setText(1, source.symbolSource[index]);
  setLong(2, source.timestamp[index]);
  setInt(3, source.tradingDay[index]);
  setDouble(4, source.lastPrice[index]);
  setDouble(5, source.upLimitPrice[index]);
  setDouble(6, source.downLimitPrice[index]);
  setLong(7, source.totalBidQty[index]);
  setLong(8, source.totalOfferQty[index]);
  for (int key = 9; key < 13; ++key) setArrayRow(key, source.columns[static_cast<size_t>(key)], row);
  setDouble(13, source.high[index]);
  setDouble(14, source.low[index]);
}

void DictMsgInstances::fillFuturesBarColumns(const MarketQuotationSource& source, int index) {
  setText(1, source.symbolSource[index]);
  setLong(2, source.timestamp[index]);
  setInt(3, source.tradingDay[index]);
  setDouble(4, source.open[index]);
  setDouble(5, source.low[index]);
  setDouble(6, source.high[index]);
  setDouble(7, source.close[index]);
  setLong(8, source.volume[index]);
  setDouble(9, source.upLimitPrice[index]);
  setDouble(10, source.downLimitPrice[index]);
}

// ---- fillers -------------------------------------------------------------------------------------

void DictMsgInstances::fillSnapshotMsg(const StockQuotationSource& source, const std::string& symbol, int row,
                                       int index) {
  fillStockSnapshotColumns(source, symbol, row, index);
  fillBarsAndExtend(source, 12, index, row);
  ++fillCount;
}

void DictMsgInstances::fillTradeMsg(const StockQuotationSource& source, const std::string& symbol, int row,
                                    int index) {
  fillStockSnapshotColumns(source, symbol, row, index);
  setArrayRow(12, source.columns[12], row);
  setArrayRow(13, source.columns[13], row);
  fillBarsAndExtend(source, 14, index, row);
  ++fillCount;
}

void DictMsgInstances::fillTickMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index) {
  beginMessage(symbol);
  fillTickColumns(source, index);
  fillExtendColumns(source, 12, index, row);
  ++fillCount;
}

void DictMsgInstances::fillTickSnapshotMsg(const StockQuotationSource& source, const std::string& symbol, int row,
                                           int index) {
  beginMessage(symbol);
  fillTickColumns(source, index);
  setDouble(12, source.lastPrice[index]);
  setDouble(13, source.upLimitPrice[index]);
  setDouble(14, source.downLimitPrice[index]);
  setLong(15, source.totalBidQty[index]);
  setLong(16, source.totalOfferQty[index]);
  for (int key = 17; key < 21; ++key) setArrayRow(key, source.columns[static_cast<size_t>(key)], row);
  fillExtendColumns(source, 21, index, row);
  ++fillCount;
}

void DictMsgInstances::fillBarMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index) {
  beginMessage(symbol);
  setLong(1, source.timestamp[index]);
  setDouble(2, source.open[index]);
  setDouble(3, source.low[index]);
  setDouble(4, source.high[index]);
  setDouble(5, source.close[index]);
  setLong(6, source.volume[index]);
  setDouble(7, source.upLimitPrice[index]);
  setDouble(8, source.downLimitPrice[index]);
  fillExtendColumns(source, 9, index, row);
  ++fillCount;
}

void DictMsgInstances::fillFutureSnapshotMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                             int index) {
  beginMessage(symbol);
  fillFuturesSnapshotColumns(source, row, index);
  fillBarsAndExtend(source, 15, index, row);
  ++fillCount;
}

void DictMsgInstances::fillOptionSnapshotMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                             int index) {
  beginMessage(symbol);
  fillFuturesSnapshotColumns(source, row, index);
  setDouble(15, source.underlyingPrice[index]);
  fillBarsAndExtend(source, 16, index, row);
  ++fillCount;
}

void DictMsgInstances::fillFutureBarMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                        int index) {
  beginMessage(symbol);
  fillFuturesBarColumns(source, index);
  fillExtendColumns(source, 11, index, row);
  ++fillCount;
}

void DictMsgInstances::fillOptionBarMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                        int index) {
  beginMessage(symbol);
  fillFuturesBarColumns(source, index);
  setDouble(11, source.underlyingPrice[index]);
  fillExtendColumns(source, 12, index, row);
  ++fillCount;
}

void DictMsgInstances::fillMultiMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                    int index) {
  beginMessage(symbol);
  fillFuturesSnapshotColumns(source, row, index);
  setInt(15, source.assetType[index]);
  assetTypes[static_cast<size_t>(fillCount)] = source.assetType[index];
  fillExtendColumns(source, 16, index, row);
  ++fillCount;
}

void DictMsgInstances::fillMultiBarColumns(const MarketQuotationSource& source, const std::string& symbol, int row,
                                           int index) {
  beginMessage(symbol);
  fillFuturesBarColumns(source, index);
  setInt(11, source.assetType[index]);
  assetTypes[static_cast<size_t>(fillCount)] = source.assetType[index];
  fillExtendColumns(source, 12, index, row);
  ++fillCount;
}

void DictMsgInstances::fillMultiSnapshotMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                            int index, int accountKind) {
  int assetType = accountKind == 0 ? 0 : accountKind == 2 ? 1 : 2;
  setInt(keyCount - 1, assetType);
  if (assetType == 0)
    fillSnapshotMsg(dynamic_cast<const StockQuotationSource&>(source), symbol, row, index);
  else if (assetType == 1)
    fillFutureSnapshotMsg(source, symbol, row, index);
  else
    fillOptionSnapshotMsg(source, symbol, row, index);
}

void DictMsgInstances::fillMultiBarMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                       int index, int accountKind) {
  int assetType = accountKind == 0 ? 0 : accountKind == 2 ? 1 : 2;
  setInt(keyCount - 1, assetType);
  if (assetType == 0)
    fillBarMsg(dynamic_cast<const StockQuotationSource&>(source), symbol, row, index);
  else if (assetType == 1)
    fillFutureBarMsg(source, symbol, row, index);
  else
    fillOptionBarMsg(source, symbol, row, index);
}

void DictMsgInstances::fillBondSnapshotMsg(const BondQuotationSource& source, const std::string& symbol, int row,
                                           int index) {
  beginMessage(symbol);
  setText(1, source.cfetsSymbolSource[index]);
  setLong(2, source.timestamp[index]);
  for (int key = 3; key < 15; ++key) setArrayRow(key, source.columns[static_cast<size_t>(key)], row);
  fillExtendColumns(source, 15, index, row);
  ++fillCount;
}

void DictMsgInstances::fillBondBarMsg(const BondQuotationSource& source, const std::string& symbol, int row,
                                      int index) {
  beginMessage(symbol);
  setText(1, source.symbolName[index]);
  setLong(2, source.timestamp[index]);
  setDouble(3, source.tradeClean[index]);
  setDouble(4, source.tradeDirty[index]);
  setDouble(5, source.tradeAccruedInterest[index]);
  setDouble(6, source.yield[index]);
  setDouble(7, source.barTradeVolume[index]);
  fillExtendColumns(source, 8, index, row);
  ++fillCount;
}

void DictMsgInstances::fillBondMsg(const BondQuotationSource& source, const std::string& symbol, int index) {
  beginMessage(symbol);
  setLong(1, source.timestamp[index]);
  setText(2, source.symbolName[index]);
  setLong(3, source.tradeTime[index]);
  setDouble(4, source.tradeClean[index]);
  setDouble(5, source.tradeAccruedInterest[index]);
  setDouble(6, source.tradeDirty[index]);
  setDouble(7, source.yield[index]);
  setInt(8, source.tradeVolume[index]);
  setDouble(9, source.tradeValue[index]);
  setInt(10, source.tradeType[index]);
  ++fillCount;
}

void DictMsgInstances::fillIndicatorMsg(IndicatorQuotationSource& source, long long time) {
  if (!source.loaded || source.batchStart == source.batchEnd) return;
  int r = source.readPosition;
  while (source.batchStart != source.batchEnd) {
    if (source.batchStart + r == source.batchEnd) {
      source.fetchNextBatch();
      r = 0;
      if (source.batchStart == source.batchEnd) break;
    }
    long long ts = source.timestamp[r];
    if (ts < time) {
      ++r;
      continue;
    }
    if (ts > time) break;
    growIfFull();
    std::string_view symbol = source.symbol[r];
    symbols[static_cast<size_t>(fillCount)].assign(symbol);
    setText(0, symbol);
    setLong(1, ts);
    for (int k = 2; k < keyCount; ++k) {
      const auto& [type, slot] = source.extend.entry(k - 2);
      size_t s = static_cast<size_t>(slot);
      switch (keyTypes[static_cast<size_t>(k)]) {
        case DT_INT:
          setInt(k, source.extend.intValues[s][r]);
          break;
        case DT_DOUBLE:
          setDouble(k, source.extend.doubleValues[s][r]);
          break;
        case DT_STRING:
          setText(k, source.extend.stringValues[s][r]);
          break;
        default:
          throwBacktestError("Invalid type extend column " + std::to_string(k) + ".");
      }
      (void)type;
    }
    ++fillCount;
    ++r;
  }
  source.readPosition = r;
}

// ---- collecting ------------------------------------------------------------------------------------

bool DictMsgInstances::containerHoldsFilled() const {
  if (container->size() != fillCount) return false;
  for (int i = 0; i < fillCount; ++i) {
    keyScratch_->setString(symbols[static_cast<size_t>(i)]);
    if (container->getMember(keyScratch_).get() != messages[static_cast<size_t>(i)].get()) return false;
  }
  return true;
}

DictionaryPtr DictMsgInstances::collect(bool reset) {
  // A timestamp with the symbols of the previous one, in the same order, finds the
  // container as it must be: the same keys on the same messages.
  if (containerHoldsFilled()) {
    if (reset) fillCount = 0;
    return container;
  }
  container->clear();
  for (int i = 0; i < fillCount; ++i) {
    keyScratch_->setString(symbols[static_cast<size_t>(i)]);
    container->set(keyScratch_, messages[static_cast<size_t>(i)]);
  }
  if (reset) fillCount = 0;
  return container;
}

void DictMsgInstances::collectInto(const DictionaryPtr& target) {
  for (int i = 0; i < fillCount; ++i) {
    keyScratch_->setString(symbols[static_cast<size_t>(i)]);
    target->set(keyScratch_, messages[static_cast<size_t>(i)]);
  }
  fillCount = 0;
}

}  // namespace vlm::BacktestPlugin
