// The Python face of stream engines: the EngineType enumeration with its two name
// tables, the abstract class StreamEngine and one class per engine kind, each over one
// engine stream engine. Engine objects reach Python through the stream-engine wrapper
// registry (convert/wrapper_factory.h), which picks the class by the type name the
// engine reports; _create_engine calls the engine's creation function of a kind.
#pragma once

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

#include "values/container_classes.h"

namespace pybind_velmora {

enum class EngineType : std::int32_t {
  StreamBroadcastEngine = 0,
  TimeSeriesEngine = 1,
  CrossSectionalEngine = 2,
  ReactiveStateEngine = 3,
  StreamFilterEngine = 4,
  ExtensionEngine = 5,
};

// The EngineType of a name the engine or a user gives (exact match); a name that is
// not in the table gives ExtensionEngine.
EngineType engineTypeFromName(const std::string& name);
// The name of an EngineType; ProgrammingError "Unrecongnized engine type." outside 0..5.
const std::string& engineTypeName(EngineType type);

class CorvalithStreamingEngine : public CorvalithTable {
 public:
  using CorvalithTable::CorvalithTable;
  // "<kind name>(name=<engine name>)", for str and repr alike.
  std::string OperatorStr() override;
  std::string OperatorRepr() override;
  virtual EngineType engineType() = 0;
  // The engine's statistics as a new dict.
  virtual pybind11::object stat() = 0;
};

// The concrete class of one kind: its EngineType is a class-wide constant.
template <EngineType Kind>
class CorvalithStreamEngineOf : public CorvalithStreamingEngine {
 public:
  using CorvalithStreamingEngine::CorvalithStreamingEngine;
  static const EngineType kEngineType;
  EngineType engineType() override { return kEngineType; }
  pybind11::object stat() override;
};

template <EngineType Kind>
const EngineType CorvalithStreamEngineOf<Kind>::kEngineType = Kind;

// Each kind reads its own selection of statistics (stream_engine_stat.cpp).
template <> pybind11::object CorvalithStreamEngineOf<EngineType::StreamBroadcastEngine>::stat();
template <> pybind11::object CorvalithStreamEngineOf<EngineType::TimeSeriesEngine>::stat();
template <> pybind11::object CorvalithStreamEngineOf<EngineType::CrossSectionalEngine>::stat();
template <> pybind11::object CorvalithStreamEngineOf<EngineType::ReactiveStateEngine>::stat();
template <> pybind11::object CorvalithStreamEngineOf<EngineType::StreamFilterEngine>::stat();

using CorvalithStreamBroadcastEngine = CorvalithStreamEngineOf<EngineType::StreamBroadcastEngine>;
using CorvalithTimeSeriesEngine = CorvalithStreamEngineOf<EngineType::TimeSeriesEngine>;
using CorvalithCrossSectionalEngine = CorvalithStreamEngineOf<EngineType::CrossSectionalEngine>;
using CorvalithReactiveStateEngine = CorvalithStreamEngineOf<EngineType::ReactiveStateEngine>;
using CorvalithStreamFilterEngine = CorvalithStreamEngineOf<EngineType::StreamFilterEngine>;

// _create_engine(type, *args): calls the engine's creation function of the kind with
// the converted arguments (None as VOID) and returns the engine as its class.
pybind11::object createEngine(EngineType type, const pybind11::args& args);

// _create_engine, EngineType, StreamEngine and the five classes; fills the wrapper
// registry with the five classes.
void registerStreamEngineBindings(pybind11::module_& m);

}  // namespace pybind_velmora
