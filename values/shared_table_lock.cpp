#include "values/shared_table_lock.h"

#include <pybind11/pybind11.h>

#include "engine/tables/table.h"

namespace pybind_velmora {

SharedTableLock::SharedTableLock(const vlm::ConstantPtr& value) {
  if (!value || !value->isTable()) return;
  std::recursive_mutex* tableLock = static_cast<const vlm::Table&>(*value).getTableLock();
  if (!tableLock) return;
  lock_ = std::unique_lock<std::recursive_mutex>(*tableLock, std::defer_lock);
  if (lock_.try_lock()) return;
  pybind11::gil_scoped_release release;
  lock_.lock();
}

}  // namespace pybind_velmora
