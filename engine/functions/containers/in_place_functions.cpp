// In-place builtins over tables and vectors that complete the families of append!,
// update! and upsert!:
//   replaceColumn!(table, colName, newValues)   one column swapped for new values
//   join!(X, Y)                                 Y's elements appended to the vector X
//   tableUpsert(obj, newData, [ignoreNull], [keyColNames])
//                                               upsert! giving the rows it took in
//   rowNo(X)                                    the row numbers 0 … n−1 (LONG)
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/sql/join_support.h"
#include "engine/tables/table.h"
#include "engine/values/vector.h"

namespace vlm::in_place_functions {

using namespace fnargs;

// replaceColumn!: the new column must be a vector as long as the table; its type may
// differ from the old one. A table whose columns are not its own (a stream, store or
// database table, a view) is refused before the values are looked at; the table refuses
// its key columns and a time column of another type, and then keeps a copy of the values
// (unless they were the call's own), so that later changes to the vector given do not
// reach it. Shared tables are locked by the table itself.
ConstantPtr replaceColumnFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = "replaceColumn!";
  const char* refused = "replaceColumn!: the columns of this table can't be replaced.";
  TablePtr table = sql::tableArg(name, "table", args[0]);
  if (!table->isSchemaEditable()) throwArgument(name, refused);
  std::string column = stringParam(name, "colName", args[1]);
  const ConstantPtr& values = args[2];
  if (!values || !values->isVector() || values->isMatrix())
    throwArgument(name, "replaceColumn!: newValues must be a vector as long as the table.");
  INDEX index = table->getColumnIndex(column);
  if (index < 0) throwArgument(name, "replaceColumn!: the table has no column '" + column + "'.");
  if (values->size() != table->size())
    throwArgument(name, "replaceColumn!: newValues has " + std::to_string(values->size()) +
                            " elements but the table has " + std::to_string(table->size()) + " rows.");
  if (!table->replaceColumn(index, values)) throwArgument(name, refused);
  return table;
}

// join!: X grows by Y (a scalar or a vector) in place, in X's type.
ConstantPtr joinInPlaceFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = "join!";
  const ConstantPtr &x = args[0], &y = args[1];
  if (!x || !x->isVector() || x->isMatrix()) throwArgument(name, "join!: X must be a vector.");
  if (x->isStatic()) throwArgument(name, "join! can't change a constant vector.");
  if (!y || !(y->isScalar() || (y->isVector() && !y->isMatrix())))
    throwArgument(name, "join!: Y must be a scalar or a vector.");
  if (!static_cast<Vector*>(x.get())->append(y))
    throwArgument(name, "join! can't append a " + getDataTypeName(y->getType()) + " value to a " +
                            getDataTypeName(x->getType()) + " vector.");
  return x;
}

// tableUpsert: upsert! in function form; the number of rows of newData taken in (each
// one either updated a row or was appended).
ConstantPtr tableUpsertFn(Heap* heap, std::vector<ConstantPtr>& args) {
  const char* name = "tableUpsert";
  TablePtr data = sql::tableArg(name, "newData", args[1]);
  FunctionDefPtr upsert = FunctionRegistry::instance().find("upsert!");
  if (!upsert) throw RuntimeException("tableUpsert: the builtin upsert! is missing.");
  std::vector<ConstantPtr> forwarded(args);
  upsert->call(heap, forwarded);
  return Util::createInt(static_cast<int>(data->size()));
}

// rowNo: positions 0 … n−1 of the elements of X (of the rows of a table).
ConstantPtr rowNoFn(Heap*, std::vector<ConstantPtr>& args) {
  const ConstantPtr& x = args[0];
  if (!x || !(x->isVector() || x->isTable())) throwArgument("rowNo", "rowNo: X must be a vector or a table.");
  INDEX n = x->isTable() ? x->rows() : x->size();
  VectorPtr out = newVector(DT_LONG, n);
  long long* rows = dataOf<long long>(out);
  for (INDEX i = 0; i < n; ++i) rows[i] = i;
  return out;
}

const FunctionRegistrar registrars[] = {
    {"join!", joinInPlaceFn, 2, 2, {"X", "Y"}, FunctionFlags::mutatingFn({0})},
    {"replaceColumn!", replaceColumnFn, 3, 3, {"table", "colName", "newValues"}, FunctionFlags::mutatingFn({0})},
    {"rowNo", rowNoFn, 1, 1, {"X"}, FunctionFlags::sequentialFn()},
    {"tableUpsert", tableUpsertFn, 2, 4, {"obj", "newData", "ignoreNull", "keyColNames"},
     FunctionFlags::mutatingFn({0})},
};

}  // namespace vlm::in_place_functions
