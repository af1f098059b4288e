#include "database/oltp_connection.h"

#include <cstdint>

#include "convert/type_argument.h"
#include "convert/wrapper_factory.h"
#include "engine/runtime/blocking_region.h"
#include "engine/storage/fs/names.h"
#include "engine/storage/oltp/store_registry.h"
#include "module/exceptions.h"
#include "module/interpreter_lock.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace oltp_connection_detail {

const char* const kPrimaryFormat = "Param primary must be a str or a list of str";
const char* const kSecondaryFormat = "secondary must be like [(True, 'a'), (False, ['b', 'c'])].";

// A str gives one text, a list one text per item; anything else is refused with `error`.
std::vector<std::string> toStringVector(const py::handle& object, const char* error) {
  if (py::isinstance<py::str>(object)) return {object.cast<std::string>()};
  if (!py::isinstance<py::list>(object)) throw BindProgrammingException(error);
  std::vector<std::string> out;
  for (const py::handle& item : object) out.push_back(item.cast<std::string>());
  return out;
}

vlm::oltp::DBOption readOptions(const py::dict& options) {
  vlm::oltp::DBOption o;
  // Plain lookups in this order: the first missing key raises KeyError.
  o.readOnly = py::object(options[py::str("readOnly")]).cast<bool>();
  o.enableWAL = py::object(options[py::str("enableWAL")]).cast<bool>();
  o.syncOnTxnCommit = py::object(options[py::str("syncOnTxnCommit")]).cast<bool>();
  o.enableCheckpoint = py::object(options[py::str("enableCheckpoint")]).cast<bool>();
  o.checkpointThreshold = py::object(options[py::str("checkpointThreshold")]).cast<uint64_t>();
  o.checkpointInterval = py::object(options[py::str("checkpointInterval")]).cast<uint64_t>();
  return o;
}

}  // namespace oltp_connection_detail

using namespace oltp_connection_detail;

// Every call into the store runs without the interpreter lock: the store's locks may be
// held by a thread (another connection committing, the checkpointer) that waits for
// the interpreter lock before it lets them go.
template <class F>
auto withoutInterpreterLock(F&& storeWork) -> decltype(storeWork()) {
  ReleasedInterpreterLock release;
  return storeWork();
}

std::shared_ptr<OLTPConnection> OLTPConnection::connect(const std::string& path, const py::dict& options) {
  vlm::oltp::DBOption option = readOptions(options);
  auto connection = std::make_shared<OLTPConnection>();
  withoutInterpreterLock([&] {
    auto db = std::make_shared<vlm::oltp::DB>(path, option);
    connection->db_ = db;
    connection->connection_ = std::make_shared<vlm::oltp::Connection>(db);
    connection->setSession(connection->connection_->getCurrentSession());
  });
  return connection;
}

OLTPConnection::~OLTPConnection() {
  // Closing the last connection of a store closes the store, which takes its locks: the
  // interpreter lock is let go meanwhile when this thread holds it.
  std::string failure;
  {
    vlm::BlockingRegion region;
    vlm::oltp::takeCloseFailure();  // what an earlier close left is not this one's
    connection_.reset();
    db_.reset();
    failure = vlm::oltp::takeCloseFailure();
  }
  // A close that failed (the store's last snapshot could not be written) is raised as
  // a failing __del__ is: to sys.unraisablehook.
  if (!failure.empty() && Py_IsInitialized() && PyGILState_Check()) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_SetString(PyExc_RuntimeError, failure.c_str());
    PyErr_WriteUnraisable(nullptr);
    PyErr_Restore(type, value, traceback);
  }
}

void OLTPConnection::beginTransaction() {
  withoutInterpreterLock([&] { connection_->beginTransaction(); });
}
bool OLTPConnection::checkTransaction() {
  return withoutInterpreterLock([&] { return connection_->isInActiveTransactionContext(); });
}
void OLTPConnection::commit() {
  withoutInterpreterLock([&] { connection_->commit(); });
}
void OLTPConnection::rollback() {
  withoutInterpreterLock([&] { connection_->rollback(); });
}
void OLTPConnection::dropTable(const std::string& name) {
  withoutInterpreterLock([&] { connection_->dropTable(name); });
}

std::vector<std::string> OLTPConnection::tableNames() {
  return withoutInterpreterLock([&] { return connection_->listAllTable(); });
}

py::list OLTPConnection::listTable() {
  py::list out;
  for (const std::string& name : tableNames()) out.append(py::str(name));
  return out;
}

bool OLTPConnection::existsTable(const std::string& name) {
  for (const std::string& table : tableNames())
    if (table == name) return true;
  return false;
}

py::object OLTPConnection::lookupTable(const std::string& name) {
  if (!vlm::storage::isIdentifierName(name)) throw BindProgrammingException("Invalid table name '" + name + "'.");
  vlm::ConstantPtr table = withoutInterpreterLock([&] { return connection_->execute("objByName(`" + name + ")"); });
  return wrapConstant(table);
}

py::object OLTPConnection::getTable(const std::string& name) {
  if (!existsTable(name)) throw BindOperationalException("Table '" + name + "' does not exist.");
  return lookupTable(name);
}

py::object OLTPConnection::createTable(const std::string& name, const py::kwargs& kwargs) {
  // Everything is read and checked before the engine is called.
  py::object typesArg = kwargs[py::str("types")];
  py::dict types(typesArg);  // dict(x) of anything else; its failure propagates
  std::vector<vlm::ColumnDesc> columns;
  for (const auto& [key, value] : types) {
    std::string column = key.cast<std::string>();
    TypeDescriptor type = parseTypeArgument(value);
    columns.emplace_back(column, "", type.type, type.scale);
  }
  std::vector<std::string> primary = toStringVector(kwargs[py::str("primary")], kPrimaryFormat);
  py::object secondaryArg = kwargs[py::str("secondary")];
  size_t count = py::len(secondaryArg);
  if (!py::isinstance<py::list>(secondaryArg) && !py::isinstance<py::tuple>(secondaryArg))
    throw BindProgrammingException(kSecondaryFormat);
  std::vector<std::pair<bool, std::vector<std::string>>> secondary;
  for (size_t i = 0; i < count; ++i) {
    py::object entry = secondaryArg[py::int_(i)];
    bool pair = (py::isinstance<py::list>(entry) || py::isinstance<py::tuple>(entry)) && py::len(entry) == 2;
    if (!pair) throw BindProgrammingException(kSecondaryFormat);
    std::vector<std::string> cols = toStringVector(entry[py::int_(1)], kSecondaryFormat);
    bool unique = py::object(entry[py::int_(0)]).cast<bool>();
    secondary.emplace_back(unique, std::move(cols));
  }
  withoutInterpreterLock([&] { connection_->createTable(name, columns, primary, secondary); });
  return lookupTable(name);
}

}  // namespace pybind_velmora
