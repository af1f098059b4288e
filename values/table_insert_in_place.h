// tableInsert of numpy columns into a stream table, the rows copied once: straight
// from the arrays' buffers into the table's columns.
//
// The general call converts each array into an engine vector of its own (made,
// filled and freed on every call), the append copies it into the table's segments
// and fills a vector of append times for the timestamp column. For the common form of
// a streaming producer's call (a short batch of plain numeric arrays whose types are
// the columns' own) the values are written into the segments directly, with the
// conversion the general call applies (NaN and infinities become nulls) and the time
// written into the timestamp column. The interpreter lock is kept for a short batch,
// which then takes the general call (whose waits let the lock go) when the append
// would wait; a longer batch is copied with the lock let go and waits for the table
// meanwhile. Anything else takes the general call; the rows, the count and the errors
// are the same either way.
#pragma once

#include <pybind11/pybind11.h>

#include "engine/values/constant.h"
#include "engine/values/function_def.h"

namespace pybind_velmora {

// Whether `target` is the builtin tableInsert.
bool isTableInsert(const vlm::FunctionDef& target);
// Whether the arguments may be appended in place at all: a table and at least one
// value, the first value a numpy array of the exact class (a look at one type, which
// spares other calls, such as rows of Python scalars, the rest of the tests).
bool mayInsertInPlace(const pybind11::tuple& positional);

// Appends the arguments after the first to `table` (the first argument, converted) in
// place when `table` is a stream table and they are plain numeric arrays of the types
// of its columns, one per column (the timestamp column may be left out when it is the
// last), and a short append (one that keeps the interpreter lock) needs no wait:
// answers whether it did, with the count in `inserted`. When it answers false nothing
// has happened. Call it for the builtin tableInsert only, with the interpreter lock
// held; it lets the lock go for the copy of a longer append.
bool insertInPlace(const vlm::ConstantPtr& table, const pybind11::tuple& positional, long long& inserted);

}  // namespace pybind_velmora
