/*
 * Exposes the storage enum, the two connection classes and the schema class to Python, and adds an
 * exit hook that closes stores and databases. The methods are bound directly, so pybind11 converts
 * arguments and results. BaseConnection must already be registered when this runs, since pybind11
 * refuses a class whose base it does not know.
 */
#include "database/database_bindings.h"

#include <exception>

#include "database/catalog_connection.h"
#include "database/catalog_schema.h"
#include "database/oltp_connection.h"
#include "database/storage_type.h"
#include "engine/storage/oltp/store_registry.h"
#include "engine/storage/partitioned/database.h"
#include "module/runtime.h"

namespace py = pybind11;

namespace pybind_velmora {

void registerDatabaseBindings(py::module_& m) {
  // Stores and databases opened while the runtime was stopped close at interpreter exit too.
  addExitHook([] {
    // Stays null when the stores close without an exception. The lambda captures nothing, so it
    // can run long after this function has returned.
    std::exception_ptr failure;
    try {
      vlm::oltp::closeAllStores();
    } catch (...) {
      failure = std::current_exception();  // reported once the databases are closed too
    }
    vlm::storage::Database::closeAll();
    if (failure) std::rethrow_exception(failure);
  });
  // get_engine_type returns this enum, and pybind11 can convert it only once it is registered.
  py::enum_<STORAGE_ENGINE_TYPE>(m, "StorageType")
      .value("OLAP", OLAP)
      .value("OLTP", OLTP)
      .value("TSDB", TSDB)
      .value("PKEY", PKEY)
      .export_values();
  // The shared_ptr holder matches what connect returns and has to agree with the holder of
  // BaseConnection. No constructor is bound, so Python obtains an instance through connect.
  py::class_<OLTPConnection, BaseConnection, std::shared_ptr<OLTPConnection>>(m, "OLTPConnectionImpl")
      .def_static("connect", &OLTPConnection::connect)
      .def("begin_transaction", &OLTPConnection::beginTransaction)
      .def("check_transaction", &OLTPConnection::checkTransaction)
      .def("commit", &OLTPConnection::commit)
      .def("rollback", &OLTPConnection::rollback)
      .def("create_table", &OLTPConnection::createTable)
      .def("drop_table", &OLTPConnection::dropTable)
      .def("list_table", &OLTPConnection::listTable)
      .def("exists_table", &OLTPConnection::existsTable)
      .def("get_table", &OLTPConnection::getTable);
  // create_schema takes only py::kwargs, so a positional argument raises TypeError before the
  // method runs.
  py::class_<CatalogConnection, BaseConnection, std::shared_ptr<CatalogConnection>>(m, "CatalogConnectionImpl")
      .def_static("connect", &CatalogConnection::connect)
      .def("create_schema", &CatalogConnection::createSchema)
      .def("list_schema", &CatalogConnection::listSchema)
      .def("exists_schema", &CatalogConnection::existsSchema)
      .def("drop_schema", &CatalogConnection::dropSchema)
      .def("get_schema", &CatalogConnection::getSchema);
  // Uses the default holder because schemas are returned by value: each get_schema call moves its
  // result into a new Python object.
  py::class_<CatalogSchema>(m, "SchemaImpl")
      .def("create_partitioned_table", &CatalogSchema::createPartitionedTable)
      .def("create_dimension_table", &CatalogSchema::createDimensionTable)
      .def("list_table", &CatalogSchema::listTable)
      .def("exists_table", &CatalogSchema::existsTable)
      .def("drop_table", &CatalogSchema::dropTable)
      .def("truncate_table", &CatalogSchema::truncateTable)
      .def("get_table", &CatalogSchema::getTable)
      .def("get_engine_type", &CatalogSchema::getEngineType)
      .def("get_handle", &CatalogSchema::getHandle);
}

}  // namespace pybind_velmora
