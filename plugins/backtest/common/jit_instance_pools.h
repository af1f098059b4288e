// Compiled instances made from engine rows: one per quotation row (pooled, looked up by
// symbol), indicator classes with their pools, and the open user orders.
#pragma once

#include <string>
#include <vector>

#include "plugins/backtest/common/field.h"
#include "plugins/backtest/core/jit_instance.h"
#include "plugins/backtest/core/user_order_info.h"

namespace vlm::BacktestPlugin {

// Instances of one class, reused: entry r serves row r of every table it is filled from.
using JITInstancePool = std::vector<Falcore::JITOstrelInstancePtr>;

// Fills pool entry r from row r of `quotes` (grown as needed): attribute 0 the symbol
// (column 0), attribute k column k, with each cell's value and null state (FLOAT cells
// keep their fraction). Returns symbol -> the instance of the symbol's last row.
DictionaryPtr makeJITInstancesBySymbol(const TablePtr& quotes, JITInstancePool& pool, const OstrelClassPtr& cls);

// A new class named `className` with one attribute per column of `indicatorTable`
// (starting as the column type's null) replaces the one in `classHolder`; the pool is
// refilled with 1024 instances of it, so every pooled instance is of the current class.
void createIndicatorClassJIT(OstrelClassPtr& classHolder, const std::string& className, const TablePtr& indicatorTable,
                             JITInstancePool& pool);

// An ANY vector of open-order instances (class made from openOrderColumnNames): every open
// order, or those of `orderIds` in that order (ids not open are skipped, repeated ids
// repeat), keeping those whose label and symbol match when given and leaving out
// two-sided algorithm orders.
VectorPtr buildOpenOrderInstancesJIT(const std::string& symbol, const std::vector<long long>& orderIds,
                                     const std::string& label, int capacity, const UserOrderMap& openOrders,
                                     const OstrelClassPtr& openOrderClass, const std::vector<Field>& openOrderFields);

}  // namespace vlm::BacktestPlugin
