// The wrapper factory: every engine value handed to Python leaves through
// wrapConstant, which picks the Python value class that matches the value's form and
// type and builds an object of it over the value. The classes register their
// factories here when the module registers them.
#pragma once

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "engine/values/constant.h"

namespace pybind_velmora {

// The Python value classes wrapConstant chooses between.
enum class WrapperClass : int {
  Void, Bool, Char, Short, Int, Long,
  Date, Month, Time, Minute, Second, DateTime, Timestamp, NanoTime, NanoTimestamp, DateHour,
  Float, Double, String, Blob, Uuid, Ipaddr, Int128, Decimal32, Decimal64, Decimal128,
  FunctionDef, Handle, MetaCode, Resource, Point, Duration,
  Vector, AnyVector, ArrayVector, Pair, Matrix, Set, Dictionary, Table, StreamTable,
  Unknown,
  Count,
};

// Builds a new Python object of one class over an engine value (one counted reference).
using WrapperFactory = pybind11::object (*)(const vlm::ConstantPtr& value);
void registerWrapperFactory(WrapperClass cls, WrapperFactory factory);

// The class wrapConstant picks for a value (stream engines excepted).
WrapperClass wrapperClassOf(const vlm::Constant& value);

// A new Python object over `value` (None for an empty pointer). The value's temporary
// bit is cleared: it now has a holder outside the expression that made it.
pybind11::object wrapConstant(const vlm::ConstantPtr& value);

// ---- pooled containers handed to Python -------------------------------------------------
// A pooled container (a message that its producer rewrites in place, engine/values/pooled.h)
// reaches Python live. While a call of the engine into Python is open (openScopes > 0),
// wrapConstant notes every object it makes over such a value, with one counted reference
// of its own, so that the call's end can leave what Python kept of them a copy as it was
// (values/pooled_hand_out.h). So do the other objects made over one (a dictionary's items
// view and its iterators).
struct PooledHandOuts {
  std::vector<PyObject*> objects;
  int openScopes = 0;
};
// The thread's notes.
PooledHandOuts& pooledHandOuts() noexcept;
// The notes of objects made on a thread with no call open of its own while calls are open
// on others (a thread that a callback started or woke reads the message it was given):
// one record for the process, used under the interpreter lock, whose openScopes counts
// the open calls of every thread. The end of any call settles them.
PooledHandOuts& otherThreadsPooledHandOuts() noexcept;
// Notes `object`, made over a pooled value, when a call is open on this thread or another
// (a reference of the note's own taken); whether it did.
bool notePooledHandOut(PyObject* object);
// wrapConstant without the note: for a caller that settles the object itself.
pybind11::object wrapConstantUnnoted(const vlm::ConstantPtr& value);

// ---- stream engines --------------------------------------------------------------------
// Stream engines (tables of kind 19) are wrapped by their engine type name, then by
// the first registered predicate that accepts them.
using StreamEnginePredicate = bool (*)(const vlm::ConstantPtr& engine);
void registerNamedStreamEngineWrapper(const std::string& engineType, WrapperFactory factory);
void registerStreamEngineWrapper(StreamEnginePredicate predicate, WrapperFactory factory);
// How the engine type name of a stream engine is read; installed by the streaming code.
using StreamEngineTypeReader = std::string (*)(const vlm::ConstantPtr& engine);
void setStreamEngineTypeReader(StreamEngineTypeReader reader);
pybind11::object wrapStreamEngine(const vlm::ConstantPtr& engine);

}  // namespace pybind_velmora
