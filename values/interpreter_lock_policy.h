// Which engine calls made by Python function objects keep the interpreter lock.
//
// A call runs its engine function with the interpreter lock released, so that other
// Python threads run meanwhile. A short append of a few rows to a stream table keeps
// it: giving the lock up and taking it back costs more than the append, and while a
// subscription's Python handler waits for the lock, each release hands it over for a
// whole handler call, so that a thread appending small batches spends most of its
// time waiting for the lock (as numpy keeps it for operations on small arrays). The
// engine never waits long with the lock held: its waits that can last (a contended
// table or append lock, a full persistence queue) let the lock go themselves.
#pragma once

#include <vector>

#include "engine/values/constant.h"
#include "engine/values/function_def.h"

namespace pybind_velmora {

// The most rows an append may carry and keep the interpreter lock.
constexpr long long SHORT_APPEND_ROWS = 1024;

// Whether an append of `rows` rows to a stream table that is not persisted
// synchronously keeps the interpreter lock: a longer one copies its rows with the lock
// let go.
inline bool keepsInterpreterLockFor(long long rows) { return rows <= SHORT_APPEND_ROWS; }

// Whether `target` called on `arguments` keeps the interpreter lock: the builtin
// tableInsert or append! of at most SHORT_APPEND_ROWS rows (scalars, vectors or a
// table) to a stream table that is not persisted synchronously (a synchronous write
// to disk may last).
bool keepsInterpreterLock(const vlm::FunctionDef& target, const std::vector<vlm::ConstantPtr>& arguments);

}  // namespace pybind_velmora
