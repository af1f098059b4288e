/*
 * Keeps a session's functions and classes in two tables, each a vector in definition order plus a
 * map from name to position. A definition first retires the entry it replaces, then changes the
 * table, then bumps the process-wide generation, so that call sites drop what they cached. A
 * removal does the same but bumps only if the name existed.
 */
#include "engine/script/script_state.h"

#include "engine/runtime/session.h"
#include "engine/script/script_class.h"

namespace vlm::script {

std::atomic<uint64_t> ScriptState::generation_{1};

ScriptState& ScriptState::of(Heap* heap) {
  if (!heap) throw RuntimeException("Script needs a session heap to run on.");
  // The cast below is unchecked, so the heap's slot may hold nothing but a ScriptState.
  Object* state = heap->getScriptState().get();
  if (!state) {
    heap->setScriptState(ObjectPtr<Object>(new ScriptState()));
    state = heap->getScriptState().get();
  }
  return *static_cast<ScriptState*>(state);
}

template <class T>
void ScriptState::Named<T>::put(const std::string& name, const T& value) {
  auto it = index.find(name);
  if (it != index.end()) {
    // A redefinition keeps the name's first position.
    items[it->second].second = value;
    return;
  }
  index.emplace(name, items.size());
  items.emplace_back(name, value);
}

template <class T>
bool ScriptState::Named<T>::erase(const std::string& name) {
  auto it = index.find(name);
  if (it == index.end()) return false;
  items.erase(items.begin() + static_cast<long>(it->second));
  // Later items move down, so positions are rebuilt: erasing b from a, b, c takes c from 2 to 1.
  index.clear();
  for (size_t i = 0; i < items.size(); ++i) index.emplace(items[i].first, i);
  return true;
}

template <class T>
T ScriptState::Named<T>::find(const std::string& name) const {
  auto it = index.find(name);
  return it == index.end() ? T() : items[it->second].second;
}

FunctionDefPtr ScriptState::findFunction(const std::string& name) const { return functions_.find(name); }

void ScriptState::defineFunction(const std::string& name, const FunctionDefPtr& fn) {
  // Must precede put, which overwrites the table's reference to a function that may still be
  // running.
  retire(functions_.find(name));
  functions_.put(name, fn);
  bump();
}

bool ScriptState::removeFunction(const std::string& name) {
  retire(functions_.find(name));
  bool removed = functions_.erase(name);
  if (removed) bump();
  return removed;
}

std::vector<FunctionDefPtr> ScriptState::functions() const {
  std::vector<FunctionDefPtr> out;
  for (const auto& item : functions_.items) out.push_back(item.second);
  return out;
}

ObjectPtr<OstrelClass> ScriptState::findClass(const std::string& name) const { return classes_.find(name); }

void ScriptState::defineClass(const std::string& name, const ObjectPtr<OstrelClass>& cls) {
  retire(classes_.find(name));
  classes_.put(name, cls);
  bump();
}

}  // namespace vlm::script
