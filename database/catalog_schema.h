// Python SchemaImpl: one schema of a catalog, that is the handle of its database and
// the catalog connection's session, which the schema keeps alive on its own. Table
// work runs the database functions in that session.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "database/session_calls.h"
#include "database/storage_type.h"
#include "engine/runtime/session.h"

namespace pybind_velmora {

class CatalogSchema {
 public:
  CatalogSchema(vlm::ConstantPtr handle, vlm::SessionPtr session, RuntimeBinding runtime)
      : handle_(std::move(handle)), session_(std::move(session)), runtime_(runtime) {}

  // createPartitionedTable / createDimensionTable with the database handle first and
  // `args` after it; the interpreter lock is released around the engine call.
  pybind11::object createPartitionedTable(const pybind11::args& args);
  pybind11::object createDimensionTable(const pybind11::args& args);
  pybind11::list listTable();
  bool existsTable(const std::string& name);
  void dropTable(const std::string& name);
  // truncate takes the database path, not the handle.
  void truncateTable(const std::string& name);
  pybind11::object getTable(const std::string& name);
  STORAGE_ENGINE_TYPE getEngineType();
  pybind11::object getHandle();

 private:
  pybind11::object callWithHandle(const char* function, const pybind11::args& args);
  vlm::ConstantPtr tableNames();

  // Members go in reverse order: the session is released before the handle.
  vlm::ConstantPtr handle_;
  vlm::SessionPtr session_;
  RuntimeBinding runtime_;
};

// Whether a STRING vector holds `text` exactly (same bytes, case-sensitive).
bool textVectorHolds(const vlm::ConstantPtr& texts, const std::string& text);
// The elements of a STRING vector as a list of str (UTF-8; a decoding error propagates).
pybind11::list textVectorToList(const vlm::ConstantPtr& texts);

}  // namespace pybind_velmora
