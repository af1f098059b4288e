/*
 * Keeps a session's variables in a list, for definition order, and indexes them by name with
 * iterators into that list. Reads by getValue try the variables first, then the shared objects,
 * then the resolver; set and remove touch the variables alone.
 */
#include "engine/runtime/session_heap.h"

#include "engine/runtime/shared_objects.h"

namespace vlm {

bool SessionHeap::contains(const std::string& name) const {
  return hasVariable(name) || SharedObjectRegistry::instance().contains(name) || (resolver_ && resolver_(name));
}

ConstantPtr SessionHeap::getVariable(const std::string& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? ConstantPtr() : it->second->value;
}

bool SessionHeap::isConstant(const std::string& name) const {
  auto it = index_.find(name);
  return it != index_.end() && it->second->constant;
}

std::string SessionHeap::constantMessage(const std::string& name) {
  return "The constant variable [" + name + "] can't be reassigned.";
}

ConstantPtr SessionHeap::getValue(const std::string& name) const {
  auto it = index_.find(name);
  if (it != index_.end()) return it->second->value;
  ConstantPtr shared = SharedObjectRegistry::instance().find(name);
  if (shared || !resolver_) return shared;
  return resolver_(name);
}

void SessionHeap::set(const std::string& name, const ConstantPtr& value, bool constant) {
  if (!value) throw RuntimeException("The variable [" + name + "] can't be assigned an empty value.");
  value->setTemporary(false);
  auto it = index_.find(name);
  if (it == index_.end()) {
    variables_.push_back(Variable{name, value, constant});
    // List iterators stay valid while other elements come and go, so the index needs no
    // rebuilding.
    index_.emplace(name, std::prev(variables_.end()));
    return;
  }
  if (it->second->constant) throw RuntimeException(constantMessage(name));
  ConstantPtr previous = std::move(it->second->value);  // released after the new value is in place
  it->second->value = value;
  // A replaced variable keeps its place in the order: after setting a, b and a again,
  // variableNames gives a, b.
  it->second->constant = constant;
}

bool SessionHeap::remove(const std::string& name) {
  auto it = index_.find(name);
  if (it == index_.end()) return false;
  // Holds the value past both erases, so that if this was the last reference, its destructor runs
  // once list and index agree again.
  ConstantPtr previous = std::move(it->second->value);
  variables_.erase(it->second);
  index_.erase(it);
  return true;
}

std::vector<std::string> SessionHeap::variableNames() const {
  std::vector<std::string> names;
  names.reserve(variables_.size());
  for (const auto& v : variables_) names.push_back(v.name);
  return names;
}

}  // namespace vlm
