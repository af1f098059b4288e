#include "plugins/backtest/quotation/jit_msg_instances.h"

#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/script_classes.h"
#include "plugins/backtest/quotation/array_rows.h"
#include "plugins/backtest/quotation/bond_quotation_source.h"
#include "plugins/backtest/quotation/quotation_source.h"

namespace vlm::BacktestPlugin {

JITMsgInstances::JITMsgInstances() = default;
JITMsgInstances::~JITMsgInstances() = default;

std::vector<Field> JITMsgInstances::fields() const { return makeJITFields(names, types); }

void JITMsgInstances::extendInstances(std::vector<Falcore::JITOstrelInstancePtr>& target, size_t count) const {
  if (target.size() >= count) return;
  std::vector<Field> f = fields();
  target.reserve(count);
  while (target.size() < count) {
    Falcore::JITOstrelInstancePtr instance = createDefaultJITInstance(messageClass, f);
    instance->markPooled();
    target.push_back(std::move(instance));
  }
}

void JITMsgInstances::build(const std::string& className) {
  messageClass = createBacktestClass(className, fields(), false).cls;
  extendInstances(instances, JIT_MESSAGE_POOL_START);
}

void JITMsgInstances::init(const QuotationColumns& columns, const std::string& className) {
  if (!names.empty()) return;
  names = columns.expectedNames;
  types = columns.expectedTypes;
  extendCount = static_cast<int>(columns.extendNames.size());
  names.insert(names.end(), columns.extendNames.begin(), columns.extendNames.end());
  types.insert(types.end(), columns.extendTypes.begin(), columns.extendTypes.end());
  build(className);
  std::vector<bool> mapped(names.size(), false);
  for (const std::string& name : columns.expectedNames) {
    int position = columns.positionOf(name);
    if (position >= 0 && position < static_cast<int>(mapped.size())) mapped[static_cast<size_t>(position)] = true;
    attributeColumns.push_back(position);
  }
  for (size_t p = 0; p < mapped.size(); ++p)
    if (!mapped[p]) attributeColumns.push_back(static_cast<int>(p));
}

void JITMsgInstances::initFromColumns(const QuotationColumns& columns, bool withBars, const std::string& className) {
  init(columns, className);
  withBarColumns = withBars;
}

void JITMsgInstances::initWithTypes(const std::vector<std::string>& attributeNames,
                                    const std::vector<int>& attributeTypes, const std::string& className) {
  if (!names.empty()) return;
  names = attributeNames;
  types = attributeTypes;
  extendCount = 0;
  build(className);
}

void JITMsgInstances::grow() { extendInstances(instances, 2 * instances.size()); }

// ---- writes into the current instance -------------------------------------------------------

void JITMsgInstances::writeText(int attribute, std::string_view text) {
  textScratch_.assign(text);
  current().writeText(attribute, textScratch_);
}

void JITMsgInstances::writeArrayRow(int attribute, const ConstantPtr& column, int row) {
  Falcore::JITOstrelInstance& instance = current();
  int elementType = types[static_cast<size_t>(attribute)] - DT_ARRAY_BASE;
  Constant* held = instance.value(attribute).payload.object;
  // The instance keeps one pooled vector per array attribute and refills it.
  if (!held || !held->isPooled() || !held->isVector() || held->getType() != elementType) {
    ConstantPtr made = Util::createVector(elementType, 0, 64);
    made->setPooled(true);
    instance.setAttributeChecked(attribute, Falcore::toFalcoreValue(made));
    held = made.get();
  }
  copyArrayRow(column, row, elementType, static_cast<Vector&>(*held));
}

void JITMsgInstances::fillExtendColumns(const QuotationSource& source, int first, int index, int row) {
  Falcore::JITOstrelInstance& instance = current();
  for (int i = 0; i < extendCount; ++i) {
    int a = first + i;
    const auto& [type, slot] = source.extend.entry(i);
    size_t s = static_cast<size_t>(slot);
    switch (types[static_cast<size_t>(a)]) {
      case DT_INT:
        instance.writeInt(a, source.extend.intValues[s][index]);
        break;
      case DT_DOUBLE:
        instance.writeDouble(a, source.extend.doubleValues[s][index]);
        break;
      case DT_STRING:
        writeText(a, source.extend.stringValues[s][index]);
        break;
      case DT_DOUBLE + DT_ARRAY_BASE:
        writeArrayRow(a, source.extend.arrayColumns[s], row);
        break;
      default:
        throwBacktestError("Invalid type extend column " + std::to_string(a) + ".");
    }
    (void)type;
  }
}

void JITMsgInstances::fillBarColumnsAndExtend(const QuotationSource& source, int index, int first, int row) {
  if (withBarColumns) {
    Falcore::JITOstrelInstance& instance = current();
    instance.writeDouble(first, source.barOpen[index]);
    instance.writeDouble(first + 1, source.barClose[index]);
    instance.writeDouble(first + 2, source.barLow[index]);
    instance.writeDouble(first + 3, source.barHigh[index]);
    instance.writeLong(first + 4, source.barVolume[index]);
    first += 5;
  }
  fillExtendColumns(source, first, index, row);
}

void JITMsgInstances::fillSnapshotColumns(const StockQuotationSource& source, const std::string& symbol, int row,
                                          int index) {
  Falcore::JITOstrelInstance& instance = current();
  writeText(0, symbol);
  std::string_view symbolSource;
  writeText(1, *source.columns[1]->getStringConst(row, 1, &symbolSource));
  instance.writeLong(2, source.timestamp[index]);
  instance.writeDouble(3, source.lastPrice[index]);
  instance.writeDouble(4, source.upLimitPrice[index]);
  instance.writeDouble(5, source.downLimitPrice[index]);
  instance.writeLong(6, source.totalBidQty[index]);
  instance.writeLong(7, source.totalOfferQty[index]);
  for (int a = 8; a < 12; ++a) writeArrayRow(a, source.columns[static_cast<size_t>(a)], row);
}

void JITMsgInstances::fillTickRowColumns(const StockQuotationSource& source, const std::string& symbol, int index) {
  Falcore::JITOstrelInstance& instance = current();
  writeText(0, symbol);
  instance.writeInt(1, source.tickSymbolSource[index]);
  instance.writeLong(2, source.timestamp[index]);
  instance.writeInt(3, source.sourceType[index]);
  instance.writeInt(4, source.orderType[index]);
  instance.writeDouble(5, source.price[index]);
  instance.writeLong(6, source.qty[index]);
  instance.writeLong(7, source.buyNo[index]);
  instance.writeLong(8, source.sellNo[index]);
  instance.writeInt(9, source.direction[index]);
  instance.writeInt(10, source.channelNo[index]);
  instance.writeLong(11, source.seqNum[index]);
}

// ---- fillers --------------------------------------------------------------------------------------

void JITMsgInstances::fillStockSnapshotMsg(const StockQuotationSource& source, const std::string& symbol, int row,
                                           int index) {
  growIfFull();
  fillSnapshotColumns(source, symbol, row, index);
  fillBarColumnsAndExtend(source, index, 12, row);
  ++fillCount;
}

void JITMsgInstances::fillStockSnapshotTradeMsg(const StockQuotationSource& source, const std::string& symbol,
                                                int row, int index) {
  growIfFull();
  fillSnapshotColumns(source, symbol, row, index);
  writeArrayRow(12, source.columns[12], row);
  writeArrayRow(13, source.columns[13], row);
  fillBarColumnsAndExtend(source, index, 14, row);
  ++fillCount;
}

void JITMsgInstances::fillBarMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index) {
  growIfFull();
  Falcore::JITOstrelInstance& instance = current();
  writeText(0, symbol);
  instance.writeLong(1, source.timestamp[index]);
  instance.writeDouble(2, source.open[index]);
  instance.writeDouble(3, source.low[index]);
  instance.writeDouble(4, source.high[index]);
  instance.writeDouble(5, source.close[index]);
  instance.writeLong(6, source.volume[index]);
  instance.writeDouble(7, source.upLimitPrice[index]);
  instance.writeDouble(8, source.downLimitPrice[index]);
  fillExtendColumns(source, 9, index, row);
  ++fillCount;
}

void JITMsgInstances::fillTickMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index,
                                  int dataType) {
  growIfFull();
  if (dataType != 5) {
    fillTickColumns(source, symbol, row, index);
    return;
  }
  fillTickRowColumns(source, symbol, index);
  fillExtendColumns(source, 12, index, row);
  ++fillCount;
}

void JITMsgInstances::fillTickColumns(const StockQuotationSource& source, const std::string& symbol, int row,
                                      int index) {
  fillTickRowColumns(source, symbol, index);
  Falcore::JITOstrelInstance& instance = current();
  instance.writeDouble(12, source.lastPrice[index]);
  instance.writeDouble(13, source.upLimitPrice[index]);
  instance.writeDouble(14, source.downLimitPrice[index]);
  instance.writeLong(15, source.totalBidQty[index]);
  instance.writeLong(16, source.totalOfferQty[index]);
  for (int a = 17; a < 21; ++a) writeArrayRow(a, source.columns[static_cast<size_t>(a)], row);
  fillExtendColumns(source, 21, index, row);
  ++fillCount;
}

void JITMsgInstances::fillTickRow(const StockQuotationSource& source, const std::string& symbol, int row, int index) {
  fillTickRowColumns(source, symbol, index);
  fillExtendColumns(source, 12, index, row);
  ++fillCount;
}

void JITMsgInstances::fillFutureSnapshotMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                            int index) {
  growIfFull();
  Falcore::JITOstrelInstance& instance = current();
  writeText(0, symbol);
  writeText(1, source.symbolSource[index]);
  instance.writeLong(2, source.timestamp[index]);
  instance.writeInt(3, source.tradingDay[index]);
  instance.writeDouble(4, source.lastPrice[index]);
  instance.writeDouble(5, source.upLimitPrice[index]);
  instance.writeDouble(6, source.downLimitPrice[index]);
  instance.writeLong(7, source.totalBidQty[index]);
  instance.writeLong(8, source.totalOfferQty[index]);
  for (int a = 9; a < 13; ++a) writeArrayRow(a, source.columns[static_cast<size_t>(a)], row);
  instance.writeDouble(13, source.high[index]);
  instance.writeDouble(14, source.low[index]);
  fillBarColumnsAndExtend(source, index, 15, row);
  ++fillCount;
}

void JITMsgInstances::fillFutureBarMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                       int index) {
  growIfFull();
  Falcore::JITOstrelInstance& instance = current();
  writeText(0, symbol);
  writeText(1, source.symbolSource[index]);
  instance.writeLong(2, source.timestamp[index]);
  instance.writeInt(3, source.tradingDay[index]);
  instance.writeDouble(4, source.open[index]);
  instance.writeDouble(5, source.low[index]);
  instance.writeDouble(6, source.high[index]);
  instance.writeDouble(7, source.close[index]);
  instance.writeLong(8, source.volume[index]);
  instance.writeDouble(9, source.upLimitPrice[index]);
  instance.writeDouble(10, source.downLimitPrice[index]);
  fillExtendColumns(source, 11, index, row);
  ++fillCount;
}

void JITMsgInstances::fillBondSnapshotMsg(const BondQuotationSource& source, const std::string& symbol, int row,
                                          int index) {
  growIfFull();
  writeText(0, symbol);
  writeText(1, source.cfetsSymbolSource[index]);
  current().writeLong(2, source.timestamp[index]);
  for (int a = 3; a < 15; ++a) writeArrayRow(a, source.columns[static_cast<size_t>(a)], row);
  fillExtendColumns(source, 15, index, row);
  ++fillCount;
}

void JITMsgInstances::fillBondBarMsg(const BondQuotationSource& source, const std::string& symbol, int row,
                                     int index) {
  growIfFull();
  Falcore::JITOstrelInstance& instance = current();
  writeText(0, symbol);
  writeText(1, source.symbolName[index]);
  instance.writeLong(2, source.timestamp[index]);
  instance.writeDouble(3, source.tradeClean[index]);
  instance.writeDouble(4, source.tradeDirty[index]);
  instance.writeDouble(5, source.tradeAccruedInterest[index]);
  instance.writeDouble(6, source.yield[index]);
  instance.writeDouble(7, source.barTradeVolume[index]);
  fillExtendColumns(source, 8, index, row);
  ++fillCount;
}

void JITMsgInstances::fillBondMsg(const BondQuotationSource& source, const std::string& symbol, int index) {
  growIfFull();
  Falcore::JITOstrelInstance& instance = current();
  writeText(0, symbol);
  instance.writeLong(1, source.timestamp[index]);
  writeText(2, source.symbolName[index]);
  instance.writeLong(3, source.tradeTime[index]);
  instance.writeDouble(4, source.tradeClean[index]);
  instance.writeDouble(5, source.tradeAccruedInterest[index]);
  instance.writeDouble(6, source.tradeDirty[index]);
  instance.writeDouble(7, source.yield[index]);
  instance.writeInt(8, source.tradeVolume[index]);
  instance.writeDouble(9, source.tradeValue[index]);
  instance.writeInt(10, source.tradeType[index]);
  ++fillCount;
}

}  // namespace vlm::BacktestPlugin
