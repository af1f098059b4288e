/*
 * Builds an insertion-ordered map from column name to type out of a Python dict, then turns that
 * map into an engine table whose columns follow the dict's order.
 */
#include "convert/table_checker.h"

#include "convert/container_factory.h"
#include "convert/type_argument.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace helper {

bool InsertionOrderedDict::insert(const std::string& name, const TypeDescriptor& type) {
  // The name enters order_ only after the map accepts it, so both hold the same names and
  // createTable can dereference find() unchecked.
  if (!entries_.emplace(name, type).second) return false;
  order_.push_back(name);
  return true;
}

const TypeDescriptor* InsertionOrderedDict::find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace helper

namespace converter {

TableChecker::TableChecker(py::handle dict) {
  for (auto [key, value] : py::reinterpret_borrow<py::dict>(dict)) {
    TypeDescriptor type = parseTypeArgument(value);
    insert(key.cast<std::string>(), type);
  }
}

vlm::TablePtr TableChecker::createTable(vlm::INDEX size, vlm::INDEX capacity) const {
  std::vector<TypeDescriptor> types;
  types.reserve(order().size());
  for (const std::string& name : order()) types.push_back(*find(name));
  return createTypedTable(order(), types, size, capacity);
}

}  // namespace converter

}  // namespace pybind_velmora
