// The column type map that the table-building functions take from Python: a dict
// from column name to type argument, kept as an insertion-ordered map from name to
// type descriptor.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "convert/type_descriptor.h"
#include "engine/tables/table.h"

namespace pybind_velmora {

namespace helper {

// String keys to type descriptors, remembering the order of insertion.
class InsertionOrderedDict {
 public:
  // False (and nothing changes) when the name is already there: the first one wins.
  bool insert(const std::string& name, const TypeDescriptor& type);
  // The type of a name, or nullptr.
  const TypeDescriptor* find(const std::string& name) const;
  const std::vector<std::string>& order() const { return order_; }
  size_t size() const { return order_.size(); }

 private:
  std::unordered_map<std::string, TypeDescriptor> entries_;
  std::vector<std::string> order_;
};

}  // namespace helper

namespace converter {

class TableChecker : public helper::InsertionOrderedDict {
 public:
  // Reads a dict of column name (str or bytes) to type argument. A bad type argument
  // raises its DataError; a key that is not text raises the cast error.
  explicit TableChecker(pybind11::handle dict);
  // An empty table of the map's columns in their order.
  vlm::TablePtr createTable(vlm::INDEX size, vlm::INDEX capacity) const;
};

}  // namespace converter

}  // namespace pybind_velmora
