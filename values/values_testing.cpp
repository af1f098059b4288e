// The submodule `_values_testing`: engine values the Python tests of the value classes
// cannot make through script. Not part of the user-facing interface.
#include <time.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include <pybind11/stl.h>

#include "convert/wrapper_factory.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/script/compiled_function.h"
#include "engine/tables/table.h"
#include "engine/values/containers.h"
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

// The compiled entry of `function` and the arguments a compiled onBar passes: [INT 5,
// a DOUBLE NaN, the BOOL "no indicator" byte -128 (null flag clear), `held`].
struct CompiledCall {
  vlm::CompiledEntry entry;
  vlm::FalcoreValue args[4];
  CompiledCall(const vlm::FunctionDef* function, const vlm::ConstantPtr& held)
      : entry(vlm::Falcore::compiledEntryOf(function)) {
    if (!entry) throw BindDataException("The function has no compiled entry.");
    args[0].type = vlm::FalcoreValue::INT;
    args[0].payload.i32 = 5;
    args[1].type = vlm::FalcoreValue::DOUBLE;
    args[1].payload.f64 = std::nan("");
    args[2].type = vlm::FalcoreValue::BOOL;
    args[2].payload.i8 = -128;
    args[3] = vlm::Falcore::toFalcoreValue(held);
  }
};

// Calls the compiled entry of `function` (a function object) as compiled callers do,
// with the arguments of CompiledCall. Returns the result and whether it is `object`
// itself.
py::tuple callCompiledEntry(const CorvalithFunctionDef& function, const py::object& object) {
  vlm::ConstantPtr held = asValueObject(object)->checked();
  CompiledCall call(function.function().get(), held);
  vlm::CompiledEntry& entry = call.entry;
  vlm::FalcoreValue* args = call.args;
  vlm::FalcoreValue result;
  entry(&result, getCurrentSession()->getHeap(), args, 4);
  return py::make_tuple(wrapConstant(vlm::Falcore::fromFalcoreValue(result)),
                        result.type == vlm::FalcoreValue::COUNTER && result.payload.object == held.get());
}

// Times `calls` calls of `function` with the arguments of CompiledCall: through its
// compiled entry, and directly (FunctionDef::call on engine values made once). Returns
// the thread CPU seconds of each, in that order; the benchmark of the compiled entries.
py::tuple timeCompiledCalls(const CorvalithFunctionDef& function, const py::object& object, long long calls) {
  const vlm::FunctionDef* fn = function.function().get();
  vlm::ConstantPtr held = asValueObject(object)->checked();
  CompiledCall call(fn, held);
  vlm::CompiledEntry& entry = call.entry;
  vlm::FalcoreValue* args = call.args;
  vlm::Heap* heap = getCurrentSession()->getHeap();
  std::vector<vlm::ConstantPtr> values;
  for (const auto& a : call.args) values.push_back(vlm::Falcore::fromFalcoreValue(a));
  // CPU time of this thread: what other processes on a loaded machine leave out.
  auto cpuSeconds = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  };
  auto seconds = [&](auto&& call) {
    double start = cpuSeconds();
    for (long long i = 0; i < calls; ++i) call();
    return cpuSeconds() - start;
  };
  vlm::FalcoreValue result;
  double viaEntry = seconds([&] { entry(&result, heap, args, 4); });
  double direct = seconds([&] {
    std::vector<vlm::ConstantPtr> copy = values;
    fn->call(heap, copy);
  });
  return py::make_tuple(viaEntry, direct);
}

// Marks a value pooled, as message producers do, and with it the values a dictionary
// holds.
void markPooled(const py::object& object) {
  vlm::ConstantPtr value = asValueObject(object)->checked();
  value->setPooled(true);
  if (!value->isDictionary()) return;
  auto* dict = static_cast<vlm::Dictionary*>(value.get());
  vlm::ConstantPtr keys = dict->keys();
  for (vlm::INDEX i = 0; i < keys->size(); ++i) dict->getMember(keys->get(i))->setPooled(true);
}

// Writes a new DOUBLE into the scalar a dictionary holds under `key`, in place, as a
// producer rewrites a pooled message.
void rewriteDouble(const py::object& object, const std::string& key, double x) {
  vlm::ConstantPtr value = asValueObject(object)->checked();
  value->getMember(vlm::Util::createString(key))->setDouble(x);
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
  t.def("call_compiled_entry", &values_testing_detail::callCompiledEntry);
  t.def("mark_pooled", &values_testing_detail::markPooled);
  t.def("time_compiled_calls", &values_testing_detail::timeCompiledCalls);
  t.def("rewrite_double", &values_testing_detail::rewriteDouble);
}

}  // namespace pybind_velmora
