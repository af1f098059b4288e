/*
 * Fills reusable message instances, one per quotation row, by writing each field in place instead
 * of creating a new object. An init call fixes the field names and types and builds the class and
 * the first instances. After that each filler runs the same path: grow if full, write the symbol
 * into field 0, write the layout's fields from 1 up, then write optional bar and extend fields and
 * advance `fillCount`. The steps share `fillCount`, which selects the instance being written, so a
 * message has to be finished before the next one begins. Field numbers equal layout column
 * positions and must agree with the batch readers of the sources.
 */
#include "plugins/backtest/quotation/jit_msg_instances.h"

#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/script_classes.h"
#include "plugins/backtest/quotation/array_rows.h"
#include "plugins/backtest/quotation/bond_quotation_source.h"
#include "plugins/backtest/quotation/message_layouts.h"
#include "plugins/backtest/quotation/quotation_source.h"

namespace vlm::BacktestPlugin {

JITMsgInstances::JITMsgInstances() = default;
JITMsgInstances::~JITMsgInstances() = default;

std::vector<Field> JITMsgInstances::fields() const { return makeJITFields(names, types); }

// Only missing instances are created, so a target already large enough returns before the field
// list is built. `messageClass` must be set first, because each new instance is made from it.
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

// Needs `names` and `types` complete, extend columns included: the class is created from them, and
// instances made here are never reshaped.
void JITMsgInstances::build(const std::string& className) {
  messageClass = createBacktestClass(className, fields(), false).cls;
  extendInstances(instances, JIT_MESSAGE_POOL_START);
}

void JITMsgInstances::init(const QuotationColumns& columns, const std::string& className) {
  // A non-empty `names` marks the pool as built. Without this return a second call would append
  // the extend names and `attributeColumns` again.
  if (!names.empty()) return;
  names = columns.expectedNames;
  types = columns.expectedTypes;
  extendCount = static_cast<int>(columns.extendNames.size());
  // Extend fields go after the whole layout, because finishFields addresses them by counting on
  // from the last layout field.
  names.insert(names.end(), columns.extendNames.begin(), columns.extendNames.end());
  types.insert(types.end(), columns.extendTypes.begin(), columns.extendTypes.end());
  build(className);
  // Expected names contribute their bound positions in layout order, then the positions nobody
  // claimed follow in ascending order. With three expected names bound to 2, 0, 1 and two extend
  // names, `attributeColumns` becomes 2, 0, 1, 3, 4. A negative position is still appended, so the
  // list stays aligned with the attributes, but it claims nothing.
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
  // When set, snapshotBars writes five fields, so the layout must hold them between the snapshot
  // fields and the extend columns.
  withBarColumns = withBars;
}

// Shares the `names` guard with init, so whichever runs first decides the class.
// `attributeColumns` is left untouched here.
void JITMsgInstances::initWithTypes(const std::vector<std::string>& attributeNames,
                                    const std::vector<int>& attributeTypes, const std::string& className) {
  if (!names.empty()) return;
  names = attributeNames;
  types = attributeTypes;
  extendCount = 0;
  build(className);
}

// Doubling an empty pool leaves it empty, so the class must be built before the first filler runs.
// Existing instances keep their positions; from 1024 the new ones take 1024 to 2047.
void JITMsgInstances::grow() { extendInstances(instances, 2 * instances.size()); }

// ---- writes into the current instance -------------------------------------------------------

void JITMsgInstances::writeText(int attribute, std::string_view text) {
  Falcore::JITOstrelInstance& instance = current();
  // A text the instance alone holds that already reads `text` (the symbol a place of the
  // pool had in the previous delivery too) stays as it is.
  const FalcoreValue& held = instance.value(attribute);
  const Constant* object = held.payload.object;
  // The reference count of 1 matters: a text also held elsewhere is not treated as reusable, even
  // when it reads the same. The type and null tests come before any use of the object.
  if (held.type == FalcoreValue::COUNTER && held.flags == 0 && object && object->refCount() == 1 &&
      object->isScalar() && object->getType() == DT_STRING && scalarText(*object) == text)
    return;
  // The scratch string keeps its capacity between calls, so turning the view into a string seldom
  // allocates.
  textScratch_.assign(text);
  instance.writeText(attribute, textScratch_);
}

void JITMsgInstances::writeArrayRow(int attribute, const ConstantPtr& column, int row) {
  writeArraySlice(attribute, arrayRowSlice(column, row));
}

Vector& JITMsgInstances::arrayTarget(int attribute, int elementType) {
  Falcore::JITOstrelInstance& instance = current();
  Constant* held = instance.value(attribute).payload.object;
  // The instance keeps one pooled vector per array attribute and refills it.
  if (!held || !held->isPooled() || !held->isVector() || held->getType() != elementType) {
    ConstantPtr made = Util::createVector(elementType, 0, 64);
    // Without this mark the test above would fail on the next message and a new vector would be
    // made every time. The same test keeps a vector that was put into the attribute from
    // elsewhere, and is not pooled, from being refilled.
    made->setPooled(true);
    instance.setAttributeChecked(attribute, Falcore::toFalcoreValue(made));
    held = made.get();
  }
  return static_cast<Vector&>(*held);
}

void JITMsgInstances::writeArraySlice(int attribute, const ArraySlice& slice) {
  // The declared type is the element type plus DT_ARRAY_BASE, so DT_DOUBLE + DT_ARRAY_BASE gives
  // DT_DOUBLE. The attribute must be declared as an array.
  const int elementType = types[static_cast<size_t>(attribute)] - DT_ARRAY_BASE;
  copyArraySlice(slice, elementType, arrayTarget(attribute, elementType));
}

void JITMsgInstances::writeArrayRow(int attribute, const ArrayColumnRows& rows, int row) {
  const int elementType = types[static_cast<size_t>(attribute)] - DT_ARRAY_BASE;
  copyArrayRow(rows, row, elementType, arrayTarget(attribute, elementType));
}

// Writes fields of the current instance in place.
struct JITMsgInstances::Writer {
  JITMsgInstances& pool;
  // Bound when the writer is made, while text and array writes look up the pool's current instance
  // again. Both agree only until `fillCount` advances, so a writer must not be used after finish.
  Falcore::JITOstrelInstance& instance;
  void text(int a, std::string_view v) const { pool.writeText(a, v); }
  void i32(int a, int v) const { instance.writeInt(a, v); }
  void i64(int a, long long v) const { instance.writeLong(a, v); }
  void f64(int a, double v) const { instance.writeDouble(a, v); }
  void array(int a, const ConstantPtr& column, int row) const { pool.writeArrayRow(a, column, row); }
  void array(int a, const ArraySlice& slice) const { pool.writeArraySlice(a, slice); }
  void array(int a, const ArrayColumnRows& rows, int row) const { pool.writeArrayRow(a, rows, row); }
};

JITMsgInstances::Writer JITMsgInstances::begin(const std::string& symbol) {
  // Must precede any use of current(): with 1024 instances and `fillCount` at 1024, slot 1024
  // exists only after growing.
  growIfFull();
  writeText(0, symbol);
  return Writer{*this, current()};
}

void JITMsgInstances::finishFields(const QuotationSource& source, int first, int index, int row, bool bars) {
  Writer w{*this, current()};
  // The returned position moves past the bars only if they were written. For a stock snapshot
  // starting at 12, bars take 12 to 16 and extend columns start at 17; without bars they start at
  // 12.
  first = message_layouts::snapshotBars(w, source, bars && withBarColumns, first, index);
  message_layouts::extendColumns(w, source, types, first, extendCount, index, row);
}

// ---- fillers --------------------------------------------------------------------------------------

void JITMsgInstances::fillStockSnapshotMsg(const StockQuotationSource& source, const std::string& symbol, int row,
                                           int index) {
  Writer w = begin(symbol);
  message_layouts::stockSnapshot(w, source, row, index);
  // Field 0 plus snapshot fields 1 to 11 make 12 the first free field. In every filler this number
  // has to follow the layout's last field.
  finish(source, 12, index, row, true);
}

void JITMsgInstances::fillStockSnapshotTradeMsg(const StockQuotationSource& source, const std::string& symbol,
                                                int row, int index) {
  Writer w = begin(symbol);
  message_layouts::stockSnapshot(w, source, row, index);
  // The trade arrays are copied from the table by table row, not from batch buffers, and push the
  // bars to 14, as readSnapshotBatch does for data type 2.
  w.array(12, source.columns[12], row);
  w.array(13, source.columns[13], row);
  finish(source, 14, index, row, true);
}

void JITMsgInstances::fillBarMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index) {
  Writer w = begin(symbol);
  message_layouts::stockBar(w, source, index);
  // Passing false keeps snapshot bars out even if the pool's flag is set; only extend columns may
  // follow.
  finish(source, 9, index, row, false);
}

void JITMsgInstances::fillTickMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index,
                                  int dataType) {
  // Tested here for both branches, since neither goes through begin.
  growIfFull();
  if (dataType != 5)
    fillTickColumns(source, symbol, row, index);
  else
    fillTickRow(source, symbol, row, index);
}

void JITMsgInstances::fillTickColumns(const StockQuotationSource& source, const std::string& symbol, int row,
                                      int index) {
  writeText(0, symbol);
  Writer w{*this, current()};
  message_layouts::tick(w, source, index);
  message_layouts::tickSnapshot(w, source, row, index);
  // Tick fields end at 11 and the snapshot part at 20, which leaves 21 free.
  finish(source, 21, index, row, false);
}

void JITMsgInstances::fillTickRow(const StockQuotationSource& source, const std::string& symbol, int row, int index) {
  writeText(0, symbol);
  Writer w{*this, current()};
  message_layouts::tick(w, source, index);
  finish(source, 12, index, row, false);
}

void JITMsgInstances::fillFutureSnapshotMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                            int index) {
  Writer w = begin(symbol);
  message_layouts::futuresSnapshot(w, source, row, index);
  finish(source, 15, index, row, true);
}

void JITMsgInstances::fillFutureBarMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                       int index) {
  Writer w = begin(symbol);
  message_layouts::futuresBar(w, source, index);
  finish(source, 11, index, row, false);
}

void JITMsgInstances::fillOptionSnapshotMsg(const OptionQuotationSource& source, const std::string& symbol, int row,
                                            int index) {
  Writer w = begin(symbol);
  message_layouts::futuresSnapshot(w, source, row, index);
  // Field 15 is copied from the table by row because the batch reader skips that column. Fields 16
  // to 24 come from buffers that the reader fills only when `config.jit` is set.
  w.array(15, source.columns[15], row);
  w.f64(16, source.prevClosePrice[index]);
  w.f64(17, source.settlementPrice[index]);
  w.f64(18, source.prevSettlementPrice[index]);
  w.f64(19, source.underlyingPrice[index]);
  writeGreeks(source, 20, index);
  finish(source, 25, index, row, true);
}

void JITMsgInstances::fillOptionBarMsg(const OptionQuotationSource& source, const std::string& symbol, int row,
                                       int index) {
  Writer w = begin(symbol);
  w.text(1, source.symbolSource[index]);
  w.i64(2, source.timestamp[index]);
  w.i32(3, source.tradingDay[index]);
  w.f64(4, source.open[index]);
  w.f64(5, source.low[index]);
  w.f64(6, source.high[index]);
  w.f64(7, source.close[index]);
  w.i64(8, source.volume[index]);
  // The amount at 9 moves the limits to 10 and 11, so futuresBar, which puts them at 9 and 10,
  // cannot be used here.
  w.f64(9, source.amount[index]);
  w.f64(10, source.upLimitPrice[index]);
  w.f64(11, source.downLimitPrice[index]);
  w.array(12, source.columns[12], row);
  w.f64(13, source.prevClosePrice[index]);
  w.f64(14, source.settlementPrice[index]);
  w.f64(15, source.prevSettlementPrice[index]);
  w.f64(16, source.underlyingPrice[index]);
  writeGreeks(source, 17, index);
  finish(source, 22, index, row, false);
}

void JITMsgInstances::writeGreeks(const OptionQuotationSource& source, int first, int index) {
  Falcore::JITOstrelInstance& instance = current();
  for (int k = 0; k < 5; ++k) instance.writeDouble(first + k, source.greeks[k][index]);
}

void JITMsgInstances::fillBondSnapshotMsg(const BondQuotationSource& source, const std::string& symbol, int row,
                                          int index) {
  Writer w = begin(symbol);
  message_layouts::bondQuote(w, source, index);
  // Two head fields and twelve arrays occupy 1 to 14.
  finish(source, 15, index, row, false);
}

void JITMsgInstances::fillBondBarMsg(const BondQuotationSource& source, const std::string& symbol, int row,
                                     int index) {
  Writer w = begin(symbol);
  message_layouts::bondBar(w, source, index);
  finish(source, 8, index, row, false);
}

void JITMsgInstances::fillBondMsg(const BondQuotationSource& source, const std::string& symbol, int index) {
  Writer w = begin(symbol);
  message_layouts::bondTransaction(w, source, index);
  // Advances directly instead of through finish, so this message never carries bars or extend
  // columns.
  ++fillCount;
}

}  // namespace vlm::BacktestPlugin
