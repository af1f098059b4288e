// Python CatalogConnectionImpl: a connection bound to one catalog. It owns a session of
// its own whose current catalog is set when it connects; every operation asks that
// session for its current catalog when it runs, and runs the catalog functions and
// scripts there. `with conn:` makes the session current for module-level calls.
#pragma once

#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "database/catalog_schema.h"
#include "database/session_calls.h"
#include "module/connection.h"

namespace pybind_velmora {

class CatalogConnection : public BaseConnection {
 public:
  // A connection whose session's current catalog is `catalog`; OperationalError
  // "The catalog [<catalog>] does not exist." when there is no such catalog.
  static std::shared_ptr<CatalogConnection> connect(const std::string& catalog);

  // Creates the database dfs://__<catalog>_<url>_<epoch ms>__ from the keywords url,
  // engine, partition_type, partition_scheme, locations and atomic (all required), and
  // a schema named <url> for it.
  CatalogSchema createSchema(const pybind11::kwargs& kwargs);
  pybind11::list listSchema();
  bool existsSchema(const std::string& name);
  // Drops the schema's database, which removes the schema too.
  void dropSchema(const std::string& name);
  CatalogSchema getSchema(const std::string& name);

 private:
  vlm::ConstantPtr currentCatalog();
  vlm::ConstantPtr schemaNames();
  // The database path of a schema of the current catalog (the first, should there be
  // several); OperationalError when the catalog has no such schema.
  vlm::ConstantPtr schemaPath(const std::string& name);

  RuntimeBinding runtime_;
};

}  // namespace pybind_velmora
