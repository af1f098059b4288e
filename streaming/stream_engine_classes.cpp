/*
 * Creates engine stream engines from Python and gives each one the Python class of its kind.
 * createEngine turns a kind into the name of an engine function, calls it with converted arguments
 * and passes the result to wrapStreamEngine. For that step the registration code supplies a reader
 * that asks an engine for its type name and one wrapper function per name. Two constant name
 * tables translate between names and EngineType values. The enumeration and the base class are
 * registered before the kind classes that depend on them.
 */
#include "streaming/stream_engine_classes.h"

#include <unordered_map>
#include <vector>

#include "convert/converter.h"
#include "convert/wrapper_factory.h"
#include "engine/runtime/session.h"
#include "engine/streaming/engines/abstract_stream_engine.h"
#include "engine/util/util.h"
#include "engine/values/function_def.h"
#include "module/exceptions.h"
#include "module/thread_context.h"
#include "values/trampolines.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace stream_engine_classes_detail {

// The tables are not inverses. Names are looked up with aliases, so "ReactiveStreamEngine" and
// "ReactiveStateEngine" give the same value, and "StreamFilter" gives the value printed as
// "StreamFilterEngine". The vector is indexed by the enum's number, so its order must follow the
// enum.
struct NameTables {
  std::unordered_map<std::string, EngineType> engineTypeByName;
  std::vector<std::string> engineTypeNames;
};

// Built when the module's file is loaded, never changed afterwards.
const NameTables& initStreamEngineNameTables() {
  static const NameTables tables{
      {
          {"StreamBroadcastEngine", EngineType::StreamBroadcastEngine},
          {"TimeSeriesEngine", EngineType::TimeSeriesEngine},
          {"CrossSectionalEngine", EngineType::CrossSectionalEngine},
          {"ReactiveStateEngine", EngineType::ReactiveStateEngine},
          {"ReactiveStreamEngine", EngineType::ReactiveStateEngine},
          {"StreamFilter", EngineType::StreamFilterEngine},
          {"ExtensionEngine", EngineType::ExtensionEngine},
      },
      {"StreamBroadcastEngine", "TimeSeriesEngine", "CrossSectionalEngine", "ReactiveStateEngine", "StreamFilterEngine",
       "ExtensionEngine"},
  };
  return tables;
}
// Binding this reference at namespace scope builds the tables during static initialization, and
// later reads need no lock because nothing changes them. Static initializers in other source files
// must not call the name functions, as this reference may not be bound yet.
const NameTables& loadedNameTables = initStreamEngineNameTables();

// Throws when the held value is not a stream engine, so callers need no null check. The returned
// reference carries no ownership and should be used while the object is alive, as OperatorStr
// does.
const vlm::AbstractStreamEngine& heldEngine(const CorvalithStreamingEngine& object) {
  auto* engine = vlm::asStreamEngine(object.checked());
  if (!engine) throw BindInterfaceException("Invalid Reference of Object.");
  return *engine;
}

// Python subclasses of StreamEngine answer engineType and stat in Python.
class PyCorvalithStreamingEngine : public CorvalithStreamingEngine {
 public:
  using CorvalithStreamingEngine::CorvalithStreamingEngine;
  EngineType engineType() override {
    // Declared first so that the GIL is still held while the Python result is cast and its
    // temporary released; the call may come from C++ code that does not hold it.
    py::gil_scoped_acquire gil;
    return trampoline_detail::callOverride<CorvalithStreamingEngine>(this, "engineType",
                                                                    "CorvalithStreamingEngine::engineType")
        .cast<EngineType>();
  }
  py::object stat() override {
    return trampoline_detail::objectOverride<CorvalithStreamingEngine>(this, "stat", "CorvalithStreamingEngine::stat");
  }
};

// Instantiated once per kind to give plain function pointers for the wrapper registry. Python owns
// the new wrapper object.
template <class Class>
py::object wrapEngineAs(const vlm::ConstantPtr& engine) {
  return py::cast(std::make_unique<Class>(engine));
}

// Gives an empty string instead of throwing when the value is not a stream engine, unlike
// heldEngine.
std::string engineTypeReader(const vlm::ConstantPtr& engine) {
  auto* e = vlm::asStreamEngine(engine);
  return e ? e->getEngineType() : std::string();
}

// engine_type is a static property, so TimeSeriesEngine.engine_type works without an instance; the
// ignored parameter is the Python class. The reference policy makes Python point at kEngineType
// without copying or freeing it, which is fine for a static that lives as long as the program.
template <class Class>
void registerKindClass(py::module_& m, const char* name, const char* doc) {
  py::class_<Class, CorvalithStreamingEngine>(m, name, doc)
      .def_property_readonly_static(
          "engine_type", [](const py::object&) -> const EngineType& { return Class::kEngineType; },
          py::return_value_policy::reference);
}

}  // namespace stream_engine_classes_detail

using namespace stream_engine_classes_detail;

EngineType engineTypeFromName(const std::string& name) {
  const auto& byName = loadedNameTables.engineTypeByName;
  auto it = byName.find(name);
  return it == byName.end() ? EngineType::ExtensionEngine : it->second;
}

const std::string& engineTypeName(EngineType type) {
  int value = static_cast<int>(type);
  // The bound equals the number of names in the table, so a new kind needs a new name and a higher
  // limit here. The check matters because a cast can give an EngineType any integer, and the
  // vector access below is unchecked.
  if (value < 0 || value >= 6) throw BindProgrammingException("Unrecongnized engine type.");
  return loadedNameTables.engineTypeNames[static_cast<size_t>(value)];
}

std::string CorvalithStreamingEngine::OperatorStr() {
  // The virtual call lets a Python subclass supply the kind. An engine named ts1 of kind
  // TimeSeriesEngine prints as "TimeSeriesEngine(name=ts1)".
  std::string kind = engineTypeName(engineType());
  std::string name = heldEngine(*this).getEngineName();
  return kind + "(name=" + name + ")";
}

std::string CorvalithStreamingEngine::OperatorRepr() { return OperatorStr(); }

// Arguments keep their order and are not checked here, so a wrong count or type is left to the
// engine function.
py::object createEngine(EngineType type, const py::args& args) {
  std::vector<vlm::ConstantPtr> arguments;
  arguments.reserve(args.size());
  for (const py::handle& a : args)
    arguments.push_back(a.is_none() ? vlm::Util::voidConstant() : converter::Converter::toConstant(a));
  // Stream filters break the naming pattern: TimeSeriesEngine gives "createTimeSeriesEngine", but
  // StreamFilterEngine gives "streamFilter". A value outside the enum throws in engineTypeName
  // before any lookup.
  std::string function =
      type == EngineType::StreamFilterEngine ? std::string("streamFilter") : "create" + engineTypeName(type);
  vlm::FunctionDefPtr definition = getCurrentSession()->lookupFunction(function);
  if (!definition) throw BindProgrammingException("Can't find the engine function " + function + ".");
  vlm::ConstantPtr engine = definition->call(getCurrentHeap(), arguments);
  definition = vlm::FunctionDefPtr();
  return wrapStreamEngine(engine);
}

void registerStreamEngineBindings(py::module_& m) {
  m.def("_create_engine", &createEngine,
        "_create_engine(engine_type, *args): a new stream engine of the kind, made by the engine's creation function.");
  py::enum_<EngineType>(m, "EngineType", "The kinds of stream engine.")
      .value("StreamBroadcastEngine", EngineType::StreamBroadcastEngine)
      .value("TimeSeriesEngine", EngineType::TimeSeriesEngine)
      .value("CrossSectionalEngine", EngineType::CrossSectionalEngine)
      .value("ReactiveStateEngine", EngineType::ReactiveStateEngine)
      .value("StreamFilterEngine", EngineType::StreamFilterEngine)
      .value("ExtensionEngine", EngineType::ExtensionEngine)
      .def_static("get_from_str", &engineTypeFromName,
                  "The EngineType of a type name (ExtensionEngine for a name it does not know).");
  // Must precede the kind classes, which name it as their base. stat is bound once here and
  // inherited; the virtual call picks the statistics of the actual kind.
  py::class_<CorvalithStreamingEngine, PyCorvalithStreamingEngine, CorvalithTable>(
      m, "StreamEngine", "A stream engine: a named engine object that computes as rows are appended to it.")
      .def_property_readonly("stat", [](CorvalithStreamingEngine& self) { return self.stat(); },
                             "The engine's statistics as a dict.");
  registerKindClass<CorvalithStreamBroadcastEngine>(m, "StreamBroadcastEngine",
                                                    "An engine that appends every batch to each of its outputs.");
  registerKindClass<CorvalithTimeSeriesEngine>(m, "TimeSeriesEngine",
                                               "An engine that aggregates each key's rows over time windows.");
  registerKindClass<CorvalithCrossSectionalEngine>(m, "CrossSectionalEngine",
                                                   "An engine that computes over the latest row of every key.");
  registerKindClass<CorvalithReactiveStateEngine>(m, "ReactiveStateEngine",
                                                  "An engine that updates per-key indicators on every row.");
  registerKindClass<CorvalithStreamFilterEngine>(m, "StreamFilterEngine",
                                                 "An engine that routes the rows of each batch to its handlers.");
  // The keys are the type names that engines report, not the Python class names. They differ for
  // the last two: "ReactiveStreamEngine" is wrapped as ReactiveStateEngine and "StreamFilter" as
  // StreamFilterEngine.
  registerNamedStreamEngineWrapper("StreamBroadcastEngine", &wrapEngineAs<CorvalithStreamBroadcastEngine>);
  registerNamedStreamEngineWrapper("TimeSeriesEngine", &wrapEngineAs<CorvalithTimeSeriesEngine>);
  registerNamedStreamEngineWrapper("CrossSectionalEngine", &wrapEngineAs<CorvalithCrossSectionalEngine>);
  registerNamedStreamEngineWrapper("ReactiveStreamEngine", &wrapEngineAs<CorvalithReactiveStateEngine>);
  registerNamedStreamEngineWrapper("StreamFilter", &wrapEngineAs<CorvalithStreamFilterEngine>);
  setStreamEngineTypeReader(&engineTypeReader);
}

}  // namespace pybind_velmora
