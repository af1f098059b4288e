// The registry of stream engines by name, one per process. Engine creation functions
// (and the simulators that register themselves) insert; dropStreamEngine removes.
// Removal takes the engine out of the registry under the registry's lock, lets the
// lock go and only then finalizes the engine, so that an engine ending (which may
// take its own locks and release handlers) never runs inside the registry's lock.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/streaming/engines/abstract_stream_engine.h"

namespace vlm {

class StreamEngineManager {
 public:
  static StreamEngineManager& instance();

  // The engine of that name, or an empty pointer.
  StreamEnginePtr find(const std::string& name) const;
  // Registers the engine; a used name: "Stream engine '<n>' already exists.".
  void insert(const std::string& name, const StreamEnginePtr& engine);
  // Takes the engine out and finalizes it; false when no engine has that name.
  bool remove(const std::string& name);
  // Every registered engine, in registration order.
  std::vector<StreamEnginePtr> engines() const;
  // Takes every engine out and finalizes each (the runtime stops).
  void removeAll();

  // getStreamEngineStat: a dictionary from engine type name to a table with one row
  // per registered engine of that type, in registration order.
  ConstantPtr statistics() const;

 private:
  struct Entry {
    long long sequence;
    StreamEnginePtr engine;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> engines_;
  long long nextSequence_ = 0;
};

}  // namespace vlm
