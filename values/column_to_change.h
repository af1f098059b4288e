// The column of a table that a Python caller takes to hold and change (t.x, t["x"]).
//
// A column that is a read-only window onto another table's storage (a subscription's
// message, whose columns show the stream table's rows in place) is copied first, so
// that a change shows in the message alone. A large copy is made with the interpreter
// lock released: the window's elements never change while it is held, so the copy
// needs no lock, and the threads that wait for the interpreter lock (the thread that
// appends to the stream table, most of all) run meanwhile instead of waiting for a
// handler that copies its message.
#pragma once

#include "engine/tables/table.h"
#include "engine/values/constant.h"

namespace pybind_velmora {

// Windows of at least this many bytes are copied with the interpreter lock released;
// below it, giving the lock up and taking it back costs more than the copy.
constexpr long long WINDOW_COPY_WITHOUT_LOCK_BYTES = 64 * 1024;

// table.columnToChange(index), the copy of a large frozen window made with the
// interpreter lock released. A column the table refuses to change in place
// (Table::columnChangeRefusal: a key column, a stream, store or database table's) is
// the column as it is, marked as shared by tables, so that a change through the Python
// object changes a copy of its own. The caller holds the interpreter lock (and the
// table's lock when the table is shared).
vlm::ConstantPtr columnToChangeFromPython(vlm::Table& table, vlm::INDEX index);

}  // namespace pybind_velmora
