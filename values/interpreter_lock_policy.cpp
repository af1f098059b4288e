#include "values/interpreter_lock_policy.h"

#include "engine/streaming/stream_table.h"
#include "engine/tables/table.h"

namespace pybind_velmora {

namespace interpreter_lock_policy_detail {

// The rows one appended value stands for; -1 when it is of another form (a
// dictionary names a row's columns and may hold vectors) or a shared table (which
// other threads may hold locked while they run Python).
long long rowsOf(const vlm::ConstantPtr& value) {
  if (!value) return -1;
  switch (value->getForm()) {
    case vlm::DF_SCALAR: return 1;
    case vlm::DF_VECTOR: return value->size();
    case vlm::DF_TABLE: return static_cast<const vlm::Table&>(*value).isSharedTable() ? -1 : value->size();
    default: return -1;
  }
}

bool isAppend(const vlm::FunctionDef& target) {
  if (target.isUserDefined()) return false;
  const std::string& name = target.getName();
  return name == "tableInsert" || name == "append!";
}

}  // namespace interpreter_lock_policy_detail

bool keepsInterpreterLock(const vlm::FunctionDef& target, const std::vector<vlm::ConstantPtr>& arguments) {
  using namespace interpreter_lock_policy_detail;
  if (arguments.size() < 2 || !isAppend(target) || !arguments[0] || !arguments[0]->isTable()) return false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    long long rows = rowsOf(arguments[i]);
    if (rows < 0 || !keepsInterpreterLockFor(rows)) return false;
  }
  const auto* table = dynamic_cast<const vlm::streaming::StreamTable*>(arguments[0].get());
  return table && !table->persistsSynchronously();
}

}  // namespace pybind_velmora
