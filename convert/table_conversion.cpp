// pandas DataFrames, dicts of columns and engine tables to engine tables. Every column
// becomes a vector through the vector conversions, with the kind ArrayVector (a
// column of lists is an array-vector column) and the column's name in element errors.
#include <unordered_set>

#include "convert/constant_factory.h"
#include "convert/container_factory.h"
#include "convert/converter.h"
#include "convert/sequence_conversion.h"
#include "convert/table_checker.h"
#include "convert/type_cache.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace table_conversion_detail {

VectorInfo columnInfo(const std::string& name) {
  VectorInfo info;
  info.contextKind = VectorInfo::TableColumn;
  info.columnName = name;
  return info;
}

// A column the checker does not name gets a default-constructed descriptor, so a checker may list
// just some of the columns.
TypeDescriptor columnType(const TableChecker& checker, const std::string& name) {
  const TypeDescriptor* type = checker.find(name);
  return type ? *type : TypeDescriptor();
}

// The checker's text of the types it asks for: {'a': INT, 'b': DECIMAL32(2)}.
std::string requestedTypes(const TableChecker& checker) {
  std::string text = "{";
  for (const std::string& name : checker.order()) {
    const TypeDescriptor& t = *checker.find(name);
    // A size above 1 means an entry already follows the opening brace, so the comma starts with
    // the second entry.
    if (text.size() > 1) text += ", ";
    text += "'" + name + "': " + dataTypeName(t);
    if (t.hasScale()) text += "(" + std::to_string(t.scale) + ")";
  }
  return text + "}";
}

// An engine table given with a checker: the same table when every column has the type
// the checker names, otherwise a new table with those columns cast.
vlm::ConstantPtr checkEngineTable(const vlm::ConstantPtr& value, const TableChecker& checker) {
  Converter::checkDataForm(value, vlm::DF_TABLE);
  const auto& table = static_cast<const vlm::Table&>(*value);
  // The test runs one way: a name the checker asks for must exist in the table, while table
  // columns the checker does not mention are accepted.
  for (const std::string& name : checker.order())
    if (!table.contain(name)) throw BindDataException("Cannot convert Table with unknown keys: " + name);
  bool needsCast = false;
  // The scan stops at the first column that differs, since one mismatch is enough to need a new
  // table. Columns without a requested type, or with an unknown one, never force a cast.
  for (vlm::INDEX i = 0; i < table.columns() && !needsCast; ++i) {
    const TypeDescriptor* t = checker.find(table.getColumnName(i));
    if (!t || t->isUnknown()) continue;
    // Scale counts only when the requested type has one. Asking for DECIMAL32(2) on a DECIMAL32
    // column of scale 3 therefore needs a cast, although the type codes are equal.
    bool sameScale = !t->hasScale() || table.getColumnScale(i) == t->scale;
    needsCast = table.getColumnType(i) != t->type || !sameScale;
  }
  if (!needsCast) return value;
  // Only a BASICTBL is rebuilt from its columns. Another kind of table passes when its types
  // already match, and is refused here as soon as one column would need a cast.
  if (table.getTableType() != vlm::BASICTBL)
    throw BindDataException("Cannot convert Table with types: " + requestedTypes(checker));
  std::vector<std::string> names;
  std::vector<vlm::ConstantPtr> columns;
  for (vlm::INDEX i = 0; i < table.columns(); ++i) {
    names.push_back(table.getColumnName(i));
    // Once a rebuild is needed, each column goes through castConstant, including those that
    // already match. The name must be pushed first because names.back() selects the type.
    columns.push_back(castConstant(table.getColumn(i), columnType(checker, names.back())));
  }
  return createTableFromColumns(names, columns);
}

// Column `name` as a vector. A refusal that does not name the column already (as the
// element messages do) is given the column's name in front.
vlm::ConstantPtr convertColumn(py::handle column, const TypeDescriptor& type, const std::string& name) {
  try {
    // Only BindDataException is caught below, so an exception of another class raised during the
    // conversion leaves without the column prefix.
    return Converter::toVector_Column(column, type, CreationKind::ArrayVector, columnInfo(name));
  } catch (const BindDataException& e) {
    std::string message = e.what();
    // For a column named price the search text is (column "price", with the closing quote included
    // so that a message about price2 does not count as naming it. The bare throw keeps the
    // original exception.
    if (message.find("(column \"" + name + "\"") != std::string::npos) throw;
    throw BindDataException("Column \"" + name + "\": " + message);
  }
}

// The DataFrame path calls this after it has collected its labels, so an unknown name is reported
// before any column is converted.
void checkCheckerNames(const TableChecker& checker, const std::unordered_set<std::string>& names) {
  for (const std::string& name : checker.order())
    if (!names.count(name)) throw BindDataException("Cannot convert Table with unknown key: " + name);
}

}  // namespace table_conversion_detail

// Works in two passes: the first validates the labels, the second fetches and converts the
// columns. names and labels stay parallel, index i of both meaning the same column.
vlm::ConstantPtr Converter::toTable_DataFrame(py::handle frame, const TableChecker& checker) {
  using namespace table_conversion_detail;
  const PythonTypeCache& c = typeCache();
  std::vector<std::string> names;
  std::vector<py::object> labels;
  std::unordered_set<std::string> nameSet;
  for (py::handle label : frame.attr("columns")) {
    if (!PyUnicode_Check(label.ptr()) && !PyBytes_Check(label.ptr()))
      throw BindDataException("Cannot convert Table with column name " + py::repr(label).cast<std::string>() +
                              ": column names must be strings.");
    std::string name = label.cast<std::string>();
    if (name.empty()) throw BindDataException("Cannot convert Table with empty column name.");
    // A str label and a bytes label can give the same text, so duplicates are looked for after the
    // cast. The insert also has to come before the move below, which leaves name unspecified.
    if (!nameSet.insert(name).second) throw BindDataException("Cannot convert Table with duplicate column name: " + name);
    names.push_back(std::move(name));
    labels.push_back(py::reinterpret_borrow<py::object>(label));
  }
  checkCheckerNames(checker, nameSet);
  std::vector<vlm::ConstantPtr> columns;
  columns.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // The column is taken by its own label, so that a bytes label finds its column too.
    py::object column = frame[labels[i]];
    vlm::ConstantPtr engineValue;
    // The class tests come first and unwrapConstant runs only if they fail. An engine value counts
    // as a column when it is an array, so a wrapped scalar is refused.
    bool isColumn = isInstance(column, c.ndarrayType) || isInstance(column, c.listType) ||
                    isInstance(column, c.tupleType) || isInstance(column, c.seriesType) ||
                    isInstance(column, c.indexType) || (unwrapConstant(column, engineValue) && engineValue->isArray());
    if (!isColumn)
      throw BindDataException("Column \"" + name +
                              "\": Table columns must be vectors (numpy.ndarray, pandas.Series, tuple, or list).");
    columns.push_back(convertColumn(column, columnType(checker, name), name));
  }
  return createTableFromColumns(names, columns);
}

// Columns take the dict's iteration order, not the checker's order. The checker only supplies
// types and the names that must be present.
vlm::ConstantPtr Converter::toTable_PyDict(py::handle dict, const TableChecker& checker) {
  using namespace table_conversion_detail;
  typeCache();
  py::dict d = py::reinterpret_borrow<py::dict>(dict);
  for (const std::string& name : checker.order())
    if (!d.contains(py::str(name))) throw BindDataException("Cannot convert Table with unknown key: " + name);
  std::vector<std::string> names;
  std::vector<vlm::ConstantPtr> columns;
  for (auto [key, value] : d) {
    std::string name;
    if (PyUnicode_Check(key.ptr()) || PyBytes_Check(key.ptr()))
      name = key.cast<std::string>();
    else
      throw BindDataException("The dict keys must be strings indicating columns names.");
    if (name.empty()) throw BindDataException("Cannot convert Table with empty column name.");
    // There is no separate array test here as there is for a DataFrame: what the vector conversion
    // refuses with a BindDataException gets the column's name from convertColumn.
    columns.push_back(convertColumn(value, columnType(checker, name), name));
    names.push_back(name);
  }
  return createTableFromColumns(names, columns);
}

// With unwrapFirst set, an engine value is settled before the Python classes are tried, and
// checkEngineTable may return that same value. With it unset, the object is judged by its Python
// class alone.
vlm::ConstantPtr Converter::toTable(py::handle object, const TableChecker& checker, bool unwrapFirst) {
  const PythonTypeCache& c = typeCache();
  vlm::ConstantPtr engineValue;
  if (unwrapFirst && unwrapConstant(object, engineValue))
    return table_conversion_detail::checkEngineTable(engineValue, checker);
  if (isInstance(object, c.dataFrameType)) return toTable_DataFrame(object, checker);
  if (isInstance(object, c.dictType)) return toTable_PyDict(object, checker);
  throw BindDataException("Cannot convert " + py::str(py::type::of(object)).cast<std::string>() +
                          " to Table as it is an unsupported python type.");
}

}  // namespace pybind_velmora::converter
