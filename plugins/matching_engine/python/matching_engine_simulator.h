// The Python face of the simulator: the class MatchingEngineSimulator (a StreamEngine
// over one simulator engine) and the module function createMatchingEngineSimulator.
// Each method converts its arguments with the interpreter lock held, lets the lock go
// around the simulator call (a simulator's handlers may wait for its engine mutex while
// a backtest callback holding that mutex needs the interpreter lock), then wraps the
// result.
#pragma once

#include <pybind11/pybind11.h>

#include "streaming/stream_engine_classes.h"

namespace pybind_velmora {

class CorvalithMatchingEngineSimulatorEngine : public CorvalithStreamingEngine {
 public:
  using CorvalithStreamingEngine::CorvalithStreamingEngine;
  static const EngineType kEngineType;
  EngineType engineType() override { return kEngineType; }
  // A simulator reports no statistics through Python: an empty dict.
  pybind11::object stat() override { return pybind11::dict(); }

  void reset(bool cancelOrder);
  void drop();
  pybind11::object getOpenOrders(const pybind11::object& symbol);
  pybind11::object symbolList();
  void insertMarket(const pybind11::object& msgBody);
  pybind11::object insertOrder(const pybind11::object& msgBody);
  bool setLimitPrice(const pybind11::object& data);
  bool setPrevClose(const pybind11::object& prevClose);
  pybind11::object getSnapshot(const pybind11::object& symbol);
};

// The class, its wrapper-registry entry and createMatchingEngineSimulator. Registered
// last, after the stream-engine classes.
void registerMatchingEngineSimulator(pybind11::module_& m);

}  // namespace pybind_velmora
