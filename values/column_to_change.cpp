#include "values/column_to_change.h"

#include <algorithm>

#include <pybind11/pybind11.h>

#include "engine/tables/basic_table.h"
#include "engine/values/sub_vector.h"
#include "module/interpreter_lock.h"

namespace pybind_velmora {

namespace column_to_change_detail {

// The column when it is a frozen window of fixed-width elements large enough to be
// copied without the interpreter lock; null otherwise.
vlm::ConstantPtr largeFrozenWindow(const vlm::ConstantPtr& column) {
  auto* window = dynamic_cast<const vlm::SubVector*>(column.get());
  if (!window || !window->readsFrozenStorage() || !window->getDataArray()) return vlm::ConstantPtr();
  long long bytes = static_cast<long long>(window->size()) * std::max(window->getUnitLength(), 1);
  return bytes >= WINDOW_COPY_WITHOUT_LOCK_BYTES ? column : vlm::ConstantPtr();
}

}  // namespace column_to_change_detail

vlm::ConstantPtr columnToChangeFromPython(vlm::Table& table, vlm::INDEX index) {
  if (index >= 0 && index < table.columns() && !table.columnChangeRefusal(index).empty()) {
    // A column the table can't change in place (a key column, a stream table's) is read
    // as it is, marked as shared by tables: a change through this object changes a copy
    // of its own, and the table copies the column before it changes it itself.
    vlm::ConstantPtr column = table.getColumn(index);
    if (column->isVector()) static_cast<vlm::Vector&>(*column).markSharedByTables(true);
    return column;
  }
  // A shared table is changed under its lock by other sessions: its columns are its
  // own, never windows, and it keeps the general path.
  auto* basic = dynamic_cast<vlm::BasicTable*>(&table);
  if (!basic || basic->isSharedTable() || index < 0 || index >= basic->columns() || !PyGILState_Check())
    return table.columnToChange(index);
  vlm::ConstantPtr window = column_to_change_detail::largeFrozenWindow(basic->getColumn(index));
  if (!window) return table.columnToChange(index);
  vlm::ConstantPtr copy;
  {
    // The window (held here) reads storage nobody changes; the table is not touched
    // until the lock is back, and then only if its column is still this window.
    ReleasedInterpreterLock release;
    copy = window->getValue();
  }
  return basic->columnToChange(index, window, copy);
}

}  // namespace pybind_velmora
