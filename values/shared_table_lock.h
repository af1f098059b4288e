// Engine worker threads may call Python while they hold the lock of a shared table,
// and a Python callable needs the interpreter lock. A Python entry point that reads or
// changes a shared table must therefore never wait for the table's lock while it holds
// the interpreter lock: this guard takes the table's lock with the interpreter lock
// released, and keeps it (it is recursive) for the engine operations that follow. A
// table that is a live view (a store table) takes its latest version here, so one
// Python read sees one version.
#pragma once

#include <mutex>

#include "engine/values/constant.h"

namespace pybind_velmora {

class SharedTableLock {
 public:
  // Locks `value` when it is a shared table; otherwise does nothing. The caller holds
  // the interpreter lock.
  explicit SharedTableLock(const vlm::ConstantPtr& value);
  SharedTableLock(const SharedTableLock&) = delete;
  SharedTableLock& operator=(const SharedTableLock&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

}  // namespace pybind_velmora
