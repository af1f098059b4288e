/*
 * Chains the runs of a thread that carry bindings, so scopes must end in reverse order on the
 * thread that began them. Reads prefer a value assigned during the run over the given one. The
 * given map is referenced, not copied, and must outlive the scope.
 */
#include "engine/script/run_scope.h"

namespace vlm::script {

namespace run_scope_detail {
thread_local RunScope* innermostRun = nullptr;
}

RunScope::RunScope(Heap* heap, const std::unordered_map<std::string, ConstantPtr>* given)
    : heap_(heap), given_(given && !given->empty() ? given : nullptr), previous_(run_scope_detail::innermostRun) {
  // Only runs with bindings take part in lookups; others leave the chain alone.
  if (given_) run_scope_detail::innermostRun = this;
}

RunScope::~RunScope() {
  if (given_) run_scope_detail::innermostRun = previous_;
}

ConstantPtr RunScope::find(const std::string& name) const {
  if (!given_) return ConstantPtr();
  auto a = assigned_.find(name);
  if (a != assigned_.end()) return a->second;
  auto g = given_->find(name);
  return g == given_->end() ? ConstantPtr() : g->second;
}

bool RunScope::contains(const std::string& name) const { return given_ && given_->count(name); }

bool RunScope::assign(const std::string& name, const ConstantPtr& value) {
  if (!contains(name)) return false;
  assigned_[name] = value;
  return true;
}

// Steps over runs on other heaps, so a nested run elsewhere does not hide an outer run on this
// one.
RunScope* RunScope::current(Heap* heap) noexcept {
  for (RunScope* r = run_scope_detail::innermostRun; r; r = r->previous_)
    if (r->heap_ == heap) return r;
  return nullptr;
}

}  // namespace vlm::script
