/*
 * Carries out table work on one schema by calling engine functions in the shared session, mostly
 * with the database handle as first argument. Python arguments pass through callWithHandle, while
 * operations that take only a table name build their engine values directly. The public operations
 * check the runtime before they use the handle or session. The two text vector helpers also serve
 * the catalog connection.
 */
#include "database/catalog_schema.h"

#include "convert/wrapper_factory.h"
#include "engine/storage/partitioned/database_handle.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"
#include "module/session.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace catalog_schema_detail {

// The handle is kept as a general engine value, but path and domain are read through SystemHandle.
// The returned reference points into the object that handle owns, so it must not outlive it.
const vlm::SystemHandle& databaseHandleOf(const vlm::ConstantPtr& handle) {
  auto* h = handle ? dynamic_cast<const vlm::SystemHandle*>(handle.get()) : nullptr;
  if (!h) throw vlm::RuntimeException("The schema's handle is not a database handle.");
  return *h;
}

}  // namespace catalog_schema_detail

using namespace catalog_schema_detail;

// Scans from the front and stops at the first match; an empty vector gives false.
bool textVectorHolds(const vlm::ConstantPtr& texts, const std::string& text) {
  for (vlm::INDEX i = 0; i < texts->size(); ++i)
    if (texts->getString(i) == text) return true;
  return false;
}

py::list textVectorToList(const vlm::ConstantPtr& texts) {
  py::list out;
  for (vlm::INDEX i = 0; i < texts->size(); ++i) {
    std::string text = texts->getString(i);
    // The explicit length keeps embedded null characters. The null error mode means strict
    // decoding: malformed bytes return null with a Python error set, which the next line throws.
    PyObject* item = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (!item) throw py::error_already_set();
    // The decoder returned a new reference, so it is stolen; borrowing would add a second count
    // and leak the string.
    out.append(py::reinterpret_steal<py::object>(item));
  }
  return out;
}

py::object CatalogSchema::callWithHandle(const char* function, const py::args& args) {
  runtime_.check();
  // Gathered in a list because a tuple cannot grow: args (a, b) become (handle, a, b).
  py::list call;
  call.append(wrapConstant(handle_));
  for (const py::handle& arg : args) call.append(arg);
  return callInSession(session_, function, py::args(py::tuple(call)));
}

py::object CatalogSchema::createPartitionedTable(const py::args& args) {
  return callWithHandle("createPartitionedTable", args);
}

py::object CatalogSchema::createDimensionTable(const py::args& args) {
  return callWithHandle("createDimensionTable", args);
}

vlm::ConstantPtr CatalogSchema::tableNames() {
  runtime_.check();
  return callFunctionIn(session_, "getTables", {handle_});
}

py::list CatalogSchema::listTable() { return textVectorToList(tableNames()); }

bool CatalogSchema::existsTable(const std::string& name) { return textVectorHolds(tableNames(), name); }

void CatalogSchema::dropTable(const std::string& name) {
  runtime_.check();
  callFunctionIn(session_, "dropTable", {handle_, vlm::Util::createString(name)});
}

void CatalogSchema::truncateTable(const std::string& name) {
  runtime_.check();
  // The handle_ member keeps the database handle alive while this path is used.
  const std::string& path = databaseHandleOf(handle_).getDatabasePath();
  callFunctionIn(session_, "truncate", {vlm::Util::createString(path), vlm::Util::createString(name)});
}

py::object CatalogSchema::getTable(const std::string& name) {
  runtime_.check();
  return wrapConstant(callFunctionIn(session_, "loadTable", {handle_, vlm::Util::createString(name)}));
}

STORAGE_ENGINE_TYPE CatalogSchema::getEngineType() {
  runtime_.check();
  vlm::DomainPtr domain = databaseHandleOf(handle_).getDomain();
  if (!domain) throw vlm::RuntimeException("The schema's database handle has no storage domain.");
  // The cast converts by number, so the values of STORAGE_ENGINE_TYPE must agree with those the
  // engine returns.
  return static_cast<STORAGE_ENGINE_TYPE>(domain->getEngineType());
}

py::object CatalogSchema::getHandle() {
  runtime_.check();
  return wrapConstant(handle_);
}

}  // namespace pybind_velmora
