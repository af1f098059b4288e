/*
 * Copies engine rows and orders into instances of compiled classes. Quotation rows go into a
 * caller-owned pool in two passes, symbols first and the remaining columns after, while a map from
 * symbol points at the same instances. A new indicator class replaces the old one together with
 * its pool, so the two stay in step. Open orders get a fresh instance each, outside the pools, so
 * building one list leaves earlier lists as they were.
 */
#include "plugins/backtest/common/jit_instance_pools.h"

#include <algorithm>
#include <string_view>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/element_convert.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/script_classes.h"

namespace vlm::BacktestPlugin {

namespace {

// Sets only the type tag: the caller writes the payload member that fits it, then sets flags to 1
// if the cell is null.
FalcoreValue nonNull(int code) {
  FalcoreValue v;
  v.type = code;
  return v;
}

}  // namespace

// The pool grows but never shrinks here: with 5 entries and 3 rows, entries 3 and 4 keep their
// earlier values and stay out of the map. `cls` is used just for added entries, so a pool has to
// be emptied before it serves another class.
DictionaryPtr makeJITInstancesBySymbol(const TablePtr& quotes, JITInstancePool& pool, const OstrelClassPtr& cls) {
  INDEX n = quotes->rows();
  DictionaryPtr bySymbol = createStringAnyDictionary();
  // It holds pooled instances: whoever keeps it keeps a copy of them.
  bySymbol->setPooled(true);
  while (static_cast<INDEX>(pool.size()) < n) {
    pool.push_back(createJitInstance(cls));
    pool.back()->markPooled();
  }

  ConstantPtr symbols = quotes->getColumn(0);
  std::string_view texts[Util::BUF_SIZE];
  for (INDEX start = 0; start < n; start += Util::BUF_SIZE) {
    // The last chunk is cut to the rows left: were BUF_SIZE 1024, 2500 rows would be read as 1024,
    // 1024 and 452.
    int count = std::min<INDEX>(Util::BUF_SIZE, n - start);
    const std::string_view* chunk = symbols->getStringConst(start, count, texts);
    for (int i = 0; i < count; ++i) {
      ConstantPtr symbol = Util::createString(std::string(chunk[i]));
      FalcoreValue v = nonNull(FalcoreValue::COUNTER);
      v.payload.object = symbol.get();
      const Falcore::JITOstrelInstancePtr& instance = pool[start + i];
      instance->setAttributeChecked(0, v);
      bySymbol->set(symbol, instance);
    }
  }

  // Floating columns are read as doubles, every other column as 64-bit integers; both
  // reads keep the cell's null, which the stored value's null flag follows.
  double doubles[Util::BUF_SIZE];
  long long longs[Util::BUF_SIZE];
  // Attribute 0 was filled with the symbol above, so this starts at 1. The map already holds these
  // instances, so values written now show through it.
  for (INDEX k = 1; k < quotes->columns(); ++k) {
    ConstantPtr column = quotes->getColumn(k);
    bool floating = column->getCategory() == FLOATING;
    for (INDEX start = 0; start < n; start += Util::BUF_SIZE) {
      int count = std::min<INDEX>(Util::BUF_SIZE, n - start);
      const double* d = floating ? column->getDoubleConst(start, count, doubles) : nullptr;
      const long long* l = floating ? nullptr : column->getLongConst(start, count, longs);
      for (int i = 0; i < count; ++i) {
        FalcoreValue v;
        if (floating) {
          v = nonNull(FalcoreValue::DOUBLE);
          v.payload.f64 = d[i];
          if (isNullValue(d[i])) v.flags = 1;
        } else {
          v = nonNull(FalcoreValue::TIMESTAMP);
          v.payload.i64 = l[i];
          if (l[i] == LONG_NULL) v.flags = 1;
        }
        pool[start + i]->setAttributeChecked(static_cast<int>(k), v);
      }
    }
  }
  return bySymbol;
}

void createIndicatorClassJIT(OstrelClassPtr& classHolder, const std::string& className, const TablePtr& indicatorTable,
                             JITInstancePool& pool) {
  OstrelClassPtr cls(new OstrelClass("BacktestClass", className));
  for (INDEX i = 0; i < indicatorTable->columns(); ++i)
    cls->addAttributeWithType(indicatorTable->getColumnName(i), 0,
                              Util::createNullConstant(indicatorTable->getColumnType(i), 0));
  cls->finish();
  classHolder = cls;
  // Instances of the former class have to go before the refill, or the pool would mix two
  // attribute layouts.
  pool.clear();
  pool.reserve(1024);
  for (int i = 0; i < 1024; ++i) {
    pool.push_back(createJitInstance(cls));
    pool.back()->markPooled();
  }
}

VectorPtr buildOpenOrderInstancesJIT(const std::string& symbol, const std::vector<long long>& orderIds,
                                     const std::string& label, int capacity, const UserOrderMap& openOrders,
                                     const OstrelClassPtr& openOrderClass, const std::vector<Field>& openOrderFields) {
  // `capacity` only reserves room: the list starts empty and ends with as many items as orders
  // pass the filters.
  VectorPtr instances = Util::createVector(DT_ANY, 0, capacity);
  auto add = [&](long long id, const UserOrderInfo& order) {
    if (!label.empty() && order.label != label) return;
    if (!symbol.empty() && order.symbol != symbol) return;
    if (order.algoOrderType == 8) return;
    Falcore::JITOstrelInstancePtr instance = createDefaultJITInstance(openOrderClass, openOrderFields);
    instance->value(0).payload.i64 = id;
    instance->value(1).payload.i64 = order.orderTime;
    // Slots 2 and 7 are written through the object already in them, so the default instance must
    // come with string objects there. The slot numbers follow the order of `openOrderFields`.
    instance->value(2).payload.object->setString(order.symbol);
    instance->value(3).payload.f64 = order.price;
    instance->value(4).payload.i64 = order.orderQty;
    // The quantity still open: an order of 1000 with 300 traded gives 700.
    instance->value(5).payload.i64 = order.orderQty - order.tradeQty;
    instance->value(6).payload.i32 = order.direction;
    instance->value(7).payload.object->setString(order.label);
    instances->append(instance);
  };
  // An empty id list means no restriction, not an empty result; the orders then come in the map's
  // own order.
  if (orderIds.empty()) {
    for (const auto& [id, order] : openOrders) add(id, order);
  } else {
    for (long long id : orderIds) {
      auto found = openOrders.find(id);
      if (found != openOrders.end()) add(id, found->second);
    }
  }
  return instances;
}

}  // namespace vlm::BacktestPlugin
