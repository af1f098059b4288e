// The submodule `_values_testing`: engine values the Python tests of the value classes
// cannot make through script. Not part of the user-facing interface.
#include <chrono>
#include <future>
#include <thread>

#include <pybind11/stl.h>

#include "convert/wrapper_factory.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/tables/table.h"
#include "engine/values/function_def.h"
#include "engine/util/util.h"
#include "module/context.h"
#include "module/exceptions.h"
#include "module/thread_context.h"
#include "values/function_def_class.h"
#include "values/registration.h"
#include "values/value_object.h"
#include "module/interpreter_lock.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace values_testing_detail {

// An engine table over the columns (value objects holding vectors), with the given
// name and name-check flag, wrapped as the module wraps every table.
py::object table(const std::vector<std::string>& names, const std::vector<py::object>& columns, const std::string& name,
                 bool namePending) {
  std::vector<vlm::ConstantPtr> values;
  for (const auto& column : columns) {
    CorvalithConstant* object = asValueObject(column);
    if (!object) throw BindDataException("Columns must be value objects.");
    values.push_back(object->checked());
  }
  vlm::TablePtr t = vlm::Util::createTable(names, values);
  t->setName(name);
  t->setNamePending(namePending);
  return wrapConstant(t);
}

// Calls the engine function of `function` from a new thread, as engine worker threads
// do: the calling thread gives up the interpreter lock and waits; the new thread holds
// no interpreter lock and runs the call on a session of its own.
py::object callOnEngineThread(const py::object& function, const std::vector<py::object>& args) {
  CorvalithConstant* object = asValueObject(function);
  if (!object) throw BindDataException("Not a function object.");
  vlm::ConstantPtr held = object->checked();
  auto* engineFunction = dynamic_cast<vlm::FunctionDef*>(held.get());
  if (!engineFunction) throw BindDataException("Not a function object.");
  std::vector<vlm::ConstantPtr> arguments;
  for (const auto& arg : args) {
    CorvalithConstant* value = asValueObject(arg);
    if (!value) throw BindDataException("Arguments must be value objects.");
    arguments.push_back(value->checked());
  }
  vlm::ConstantPtr result;
  std::string error;
  {
    ReleasedInterpreterLock release;
    std::thread worker([&] {
      try {
        vlm::SessionPtr session = vlm::VelmoraLib::createSession();
        result = engineFunction->call(session->getHeap(), arguments);
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    worker.join();
  }
  if (!error.empty()) throw vlm::RuntimeException(error);
  return wrapConstant(result);
}

// An engine thread takes the lock of the shared table `table` and, holding it, calls
// `function` (a function object over a Python callable). Once the thread holds the
// lock, this thread runs `access` with the interpreter lock held, as any Python code
// would; `access` touches the table. Returns what `access` returned.
py::object callHoldingTableLock(const py::object& table, const py::object& function, const py::object& access) {
  vlm::ConstantPtr held = asValueObject(table)->checked();
  auto* tableLock = static_cast<vlm::Table&>(*held).getTableLock();
  if (!tableLock) throw BindDataException("The table is not shared.");
  vlm::ConstantPtr engineFunction = asValueObject(function)->checked();
  std::promise<void> locked;
  std::thread worker([&] {
    std::lock_guard<std::recursive_mutex> guard(*tableLock);
    locked.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    vlm::SessionPtr session = vlm::VelmoraLib::createSession();
    std::vector<vlm::ConstantPtr> noArguments;
    try {
      static_cast<vlm::FunctionDef&>(*engineFunction).call(session->getHeap(), noArguments);
    } catch (...) {
    }
  });
  {
    ReleasedInterpreterLock release;
    locked.get_future().wait();
  }
  py::object result;
  try {
    result = access();
  } catch (...) {
    ReleasedInterpreterLock release;
    worker.join();
    throw;
  }
  ReleasedInterpreterLock release;
  worker.join();
  return result;
}

// Runs `body` with a MetaCode context on top of the calling thread's stack.
py::object inMetaCodeContext(const py::object& body) {
  ScopedThreadContext scope(std::make_shared<CorvalithContext>(currentContext().connectionPtr(), 1));
  return body();
}

}  // namespace values_testing_detail

void registerValuesTesting(py::module_& m) {
  py::module_ t = m.def_submodule("_values_testing", "Engine values for the tests of the value classes.");
  t.def("table", &values_testing_detail::table, py::arg("names"), py::arg("columns"), py::arg("name") = "",
        py::arg("name_pending") = false);
  t.def("call_on_engine_thread", &values_testing_detail::callOnEngineThread);
  t.def("call_holding_table_lock", &values_testing_detail::callHoldingTableLock);
  t.def("in_meta_code_context", &values_testing_detail::inMetaCodeContext);
  t.def("signature", [](const CorvalithFunctionDef& f) { return f.signature(); });
  t.def("is_sequential", [](const CorvalithFunctionDef& f) { return f.function()->isSequential(); });
  t.def("instance_of", [](const CorvalithFunctionDef& f) { return wrapConstant(f.function()->getInstance()); });
  t.def("empty_function", [] { return std::make_unique<CorvalithFunctionDef>(); });
}

}  // namespace pybind_velmora
