// StreamTable: the Python face of every engine stream table. It is a Table whose text
// form is the engine table's; the persistence, cache-purge, status and subscription
// members come from the other files of this folder.
#pragma once

#include <pybind11/pybind11.h>

#include "values/container_classes.h"

namespace pybind_velmora {

class CorvalithStreamingTable : public CorvalithTable {
 public:
  using CorvalithTable::CorvalithTable;
  ~CorvalithStreamingTable() override = default;
  std::string OperatorRepr() override;
};

// create_stream_table(schema, count A, count B) and convert_stream_table(data, schema).
pybind11::object createStreamTable(const pybind11::dict& schema, const pybind11::int_& countA,
                                   const pybind11::int_& countB);
pybind11::object convertStreamTable(const pybind11::object& data, const pybind11::dict& schema);

// The engine table a StreamTable holds ("Invalid Reference of Object." when none).
vlm::ConstantPtr heldStreamTable(const CorvalithStreamingTable& table);

}  // namespace pybind_velmora
