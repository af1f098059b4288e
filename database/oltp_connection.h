// Python OLTPConnectionImpl: a connection to an embedded OLTP store. Its engine session
// is the store connection's own session, so `sql`, `session` and `with` work there and
// see the store's tables by name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "engine/storage/oltp/db.h"
#include "module/connection.h"

namespace pybind_velmora {

class OLTPConnection : public BaseConnection {
 public:
  // Opens the store at `path` with the six options of `options` (all required).
  static std::shared_ptr<OLTPConnection> connect(const std::string& path, const pybind11::dict& options);
  // The connection goes first, then the store, then (in the base) the session.
  ~OLTPConnection() override;

  void beginTransaction();
  bool checkTransaction();
  void commit();
  void rollback();
  // Reads the keyword arguments `types`, `primary` and `secondary`, creates the table
  // and returns it.
  pybind11::object createTable(const std::string& name, const pybind11::kwargs& kwargs);
  void dropTable(const std::string& name);
  pybind11::list listTable();
  bool existsTable(const std::string& name);
  pybind11::object getTable(const std::string& name);

 private:
  // The table as the session's objByName gives it; the name is checked first, so that
  // the lookup script holds nothing but a table name.
  pybind11::object lookupTable(const std::string& name);
  std::vector<std::string> tableNames();

  std::shared_ptr<vlm::oltp::Connection> connection_;
  std::shared_ptr<vlm::oltp::DB> db_;
};

}  // namespace pybind_velmora
