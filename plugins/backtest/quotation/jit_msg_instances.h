// The quotation messages of compiled strategies: reusable instances of one compiled
// message class (module "BacktestClass"), one per row of a timestamp. The pool is built
// with 1024 instances and doubles when all are in use; a filler writes instance
// `fillCount` in place (scalars as raw payloads with their null flags, texts into the
// attribute's text object, array attributes into a vector the instance keeps and
// refills) and moves on. The engine sets fillCount back to 0 after each delivery.
#pragma once

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/values/string_scalar.h"
#include "plugins/backtest/common/field.h"
#include "plugins/backtest/core/jit_instance.h"
#include "plugins/backtest/quotation/array_rows.h"
#include "plugins/backtest/quotation/quotation_columns.h"

namespace vlm::BacktestPlugin {

class QuotationSource;
class StockQuotationSource;
class MarketQuotationSource;
class BondQuotationSource;
class OptionQuotationSource;

constexpr int JIT_MESSAGE_POOL_START = 1024;

// The text of the text scalar `object`, read without a virtual call when it is the
// engine's STRING scalar (as the texts the instances hold are).
inline const std::string& scalarText(const Constant& object) {
  if (typeid(object) == typeid(String)) return static_cast<const String&>(object).String::getStringRef();
  return object.getStringRef();
}

class JITMsgInstances {
 public:
  JITMsgInstances();
  virtual ~JITMsgInstances();
  JITMsgInstances(const JITMsgInstances&) = delete;
  JITMsgInstances& operator=(const JITMsgInstances&) = delete;

  // Builds the class `className` from the column map's layout and extend columns, with
  // 1024 instances, and maps each attribute to its column in the bound table. Only the
  // first registration builds; later ones change nothing.
  void init(const QuotationColumns& columns, const std::string& className);
  // init, then (on every call) whether snapshot rows carry the five bar columns.
  void initFromColumns(const QuotationColumns& columns, bool withBars, const std::string& className);
  // Builds from a fixed attribute list (no extend columns), once.
  void initWithTypes(const std::vector<std::string>& attributeNames, const std::vector<int>& attributeTypes,
                     const std::string& className);
  // Doubles the instances.
  void grow();
  void growIfFull() {
    if (fillCount == instances.size()) grow();
  }

  // ---- fillers: `row` the table row, `index` the row's position in the batch -----------------
  void fillStockSnapshotMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index);
  void fillStockSnapshotTradeMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index);
  void fillBarMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index);
  // Data type 5: the tick layout; any other: the tick layout with snapshot columns.
  void fillTickMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index, int dataType);
  // The tick-with-snapshot and the tick fields into the current instance without the
  // growth test (fillTickMsg makes it).
  void fillTickColumns(const StockQuotationSource& source, const std::string& symbol, int row, int index);
  void fillTickRow(const StockQuotationSource& source, const std::string& symbol, int row, int index);
  void fillFutureSnapshotMsg(const MarketQuotationSource& source, const std::string& symbol, int row, int index);
  void fillFutureBarMsg(const MarketQuotationSource& source, const std::string& symbol, int row, int index);
  // The extended option layouts: the futures fields, then signal, the settlement prices,
  // the underlying price and the greeks.
  void fillOptionSnapshotMsg(const OptionQuotationSource& source, const std::string& symbol, int row, int index);
  void fillOptionBarMsg(const OptionQuotationSource& source, const std::string& symbol, int row, int index);
  void fillBondSnapshotMsg(const BondQuotationSource& source, const std::string& symbol, int row, int index);
  void fillBondBarMsg(const BondQuotationSource& source, const std::string& symbol, int row, int index);
  void fillBondMsg(const BondQuotationSource& source, const std::string& symbol, int index);

  // The current instance (position fillCount).
  Falcore::JITOstrelInstance& current() { return *instances[static_cast<size_t>(fillCount)]; }
  // The field list of the class (names and types as fields).
  std::vector<Field> fields() const;
  // Appends default instances to `target` until it holds `count`.
  void extendInstances(std::vector<Falcore::JITOstrelInstancePtr>& target, size_t count) const;

  uint64_t fillCount = 0;
  int extendCount = 0;
  std::vector<std::string> names;
  std::vector<int> types;
  OstrelClassPtr messageClass;
  std::vector<Falcore::JITOstrelInstancePtr> instances;
  std::vector<Falcore::JITOstrelInstancePtr> indicatorInstances;
  std::vector<int> attributeColumns;
  bool withBarColumns = false;

 private:
  void build(const std::string& className);
  void writeText(int attribute, std::string_view text);
  // Refills array attribute `attribute` of the current instance with row `row` of the
  // array-vector column `column`.
  void writeArrayRow(int attribute, const ConstantPtr& column, int row);
  void writeArrayRow(int attribute, const ArrayColumnRows& rows, int row);
  void writeArraySlice(int attribute, const ArraySlice& slice);
  // The pooled vector of `elementType` the current instance keeps for `attribute`, made
  // when it has none.
  Vector& arrayTarget(int attribute, int elementType);
  // Theta, Vega, Gamma, Delta and IV of the row into attributes `first` to `first` + 4.
  void writeGreeks(const OptionQuotationSource& source, int first, int index);
  struct Writer;
  // Grows when full, writes the symbol and gives the writer of the current instance.
  Writer begin(const std::string& symbol);
  // The snapshot bars (when `bars` and the pool carries them) and the extend columns from
  // attribute `first`, then the next instance.
  void finish(const QuotationSource& source, int first, int index, int row, bool bars) {
    if ((bars && withBarColumns) || extendCount != 0) finishFields(source, first, index, row, bars);
    ++fillCount;
  }
  // The fields finish writes.
  void finishFields(const QuotationSource& source, int first, int index, int row, bool bars);

  std::string textScratch_;
};

// The engines' six pools.
class SnapshotJITMsgInstances : public JITMsgInstances {};
class BarJITMsgInstances : public JITMsgInstances {};
class SnapshotJITMsgFromMESInstance : public JITMsgInstances {};
class TickJITMsgInstances : public JITMsgInstances {};

}  // namespace vlm::BacktestPlugin
