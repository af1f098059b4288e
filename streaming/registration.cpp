/*
 * Binds the stream-table functions and the StreamTable class to Python through pybind11. The
 * methods of StreamTable are thin lambdas: setters pass their arguments to stream_table_settings
 * and hand back the same Python object, so calls can be chained, while getters read the engine's
 * table again on each access and keep no state here. Engine values travel the other way through
 * wrapStreamTable, which is put in the wrapper factory once the class exists.
 * registerStreamingBindings ties this together and runs the registrations in order.
 */
#include "streaming/registration.h"

#include "convert/wrapper_factory.h"
#include "streaming/stream_table_class.h"
#include "streaming/stream_table_settings.h"
#include "streaming/stream_table_status.h"
#include "streaming/subscription_helper.h"
#include "streaming/topic.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace streaming_registration_detail {

// The unique_ptr matches pybind11's default holder, so ownership of the new wrapper passes to
// Python. The cast needs StreamTable to be registered already and throws otherwise.
py::object wrapStreamTable(const vlm::ConstantPtr& value) {
  return py::cast(std::make_unique<CorvalithStreamingTable>(value));
}

using Table = CorvalithStreamingTable;

// A method that runs `action` on the table and returns the table itself.
template <class F>
auto chained(F action) {
  // self is taken as py::object so that the caller gets its own object back, with its identity and
  // any Python subclass kept; returning a Table& could not promise that. The price is that
  // pybind11 does not check the type on dispatch, so a wrong self fails in the cast. If the action
  // throws, nothing is returned and the chain stops.
  return [action](py::object self) {
    action(self.cast<Table&>());
    return self;
  };
}

void registerStreamTableClass(py::module_& m) {
  namespace settings = stream_table_settings;
  // CorvalithTable must be registered before this runs, because pybind11 refuses a class whose
  // base it does not know.
  py::class_<Table, CorvalithTable>(m, "StreamTable",
                                    "An engine stream table: append-only rows with message ids, which can be\n"
                                    "persisted, purged from memory and subscribed to once shared.")
      .def("subscribe",
           [](const Table& self, const std::string& actionName, const py::object& handler, const py::kwargs& options) {
             // Keywords other than action_name and handler are collected in options and passed on,
             // so the binding itself does not reject a misspelt option.
             return subscribeWithTable(self, actionName, handler, options);
           },
           "A SubscriptionHelper for this shared table: set its options, then submit().", py::arg("action_name"), py::arg("handler"))
      .def(
          "enable_persistence",
          [](py::object self, bool asynWrite, bool compress, long long cacheSize, long long retentionMinutes,
             const std::string& flushMode, const py::object& preCache, const py::object& purgeColumn,
             const py::object& purgeInterval, const py::object& retentionTime) {
            // The py::arg list below must keep the order of the lambda's parameters, since
            // pybind11 pairs them by position. All are keyword-only:
            // enable_persistence(cache_size=5000) arrives as asynWrite true, compress true,
            // cacheSize 5000, retentionMinutes 1440 (one day), flushMode "async" and None for the
            // rest.
            settings::enablePersistence(self.cast<Table&>(), asynWrite, compress, cacheSize, retentionMinutes, flushMode,
                                        preCache, purgeColumn, purgeInterval, retentionTime);
            return self;
          },
          "Writes the rows to <persistenceDir>/<name> (recovering what is there) and returns the table.", py::kw_only(), py::arg("asyn_write") = true, py::arg("compress") = true, py::arg("cache_size") = 0,
          py::arg("retention_minutes") = 1440, py::arg("flush_mode") = "async", py::arg("pre_cache") = py::none(),
          py::arg("cache_purge_time_column") = py::none(), py::arg("cache_purge_interval") = py::none(),
          py::arg("cache_retention_time") = py::none())
      .def(
          "enable_cache_purge",
          [](py::object self, long long cacheSize, const py::object& purgeColumn, const py::object& purgeInterval,
             const py::object& retentionTime) {
            // A call without arguments passes 0 and three None values. The choice between a row
            // limit and a time window is not made here but left to enableCachePurge.
            settings::enableCachePurge(self.cast<Table&>(), cacheSize, purgeColumn, purgeInterval, retentionTime);
            return self;
          },
          "Keeps only the last cache_size rows (or a time window) in memory; returns the table.", py::kw_only(), py::arg("cache_size") = 0, py::arg("cache_purge_time_column") = py::none(),
          py::arg("cache_purge_interval") = py::none(), py::arg("cache_retention_time") = py::none())
      .def("disable_persistence", chained([](Table& t) { settings::disablePersistence(t); }),
           "Stops writing the rows to disk (the files stay); returns the table.")
      .def("clear_persistence", chained([](Table& t) { settings::clearPersistence(t); }),
           "Stops writing the rows to disk and deletes the files; returns the table.")
      .def(
          "set_timestamp_column",
          [](py::object self, const std::string& name) {
            settings::setTimestampColumn(self.cast<Table&>(), name);
            return self;
          },
          "Names the column each append fills with the append time; returns the table.", py::arg("name"))
      .def(
          "set_filter_column",
          [](py::object self, const std::string& name) {
            settings::setFilterColumn(self.cast<Table&>(), name);
            return self;
          },
          "Names the column that value and range filters of subscriptions test; returns the table.", py::arg("name"))
      .def_property_readonly("is_persisted",
                             [](const Table& t) {
                               return py::object(py::bool_(readStreamTableProperty(heldStreamTable(t))->persisted));
                             })
      .def_property_readonly(
          "is_cache_purge",
          [](const Table& t) { return py::object(py::bool_(readStreamTableProperty(heldStreamTable(t))->cachePurgeEnabled)); })
      .def("persistence_meta", [](const Table& t) { return readPersistenceMeta(heldStreamTable(t)); },
           "A PersistenceMetaInfo snapshot: rows in memory and on disk, offsets, directory.")
      .def("info", [](const Table& t) { return readStreamTableProperty(heldStreamTable(t)); },
           "A StreamTableInfo snapshot: sharing, persistence, purge settings and row counts.")
      .def_property_readonly("timestamp_column",
                             [](const Table& t) {
                               // Copied into a local string, so the result does not depend on how
                               // long the record that was read stays alive.
                               std::string c = readStreamTableProperty(heldStreamTable(t))->timeStampColumn;
                               // An empty name means that no column is set and becomes None. The
                               // py::object around the string gives both branches a common type,
                               // which py::none and py::str lack.
                               return c.empty() ? py::none() : py::object(py::str(c));
                             })
      .def_property_readonly("filter_column", [](const Table& t) {
        std::string c = readStreamTableProperty(heldStreamTable(t))->filterColumn;
        return c.empty() ? py::none() : py::object(py::str(c));
      });
  // Comes after the class definition because the factory function can produce a Python object only
  // for a registered class.
  registerWrapperFactory(WrapperClass::StreamTable, &wrapStreamTable);
}

}  // namespace streaming_registration_detail

// Must run once per module: pybind11 throws when the same C++ type is registered a second time.
void registerStreamingBindings(py::module_& m) {
  using namespace streaming_registration_detail;
  m.def("convert_stream_table", &convertStreamTable,
        "convert_stream_table(data, schema): a new StreamTable with the rows of a table, DataFrame or dict.");
  m.def("create_stream_table", &createStreamTable,
        "create_stream_table(schema, size, capacity): a new StreamTable with `size` null rows.");
  m.def("subscribe_impl_with_conn", &subscribeWithConnection,
        "subscribe_impl_with_conn(server, table_name, action_name, handler, **options): a SubscriptionHelper.");
  // Takes the base class CorvalithTable, so table handles that are not StreamTable objects are
  // accepted too, unlike StreamTable.subscribe. No argument names are declared, so the table,
  // action name and handler must be given by position; keywords count as options.
  m.def("subscribe_impl_with_table",
        [](const CorvalithTable& table, const std::string& actionName, const py::object& handler,
           const py::kwargs& options) { return subscribeWithTable(table, actionName, handler, options); },
        "subscribe_impl_with_table(table, action_name, handler, **options): a SubscriptionHelper.");
  // Goes before StreamTable, whose info and persistence_meta return these classes. pybind11 writes
  // a method's signature text when the method is defined, and a type still unknown then appears
  // under its C++ name.
  registerStreamTableStatusClasses(m);
  registerStreamTableClass(m);
  registerSubscriptionHelperClass(m);
  registerTopicInfoClass(m);
  registerSubscriptionStatClass(m);
  registerTopicClasses(m);
}

}  // namespace pybind_velmora
