// Rows of a bound table spec read into instances of its compiled class: the messages of
// compiled strategies built straight from the quotation table.
#pragma once

#include <vector>

#include "plugins/backtest/core/jit_instance.h"
#include "plugins/backtest/quotation/table_spec.h"

namespace vlm::BacktestPlugin {

using InstancePool = std::vector<Falcore::JITOstrelInstancePtr>;

// Sizes `pool` to offset + n (new instances start with every attribute null; instances
// beyond are released) and fills instance offset + j from row rows[j] of the spec's
// table, field by field. Plain INT, DATE, LONG, TIMESTAMP and DOUBLE cells are stored
// raw; texts and decimals as values (nulls marked); array rows (DOUBLE, LONG, DECIMAL128)
// as new vectors; other fields are left as they are.
void readTableRowsToJIT(const TableSpec& spec, InstancePool& pool, int offset, const ConstantPtr& rows);
// Fills attribute `index` of the instances `slots[0 ..)` from the plain column of
// `iterator`, one row number of [rowsBegin, rowsEnd) each.
void readTableRowToJIT(const TableSpec& spec, Falcore::JITOstrelInstancePtr* slots, const long long* rowsBegin,
                       const long long* rowsEnd, const ColumnIteratorPtr& iterator, int type, int index);

}  // namespace vlm::BacktestPlugin
