#include "values/shared_table_lock.h"

#include <pybind11/pybind11.h>

#include "engine/tables/table.h"
#include "module/interpreter_lock.h"

namespace pybind_velmora {

SharedTableLock::SharedTableLock(const vlm::ConstantPtr& value) {
  if (!value || !value->isTable()) return;
  auto& table = const_cast<vlm::Table&>(static_cast<const vlm::Table&>(*value));
  table.refreshView();  // a live view (a store table) reads its latest version for this read
  std::recursive_mutex* tableLock = table.getTableLock();
  if (!tableLock) return;
  lock_ = std::unique_lock<std::recursive_mutex>(*tableLock, std::defer_lock);
  if (lock_.try_lock()) return;
  ReleasedInterpreterLock release;
  lock_.lock();
}

}  // namespace pybind_velmora
