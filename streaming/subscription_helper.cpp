/*
 * Collects the options of a stream subscription in a helper object and submits them to the engine.
 * A helper starts from a server connection with a table name, or from a shared table, and
 * makeHelper fills it in and applies the keyword options. Python may then change fields through
 * chained setters before submit turns them into the engine's positional arguments and returns a
 * Topic. The server must be in place before a filter is set, because it decides how the filter is
 * stored. The helper also reports its handler and filter to Python's garbage collector, so the
 * nodes noted for them must follow those two fields.
 */
#include "streaming/subscription_helper.h"

#include <cmath>

#include "convert/converter.h"
#include "engine/ops/operator_imp.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/function_def.h"
#include "module/exceptions.h"
#include "module/thread_context.h"
#include "streaming/topic.h"
#include "values/collected_references.h"
#include "values/container_classes.h"
#include "values/function_def_class.h"
#include "values/python_function_def.h"
#include "values/value_object.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace subscription_helper_detail {

// A FunctionDef gives its function, a Table its table; anything else is taken for a
// callable and becomes a function over it.
vlm::ConstantPtr convertHandler(const py::object& handler) {
  // Both types already wrap an engine value, so the held constant is used as it is and no new
  // function is built around it.
  if (py::isinstance<CorvalithFunctionDef>(handler) || py::isinstance<CorvalithTable>(handler))
    return asValueObject(handler)->constant;
  return makePythonFunction(handler, "<lambda>", false).function;
}

// A helper with every option at its initial value, then the keyword options applied.
std::unique_ptr<CorvalithSubscribeHelper> makeHelper(vlm::ConstantPtr server, vlm::ConstantPtr table,
                                                     const std::string& tableName, const std::string& actionName,
                                                     vlm::ConstantPtr handler, const py::kwargs& options) {
  // Held by a unique_ptr from the start, so the helper is released if one of the options below
  // raises.
  auto helper = std::make_unique<CorvalithSubscribeHelper>();
  helper->server = std::move(server);
  helper->table = std::move(table);
  helper->table_name = tableName;
  helper->action_name = actionName;
  helper->handler = std::move(handler);
  // Void stands for no filter and keeps the argument filled when no filter option is given.
  helper->filter = vlm::Util::voidConstant();
  // Has to come after server is assigned: a filter option is converted by engineFilter, which
  // looks at the server.
  helper->applyOptions(options);
  // Comes last so that the noted nodes match the final handler and filter. The handler is assigned
  // directly above, so its node would not be noted otherwise.
  helper->noteFunctions();
  return helper;
}

}  // namespace subscription_helper_detail

using namespace subscription_helper_detail;

// Drops the fraction towards zero: 2.9 gives 2, 0.5 gives 0 and -1.5 gives -1. The upper bound is
// 2 to the power 63, one more than the largest long long, hence >= there but < at the lower end,
// which still fits. Casting a double outside that range would be undefined behaviour.
long long throttleSeconds(double seconds) {
  // Only finite values whose whole part fits a signed 64-bit integer have one.
  if (!std::isfinite(seconds) || seconds >= 9223372036854775808.0 || seconds < -9223372036854775808.0)
    throw BindProgrammingException("throttle must be a finite number of seconds.");
  return static_cast<long long>(std::trunc(seconds));
}

namespace subscription_helper_detail {

// Gives the engine form of a filter: void for None, the held constant for a wrapped value, a
// string for a str, and an error for other types. The wrapped value is tried before str.
vlm::ConstantPtr engineFilter(const py::object& value, const vlm::ConstantPtr& server) {
  if (value.is_none()) return vlm::Util::voidConstant();
  if (CorvalithConstant* held = asValueObject(value)) {
    vlm::ConstantPtr engineValue = held->constant;
    // With a real server, a user-defined function is replaced by its full name as a string. With a
    // void or null server the function itself is kept. The type tests come before the cast to
    // FunctionDef, which depends on them.
    if (server && server->getType() != vlm::DT_VOID && !server->isNull() && engineValue &&
        engineValue->isScalar() && engineValue->getType() == vlm::DT_FUNCTIONDEF &&
        static_cast<const vlm::FunctionDef&>(*engineValue).getFunctionKind() == vlm::USERDEFFUNC)
      engineValue = vlm::Util::createString(static_cast<const vlm::FunctionDef&>(*engineValue).getFullName());
    return engineValue;
  }
  if (py::isinstance<py::str>(value)) return vlm::Util::createString(value.cast<std::string>());
  throw BindProgrammingException("Invalid filter.");
}

}  // namespace subscription_helper_detail

// Filter and node change together here; assigning filter alone would leave traversePython working
// with the node of the old value. The conversion uses the server held at this moment, and if it
// raises, both fields keep their former values.
void CorvalithSubscribeHelper::setFilter(const py::object& value) {
  filter = subscription_helper_detail::engineFilter(value, server);
  filterNode = collected_references::nodeOf(filter);
}

void CorvalithSubscribeHelper::noteFunctions() {
  handlerNode = collected_references::nodeOf(handler);
  filterNode = collected_references::nodeOf(filter);
}

// Follows the protocol of Python's cyclic collector: a non-zero result from a visit ends the
// traversal and has to be returned unchanged.
int CorvalithSubscribeHelper::traversePython(visitproc visit, void* arg) const {
  if (int stop = collected_references::visit(handler, handlerNode, visit, arg)) return stop;
  return collected_references::visit(filter, filterNode, visit, arg);
}

// Applies the entries in the order of the dict. A key that matches no branch is passed over
// without an error, while a value that cannot be cast raises and leaves the entries before it
// applied.
void CorvalithSubscribeHelper::applyOptions(const py::dict& options) {
  for (const auto& item : options) {
    // Keyword arguments have string keys anyway, but the parameter is a plain dict, which may hold
    // others.
    if (!py::isinstance<py::str>(item.first)) continue;
    std::string key = item.first.cast<std::string>();
    py::handle value = item.second;
    if (key == "offset")
      offset = value.cast<long long>();
    else if (key == "msg_as_table")
      msg_as_table = value.cast<bool>();
    else if (key == "batch_size")
      batch_size = value.cast<long long>();
    else if (key == "throttle")
      throttle = throttleSeconds(value.cast<double>());
    else if (key == "hash")
      hash = value.cast<long long>();
    else if (key == "reconnect")
      reconnect = value.cast<bool>();
    else if (key == "filter")
      setFilter(py::reinterpret_borrow<py::object>(value));
    else if (key == "persist_offset")
      persist_offset = value.cast<bool>();
    else if (key == "time_trigger")
      time_trigger = value.cast<bool>();
    else if (key == "handler_need_msg_id")
      handler_need_msg_id = value.cast<long long>() != 0;
  }
}

std::unique_ptr<CorvalithSubscribeHelper> subscribeWithConnection(const py::object& server, const std::string& tableName,
                                                                  const std::string& actionName,
                                                                  const py::object& handler, const py::kwargs& options) {
  // The handler is converted before the server, so a handler that fails raises first.
  vlm::ConstantPtr engineHandler = convertHandler(handler);
  vlm::ConstantPtr engineServer = converter::Converter::toConstant(server, TypeDescriptor());
  // The table pointer stays empty on this route, so submit has only the name to go by.
  return makeHelper(engineServer, vlm::ConstantPtr(), tableName, actionName, engineHandler, options);
}

std::unique_ptr<CorvalithSubscribeHelper> subscribeWithTable(const CorvalithConstant& table, const std::string& actionName,
                                                             const py::object& handler, const py::kwargs& options) {
  const vlm::ConstantPtr& engineTable = table.checked();
  // isTable is tested first because the cast to Table is valid only for a table.
  if (!engineTable->isTable() || !static_cast<const vlm::Table&>(*engineTable).isSharedTable())
    throw BindProgrammingException("Must subscribe shared streaming table.");
  vlm::ConstantPtr engineHandler = convertHandler(handler);
  // The void server marks a local subscription, so a function given as filter is kept as a
  // function. The empty name makes submit take the name from the table.
  return makeHelper(vlm::Util::voidConstant(), engineTable, "", actionName, engineHandler, options);
}

namespace subscription_helper_detail {

// Reads the helper without changing it, so the same helper can be submitted again, and each call
// makes its own request to the engine.
std::unique_ptr<CorvalithTopic> submit(const CorvalithSubscribeHelper& h) {
  vlm::Heap* heap = getCurrentHeap();
  std::string tableName = h.table_name;
  // An explicit name wins; otherwise the table is asked for its name now, not when the helper was
  // made. With neither, which is the case for a connection helper with an empty name, it raises
  // before the engine is called.
  if (tableName.empty()) {
    if (!h.table) throw BindProgrammingException("table_name must not be empty.");
    tableName = static_cast<const vlm::Table&>(*h.table).getName();
  }
  // Eighteen arguments matched by position: the void constant after handler_need_msg_id keeps
  // user_id, password and udp in their places. The throttle is sent as a double but has already
  // been cut to whole seconds, so 2.9 arrives as 2.0.
  std::vector<vlm::ConstantPtr> args{
      h.server,
      vlm::Util::createString(tableName),
      vlm::Util::createString(h.action_name),
      vlm::Util::createLong(h.offset),
      h.handler,
      vlm::Util::createBool(h.msg_as_table),
      vlm::Util::createLong(h.batch_size),
      vlm::Util::createDouble(static_cast<double>(h.throttle)),
      vlm::Util::createLong(h.hash),
      vlm::Util::createBool(h.reconnect),
      h.filter,
      vlm::Util::createBool(h.persist_offset),
      vlm::Util::createBool(h.time_trigger),
      vlm::Util::createBool(h.handler_need_msg_id),
      vlm::Util::voidConstant(),
      vlm::Util::createString(h.user_id),
      vlm::Util::createString(h.password),
      vlm::Util::createBool(h.udp),
  };
  // The engine answers with the topic as text, which topicFromText turns into the Topic object.
  std::string topic = vlm::OperatorImp::subscribeTable(heap, args)->getString();
  return topicFromText(topic);
}

// A setter of one field that returns the helper itself.
template <class T, T CorvalithSubscribeHelper::*Field>
py::object setter(py::object self, T value) {
  // The field is a template argument, so each option gets its own function without a hand-written
  // lambda. Taking self as a Python object lets the very same object be returned, which makes
  // chained calls act on one helper.
  self.cast<CorvalithSubscribeHelper&>().*Field = value;
  return self;
}

}  // namespace subscription_helper_detail

void registerSubscriptionHelperClass(py::module_& m) {
  using H = CorvalithSubscribeHelper;
  // No constructor is bound, so helpers come from the subscribe functions. The type setup hook
  // ties the class to Python's garbage collector. Calling a setter without an argument stores the
  // default listed with it, for example -1 for offset.
  py::class_<H>(m, "SubscriptionHelper", "The options of a subscription to make; submit() subscribes and returns its Topic.",
                py::custom_type_setup(&collected_references::setUp<H>))
      .def("offset", &setter<long long, &H::offset>, "Sets offset; returns the helper.", py::arg("val") = -1)
      .def("msg_as_table", &setter<bool, &H::msg_as_table>, "Sets msg_as_table; returns the helper.", py::arg("val") = false)
      .def("batch_size", &setter<long long, &H::batch_size>, "Sets batch_size; returns the helper.", py::arg("val") = 0)
      .def(
          "throttle",
          [](py::object self, double val) {
            // Needs its own lambda because the value must pass through throttleSeconds, as it does
            // for the keyword option.
            self.cast<H&>().throttle = throttleSeconds(val);
            return self;
          },
          "Sets the throttle in whole seconds (truncated); returns the helper.", py::arg("val") = 1.0)
      .def("hash", &setter<long long, &H::hash>, "Sets hash; returns the helper.", py::arg("val") = -1)
      .def("reconnect", &setter<bool, &H::reconnect>, "Sets reconnect; returns the helper.", py::arg("val") = false)
      .def(
          "filter",
          [](py::object self, const py::object& val) {
            // Goes through setFilter and not the generic setter, so that the value is converted
            // and its node noted.
            self.cast<H&>().setFilter(val);
            return self;
          },
          "Sets the filter (None, a value, a pair or a function); returns the helper.", py::arg("val") = py::none())
      .def("persist_offset", &setter<bool, &H::persist_offset>, "Sets persist_offset; returns the helper.", py::arg("val") = false)
      .def("time_trigger", &setter<bool, &H::time_trigger>, "Sets time_trigger; returns the helper.", py::arg("val") = false)
      .def("handler_need_msg_id", &setter<bool, &H::handler_need_msg_id>, "Sets handler_need_msg_id; returns the helper.", py::arg("val") = false)
      .def("user_id", &setter<std::string, &H::user_id>, "Sets user_id; returns the helper.", py::arg("val") = "")
      .def("password", &setter<std::string, &H::password>, "Sets password; returns the helper.", py::arg("val") = "")
      .def("udp", &setter<bool, &H::udp>, "Sets udp; returns the helper.", py::arg("val") = false)
      .def("submit", [](const H& h) { return submit(h); }, "Subscribes and returns the Topic of the new subscription.");
}

}  // namespace pybind_velmora
