/*
 * Asks the engine for a stream table's properties or persistence state and presents the answer to
 * Python as read-only objects. The two read functions go through ask, which runs one engine
 * operation and wraps the returned dictionary in a Reader. They copy the entries into a plain
 * record whose ownership passes to the caller. The registered Python classes then serve their
 * properties from that record, converting empty text and durations at the moment of access.
 */
#include "streaming/stream_table_status.h"

#include "engine/ops/operator_imp.h"
#include "engine/util/util.h"
#include "module/thread_context.h"
#include "values/scalar_classes.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace stream_table_status_detail {

// Typed access to an engine dictionary by string key. It shares ownership of the dictionary
// through the pointer, so it stays usable after the arguments of the engine call are gone.
class Reader {
 public:
  explicit Reader(vlm::ConstantPtr dictionary) : dictionary_(std::move(dictionary)) {}
  // The typed readers below all go through here and use the result at once, so a key must match
  // the engine's spelling exactly, including case.
  vlm::ConstantPtr value(const char* key) const { return dictionary_->getMember(vlm::Util::createString(key)); }
  std::string text(const char* key) const { return value(key)->getString(); }
  bool flag(const char* key) const { return value(key)->getBool() != 0; }
  long long number(const char* key) const { return value(key)->getLong(); }

 private:
  vlm::ConstantPtr dictionary_;
};

// Both operations have the same signature, so one helper serves them; the argument vector holds
// just the table.
Reader ask(vlm::ConstantPtr (*operation)(vlm::Heap*, std::vector<vlm::ConstantPtr>&), const vlm::ConstantPtr& table) {
  std::vector<vlm::ConstantPtr> args{table};
  return Reader(operation(getCurrentHeap(), args));
}

// Text for Python, or None when it is empty.
py::object textOrNone(const std::string& text) { return text.empty() ? py::none() : py::object(py::str(text)); }

// Builds a new Duration object on each access, and the cast hands its ownership to Python. Reading
// the property twice therefore gives two distinct objects over the same held constant.
py::object durationObject(const vlm::ConstantPtr& value) { return py::cast(std::make_unique<CorvalithDuration>(value)); }

}  // namespace stream_table_status_detail

using namespace stream_table_status_detail;

// Costs one engine call, after which each field comes from the same dictionary, so the values
// belong together.
std::unique_ptr<StreamTableProperty> readStreamTableProperty(const vlm::ConstantPtr& table) {
  Reader r = ask(&vlm::OperatorImp::getStreamTableProperty, table);
  auto p = std::make_unique<StreamTableProperty>();
  p->name = r.text("name");
  p->shared = r.flag("shared");
  p->persisted = r.flag("persisted");
  p->cachePurgeEnabled = r.flag("cachePurgeEnabled");
  p->filterColumn = r.text("filterColumn");
  // The key has a capital S in timeStamp, unlike the usual spelling of timestamp; it is looked up
  // as written.
  p->timeStampColumn = r.text("timeStampColumn");
  p->cacheSize = r.number("cacheSize");
  p->cachePurgeTimeColumn = r.text("cachePurgeTimeColumn");
  // This and the next field stay engine constants, because durationObject needs the constant
  // itself and not its text or number.
  p->cachePurgeInterval = r.value("cachePurgeInterval");
  p->cacheRetentionTime = r.value("cacheRetentionTime");
  p->columns = r.number("columns");
  p->rowsInMemory = r.number("rowsInMemory");
  p->totalRows = r.number("totalRows");
  p->memoryUsed = r.number("memoryUsed");
  return p;
}

// Works like readStreamTableProperty but with the persistence operation, and does not check here
// that the table is persisted.
std::unique_ptr<PersistenceMetaInfo> readPersistenceMeta(const vlm::ConstantPtr& table) {
  Reader r = ask(&vlm::OperatorImp::getPersistenceMeta, table);
  auto p = std::make_unique<PersistenceMetaInfo>();
  p->sizeInMemory = r.number("sizeInMemory");
  p->asynWrite = r.flag("asynWrite");
  p->totalSize = r.number("totalSize");
  p->compress = r.flag("compress");
  p->memoryOffset = r.number("memoryOffset");
  p->sizeOnDisk = r.number("sizeOnDisk");
  p->retentionMinutes = r.number("retentionMinutes");
  p->persistenceDir = r.text("persistenceDir");
  p->hashValue = r.number("hashValue");
  p->diskOffset = r.number("diskOffset");
  return p;
}

// Must run before a record is returned to Python, since pybind11 can convert only registered
// types. Neither class binds a constructor, so Python code gets instances from the read functions
// and cannot create them itself.
void registerStreamTableStatusClasses(py::module_& m) {
  // The getters read the copied record and do not ask the engine again; current counts need a new
  // object. A purge column of "" shows as None.
  py::class_<StreamTableProperty>(m, "StreamTableInfo", "The settings and row counts of a stream table when it was read.")
      .def_property_readonly("cache_size", [](const StreamTableProperty& p) { return p.cacheSize; })
      .def_property_readonly("cache_purge_time_column",
                             [](const StreamTableProperty& p) { return textOrNone(p.cachePurgeTimeColumn); })
      .def_property_readonly("cache_purge_interval",
                             [](const StreamTableProperty& p) { return durationObject(p.cachePurgeInterval); })
      .def_property_readonly("cache_retention_time",
                             [](const StreamTableProperty& p) { return durationObject(p.cacheRetentionTime); })
      .def_property_readonly("rows_in_memory", [](const StreamTableProperty& p) { return p.rowsInMemory; })
      .def_property_readonly("total_rows", [](const StreamTableProperty& p) { return p.totalRows; })
      .def_property_readonly("memory_used", [](const StreamTableProperty& p) { return p.memoryUsed; });
  // The directory is always given as text here, so an empty one stays "" and does not become None.
  py::class_<PersistenceMetaInfo>(m, "PersistenceMetaInfo", "The persistence state of a stream table when it was read.")
      .def_property_readonly("size_in_memory", [](const PersistenceMetaInfo& p) { return p.sizeInMemory; })
      .def_property_readonly("asyn_write", [](const PersistenceMetaInfo& p) { return p.asynWrite; })
      .def_property_readonly("total_size", [](const PersistenceMetaInfo& p) { return p.totalSize; })
      .def_property_readonly("compress", [](const PersistenceMetaInfo& p) { return p.compress; })
      .def_property_readonly("memory_offset", [](const PersistenceMetaInfo& p) { return p.memoryOffset; })
      .def_property_readonly("retention_minutes", [](const PersistenceMetaInfo& p) { return p.retentionMinutes; })
      .def_property_readonly("persistence_dir", [](const PersistenceMetaInfo& p) { return py::str(p.persistenceDir); })
      .def_property_readonly("hash_value", [](const PersistenceMetaInfo& p) { return p.hashValue; })
      .def_property_readonly("disk_offset", [](const PersistenceMetaInfo& p) { return p.diskOffset; });
}

}  // namespace pybind_velmora
