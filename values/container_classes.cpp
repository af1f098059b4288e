#include "values/container_classes.h"

#include <unordered_set>

#include "convert/wrapper_factory.h"
#include "engine/runtime/shared_objects.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "module/exceptions.h"
#include "module/utility.h"
#include "values/column_to_change.h"
#include "values/container_conversions.h"
#include "values/enum_classes.h"
#include "values/meta_code_builders.h"
#include "values/shared_table_lock.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace container_classes_detail {

// "<opening><text>, type=<type name>)".
std::string framed(const char* opening, const CorvalithConstant& self) {
  std::string typeName = heldTypeName(self.checked());
  return opening + self.getString() + ", type=" + typeName + ")";
}

const vlm::Table& heldTable(const CorvalithConstant& self) {
  const vlm::ConstantPtr& value = self.checked();
  if (!value->isTable()) throw BindInterfaceException("The object does not hold a table.");
  return static_cast<const vlm::Table&>(*value);
}

}  // namespace container_classes_detail

std::string CorvalithVector::OperatorRepr() { return container_classes_detail::framed("Vector(", *this); }

py::object CorvalithVector::toNumpy() { return vectorToNumpy(checked()); }

py::object CorvalithVector::toList() { return vectorToList(checked()); }

std::string CorvalithArrayVector::OperatorRepr() { return container_classes_detail::framed("ArrayVector(", *this); }

std::string CorvalithMatrix::OperatorRepr() { return container_classes_detail::framed("Matrix(\n", *this); }

py::object CorvalithMatrix::toNumpy() { return matrixToNumpy(checked()); }

py::object CorvalithMatrix::toList() { return matrixToList(checked()); }

std::string CorvalithPair::OperatorRepr() { return container_classes_detail::framed("Pair(", *this); }

py::object CorvalithPair::toList() { return vectorToList(checked()); }

std::string CorvalithSet::OperatorRepr() { return container_classes_detail::framed("Set(", *this); }

py::object CorvalithSet::toSet() { return setToPython(checked()); }

std::string CorvalithDictionary::OperatorRepr() {
  const vlm::ConstantPtr& dictionary = checked();
  std::string valueType = heldTypeName(dictionary->values());
  std::string keyType = heldTypeName(dictionary->keys());
  return "Dictionary(\n" + getString() + ", key_type=" + keyType + ", val_type=" + valueType + ")";
}

py::object CorvalithDictionary::toDict() { return dictionaryToPython(checked()); }

// ---- Table ------------------------------------------------------------------------------------

CorvalithTable::CorvalithTable(const vlm::ConstantPtr& table) : HeldValueObject(table) {
  if (!constant || !constant->isTable()) return;
  auto& t = static_cast<vlm::Table&>(*constant);
  // A table keeps a name it has, unless its name must still be checked; then it keeps
  // it only when it is a variable name. Any other table gets a fresh name, written
  // into the engine table so that every holder sees it.
  if (!t.isNamePending() && !t.getName().empty()) return;
  if (vlm::Util::isVariableCandidate(t.getName())) return;
  t.setName(makeRandomVariableName());
}

py::object CorvalithTable::name() const {
  const std::string& n = container_classes_detail::heldTable(*this).getName();
  if (n.empty()) return py::none();
  return py::str(n);
}

py::dict CorvalithTable::types() const {
  const vlm::Table& t = container_classes_detail::heldTable(*this);
  SharedTableLock lock(constant);
  py::dict result;
  std::unordered_set<std::string> seen;
  for (vlm::INDEX i = 0; i < t.columns(); ++i) {
    const std::string& column = t.getColumnName(i);
    if (!seen.insert(column).second) continue;  // the first column of a name wins
    result[py::str(column)] = dataTypeObject(t.getColumnType(i), t.getColumnScale(i));
  }
  return result;
}

bool CorvalithTable::isShared() const { return container_classes_detail::heldTable(*this).isSharedTable(); }

void CorvalithTable::share(const std::string& name, bool readonly) {
  const vlm::ConstantPtr& value = checked();
  auto& t = const_cast<vlm::Table&>(container_classes_detail::heldTable(*this));
  auto& registry = vlm::SharedObjectRegistry::instance();
  if (readonly) {
    // Read-only before any other session can find it under the name.
    registry.checkShareable(name, value);
    t.makeReadOnly();
  }
  registry.share(name, value);
}

py::object CorvalithTable::column(const std::string& name) const {
  if (inMetaCodeContext()) {
    const vlm::Table& t = container_classes_detail::heldTable(*this);
    return wrapConstant(columnReference(name, t.getName()));
  }
  if (!constant || !constant->isTable())
    throw vlm::RuntimeException("cast from type<N3vlm8ConstantE> to type<N3vlm5TableE> is not allowed");
  auto& t = static_cast<vlm::Table&>(*constant);
  SharedTableLock lock(constant);
  vlm::INDEX index = t.getColumnIndex(name);
  if (index < 0) throw py::attribute_error("The table has no column '" + name + "'.");
  // The Vector may be changed in place (v[i] = x changes the table): a column shared
  // with another table (or a window onto another table's rows) becomes this table's own
  // first.
  return wrapConstant(columnToChangeFromPython(t, index));
}

py::object CorvalithTable::toPandas() const {
  SharedTableLock lock(checked());
  return tableToPandas(constant);
}

}  // namespace pybind_velmora
