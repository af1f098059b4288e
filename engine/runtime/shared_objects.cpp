/*
 * Keeps the process's shared objects as name and value pairs in a vector, guarded by one mutex and
 * searched from the front. share validates, marks a table as shared and appends it; remove and
 * clear take entries out and unmark them. sharedAs reads the list on behalf of a caller that
 * already holds the mutex. The mutex is not recursive, so a member must not call another locking
 * member while holding it.
 */
#include "engine/runtime/shared_objects.h"

#include <algorithm>

#include "engine/tables/table.h"
#include "engine/util/util.h"

namespace vlm {

namespace shared_objects_detail {
// Marks or unmarks a table as shared; other values carry no mark.
void markShared(const ConstantPtr& value, bool shared) {
  if (value && value->isTable()) static_cast<Table*>(value.get())->setShared(shared);
}

// A stream table takes the name it is shared under: subscriptions name it by that.
void takeSharedName(const ConstantPtr& value, const std::string& name) {
  if (!value || !value->isTable()) return;
  auto* table = static_cast<Table*>(value.get());
  if (table->getTableType() == REALTIMETBL) table->setName(name);
}

// Why the value may not be unshared now ("" when it may).
std::string unshareRefusal(const ConstantPtr& value) {
  if (!value || !value->isTable()) return "";
  return static_cast<const Table*>(value.get())->unshareRefusal();
}
}  // namespace shared_objects_detail

SharedObjectRegistry& SharedObjectRegistry::instance() {
  static SharedObjectRegistry registry;
  return registry;
}

namespace shared_objects_detail {
void checkValue(const std::string& name, const ConstantPtr& value) {
  if (!Util::isVariableCandidate(name))
    throw RuntimeException("The shared name [" + name + "] is not a valid variable name.");
  if (!value) throw RuntimeException("Can't share an empty value as [" + name + "].");
}

// Whether `name` names `value` already; throws when it names another object.
bool sharedAs(const std::vector<std::pair<std::string, ConstantPtr>>& objects, const std::string& name,
              const ConstantPtr& value) {
  for (const auto& entry : objects) {
    if (entry.first != name) continue;
    // Identity decides, not equality: sharing the same object again under its name changes
    // nothing, while an equal copy is refused.
    if (entry.second.get() == value.get()) return true;
    throw RuntimeException("A shared object named '" + name + "' already exists.");
  }
  return false;
}
}  // namespace shared_objects_detail

// The answer holds only for the moment, as the mutex is released on return; share therefore
// repeats both checks itself.
void SharedObjectRegistry::checkShareable(const std::string& name, const ConstantPtr& value) const {
  shared_objects_detail::checkValue(name, value);
  std::lock_guard<std::mutex> guard(mutex_);
  shared_objects_detail::sharedAs(objects_, name, value);
}

void SharedObjectRegistry::share(const std::string& name, const ConstantPtr& value) {
  shared_objects_detail::checkValue(name, value);
  std::lock_guard<std::mutex> guard(mutex_);
  if (shared_objects_detail::sharedAs(objects_, name, value)) return;
  value->setTemporary(false);
  // Marked before the entry is added and under the mutex, so no session can find a table here that
  // is not yet marked.
  shared_objects_detail::markShared(value, true);
  // A stream table shared a second time takes the newer name: shared as a, then as b, it is called
  // b.
  shared_objects_detail::takeSharedName(value, name);
  objects_.emplace_back(name, value);
}

ConstantPtr SharedObjectRegistry::find(const std::string& name) const {
  // The caller gets its own reference, taken under the lock, so the object outlives a remove that
  // follows on another thread.
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& entry : objects_)
    if (entry.first == name) return entry.second;
  return ConstantPtr();
}

bool SharedObjectRegistry::contains(const std::string& name) const { return static_cast<bool>(find(name)); }

bool SharedObjectRegistry::remove(const std::string& name) {
  ConstantPtr removed;  // released after the lock: a value's destructor may do any work
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = std::find_if(objects_.begin(), objects_.end(), [&](const auto& e) { return e.first == name; });
  if (it == objects_.end()) return false;
  // Asked before the entry is touched, so a refused remove leaves the object shared and marked.
  std::string refusal = shared_objects_detail::unshareRefusal(it->second);
  if (!refusal.empty()) throw RuntimeException(refusal);
  removed = std::move(it->second);
  // Erased before the search below, so the entry can't match itself. A table shared as a and b
  // keeps its mark when a goes and loses it when b goes.
  objects_.erase(it);
  // A value shared under another name stays marked.
  bool stillShared = std::any_of(objects_.begin(), objects_.end(), [&](const auto& e) { return e.second == removed; });
  if (!stillShared) shared_objects_detail::markShared(removed, false);
  return true;
}

std::vector<std::string> SharedObjectRegistry::names() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::string> out;
  out.reserve(objects_.size());
  for (const auto& entry : objects_) out.push_back(entry.first);
  return out;
}

void SharedObjectRegistry::clear() {
  std::vector<std::pair<std::string, ConstantPtr>> dropped;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Only the swap needs the mutex: marks are cleared and values released after it is free, so a
    // destructor that calls the registry can't deadlock. Unlike remove, this does not ask
    // unshareRefusal.
    dropped.swap(objects_);
  }
  for (const auto& entry : dropped) shared_objects_detail::markShared(entry.second, false);
}

}  // namespace vlm
