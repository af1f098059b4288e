#include <pybind11/numpy.h>

#include "convert/type_cache.h"
#include "engine/tables/table.h"
#include "module/exceptions.h"
#include "module/module_functions.h"
#include "values/container_classes.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace fast_convert_detail {

// An int64 array over the column's own elements. Its base holds a counted reference
// to the column, so the memory stays valid as long as the array lives. A column that
// keeps no single contiguous buffer is copied.
py::array longColumnArray(const vlm::VectorPtr& column) {
  auto length = static_cast<py::ssize_t>(column->size());
  auto* data = static_cast<long long*>(column->getDataArray());
  if (!data) {
    py::array_t<long long> copy(length);
    if (length && !column->getLong(0, static_cast<int>(length), copy.mutable_data()))
      throw vlm::RuntimeException("only support long.");
    return copy;
  }
  // The table must not grow this storage in place (moving it under the array) while
  // the array lives: marked as shared by tables, the column is copied by the table
  // before it changes it while anything else holds it, and the array keeps its rows.
  column->markSharedByTables(true);
  auto* holder = new vlm::ConstantPtr(column);
  py::capsule base(holder, [](void* p) { delete static_cast<vlm::ConstantPtr*>(p); });
  return py::array(py::dtype("int64"), {length}, {static_cast<py::ssize_t>(sizeof(long long))}, data, base);
}

py::object fastConvert(const py::object& object) {
  vlm::TablePtr table = object.cast<const CorvalithTable&>().checked().as<vlm::Table>();
  // Shared and stream tables grow while the frame would still point at their memory.
  if (table->isSharedTable() || table->getTableType() == vlm::REALTIMETBL ||
      table->getTableType() == vlm::STREAMENGINETBL)
    throw BindNotSupportedException("fast_convert does not support shared or stream tables; use to_pandas instead.");
  py::dict columns;
  for (vlm::INDEX i = 0; i < table->columns(); ++i) {
    // The frame writes into the column: one shared with another table becomes this
    // table's own first. A column the table can't change in place (a key column, a store
    // table's) is read only.
    bool readOnly = !table->columnChangeRefusal(i).empty();
    vlm::VectorPtr column = (readOnly ? table->getColumn(i) : table->columnToChange(i)).as<vlm::Vector>();
    if (!column || column->getType() != vlm::DT_LONG || column->getForm() != vlm::DF_VECTOR)
      throw vlm::RuntimeException("only support long.");
    py::array array = longColumnArray(column);
    if (readOnly) array.attr("flags").attr("writeable") = false;
    columns[py::str(table->getColumnName(i))] = array;
  }
  return typeCache().pandasModule.attr("DataFrame")(columns, py::arg("copy") = false);
}

}  // namespace fast_convert_detail

void registerFastConvertFunction(py::module_& m) {
  m.def("fast_convert", &fast_convert_detail::fastConvert,
        "fast_convert(table): a pandas DataFrame over the table's own LONG columns, without a\n"
        "copy. Raises RuntimeError \"only support long.\" for a column of another type.");
}

}  // namespace pybind_velmora
