// `stat` of the stream-engine classes: the engine's row of getStreamEngineStat, with
// selected columns copied into a dict under snake_case keys, each by a fixed rule.
#include <unordered_map>

#include "convert/wrapper_factory.h"
#include "engine/ops/operator_imp.h"
#include "engine/streaming/engines/abstract_stream_engine.h"
#include "engine/util/util.h"
#include "module/exceptions.h"
#include "module/thread_context.h"
#include "module/utility.h"
#include "streaming/stream_engine_classes.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace stream_engine_stat_detail {

// Built when the module's file is loaded, never changed afterwards.
const std::unordered_map<std::string, std::string>& initTriggeringPatternMap() {
  // Keys are the engine's spellings, values the ones Python sees. "interval" is the same on both
  // sides yet still needs its entry, because converted reports a spelling missing here as
  // "unknown".
  static const std::unordered_map<std::string, std::string> map{
      {"perBatch", "per_batch"}, {"perRow", "per_row"},         {"interval", "interval"},
      {"keyCount", "key_count"}, {"dataInterval", "data_interval"},
  };
  return map;
}
// Binds to the function's static map, so nothing is copied; making the call here is what gets the
// map built before a stat call needs it.
const auto& triggeringPatternMap = initTriggeringPatternMap();

// A new rule needs its own case in converted; without one the value would drop to the final return
// there and come out as None.
enum class Rule { Text, Integer, Boolean, ValueObject, MappedText };

// Pairs the Python key with the engine's column name. Both pointers refer to string literals, so
// entries can be copied into the lists passed to statDict with nothing to free.
struct Entry {
  const char* key;
  const char* column;
  Rule rule;
};

const Entry kUser{"user", "user", Rule::Text};
const Entry kStatus{"status", "status", Rule::Text};
const Entry kLastErr{"last_err_msg", "lastErrMsg", Rule::Text};
const Entry kWindowTime{"window_time", "windowTime", Rule::Text};
const Entry kStep{"step", "step", Rule::Integer};
const Entry kUseSystemTime{"use_system_time", "useSystemTime", Rule::Boolean};
const Entry kNumGroups{"num_groups", "numGroups", Rule::Integer};
const Entry kNumRows{"num_rows", "numRows", Rule::Integer};
const Entry kNumMetrics{"num_metrics", "numMetrics", Rule::Integer};
const Entry kMetrics{"metrics", "metrics", Rule::Text};
const Entry kFilters{"filters", "filters", Rule::Text};
// The one mapped entry: an engine value of "perRow" reaches Python as "per_row".
const Entry kTriggeringPattern{"triggering_pattern", "triggeringPattern", Rule::MappedText};
const Entry kTriggeringInterval{"triggering_interval", "triggeringInterval", Rule::Integer};
const Entry kSnapshotDir{"snapshot_dir", "snapshotDir", Rule::Text};
const Entry kSnapshotInterval{"snapshot_interval", "snapshotInterval", Rule::Integer};
const Entry kSnapshotMsgId{"snapshot_msg_id", "snapshotMsgId", Rule::Integer};
// Handed over as a wrapped engine value, so it is neither turned into text nor cut down to a
// number.
const Entry kSnapshotTimestamp{"snapshot_timestamp", "snapshotTimestamp", Rule::ValueObject};
const Entry kGarbageSize{"garbage_size", "garbageSize", Rule::Integer};
const Entry kMemoryUsed{"memory_used", "memoryUsed", Rule::Integer};
// Shares the Python key memory_used with kMemoryUsed but reads another column. A list should hold
// just one of the two, since the later entry would overwrite the earlier.
const Entry kMemoryInUsed{"memory_used", "memoryInUsed", Rule::Integer};

// The engine's row of getStreamEngineStat as a dictionary from column name to value.
vlm::ConstantPtr getStreamEngineStatRow(const vlm::ConstantPtr& held) {
  // The held object supplies only its type and name; the figures come from the engine's current
  // statistics, so two calls on one object can differ.
  auto* engine = vlm::asStreamEngine(held);
  if (!engine) throw BindInterfaceException("Invalid Reference of Object.");
  std::vector<vlm::ConstantPtr> none;
  vlm::ConstantPtr all = vlm::OperatorImp::getStreamEngineStat(getCurrentHeap(), none);
  // The result is keyed by engine type, with one table per type and one row per engine name, hence
  // the two lookups.
  vlm::ConstantPtr table = all->getMember(vlm::Util::createString(engine->getEngineType()));
  // The pointer is tested before it is used, and isTable before the cast to Table below, which
  // relies on it.
  if (!table || table->isNull() || !table->isTable()) throw BindProgrammingException("Engine is invalid.");
  vlm::ConstantPtr row = lookupStringKey(table.as<vlm::Table>(), "name", engine->getEngineName());
  if (!row || row->isNull()) throw BindProgrammingException("Engine has no stat.");
  return row;
}

// Turns one cell into a Python object by its rule; statDict calls it once for each entry.
py::object converted(const vlm::ConstantPtr& value, Rule rule) {
  // A column absent from the row may arrive as an empty pointer; a null constant takes its place
  // so that the cases below can call methods on it.
  vlm::ConstantPtr v = value ? value : vlm::Util::nullConstant();
  switch (rule) {
    case Rule::Text: return py::str(v->getString());
    // Null is tested first so that a missing number shows as None and not as some integer.
    case Rule::Integer: return v->isNull() ? py::none() : py::object(py::int_(v->getLong()));
    case Rule::Boolean: return py::bool_(v->getBool() != 0);
    case Rule::ValueObject: return wrapConstant(v);
    case Rule::MappedText: {
      // The lookup is exact and case-sensitive; a pattern with no entry gives "unknown" instead of
      // an error.
      auto it = triggeringPatternMap.find(v->getString());
      return py::str(it == triggeringPatternMap.end() ? std::string("unknown") : it->second);
    }
  }
  return py::none();
}

// Fetches the row once and reads all entries from it, so the values of one dict belong to the same
// reading. Keys keep the order of the list.
py::object statDict(const vlm::ConstantPtr& engine, std::initializer_list<Entry> entries) {
  vlm::ConstantPtr row = getStreamEngineStatRow(engine);
  py::dict out;
  for (const Entry& e : entries) out[e.key] = converted(row->getMember(vlm::Util::createString(e.column)), e.rule);
  return out;
}

}  // namespace stream_engine_stat_detail

using namespace stream_engine_stat_detail;

// Specialises the member for one instance of a class template, which lets each engine type choose
// its own columns. To expose another column, define an Entry and add it to the list.
template <>
py::object CorvalithStreamBroadcastEngine::stat() {
  return statDict(checked(), {kUser, kStatus, kLastErr, kNumGroups, kNumRows, kNumMetrics, kMetrics, kSnapshotDir,
                              kSnapshotInterval, kSnapshotMsgId, kSnapshotTimestamp, kGarbageSize, kMemoryUsed});
}

template <>
py::object CorvalithTimeSeriesEngine::stat() {
  return statDict(checked(), {kUser, kStatus, kLastErr, kWindowTime, kStep, kUseSystemTime, kNumGroups, kNumRows,
                              kNumMetrics, kMetrics, kSnapshotDir, kSnapshotInterval, kSnapshotMsgId,
                              kSnapshotTimestamp, kGarbageSize, kMemoryUsed});
}

// Carries the two triggering entries, and leaves out num_groups and garbage_size.
template <>
py::object CorvalithCrossSectionalEngine::stat() {
  return statDict(checked(), {kUser, kStatus, kLastErr, kNumRows, kNumMetrics, kMetrics, kTriggeringPattern,
                              kTriggeringInterval, kSnapshotDir, kSnapshotInterval, kSnapshotMsgId, kSnapshotTimestamp,
                              kMemoryUsed});
}

// Takes memory_used from memoryInUsed through kMemoryInUsed, so Python code finds the same key as
// for the other engines that report memory.
template <>
py::object CorvalithReactiveStateEngine::stat() {
  return statDict(checked(), {kUser, kStatus, kLastErr, kNumGroups, kNumRows, kNumMetrics, kSnapshotDir,
                              kSnapshotInterval, kSnapshotMsgId, kSnapshotTimestamp, kMemoryInUsed});
}

template <>
py::object CorvalithStreamFilterEngine::stat() {
  return statDict(checked(), {kUser, kStatus, kLastErr, kNumRows, kFilters});
}

}  // namespace pybind_velmora
