#include "engine/values/symbol_base.h"

#include <mutex>

namespace vlm {

SymbolBase::SymbolBase() {
  symbols_.emplace_back();
  ids_.emplace(std::string_view(symbols_.back()), 0);
}

int SymbolBase::find(std::string_view text) const {
  std::shared_lock lock(mutex_);
  auto it = ids_.find(text);
  return it == ids_.end() ? -1 : it->second;
}

int SymbolBase::findOrInsert(std::string_view text) {
  {
    std::shared_lock lock(mutex_);
    auto it = ids_.find(text);
    if (it != ids_.end()) return it->second;
  }
  std::unique_lock lock(mutex_);
  auto it = ids_.find(text);
  return it != ids_.end() ? it->second : insertLocked(text);
}

int SymbolBase::insertLocked(std::string_view text) {
  if (symbols_.size() >= static_cast<size_t>(INT_MAX))
    throw RuntimeException("A symbol base can hold at most 2147483647 symbols.");
  int id = static_cast<int>(symbols_.size());
  symbols_.emplace_back(text);
  try {
    ids_.emplace(std::string_view(symbols_.back()), id);
  } catch (...) {
    symbols_.pop_back();  // out of memory: the base stays as it was
    throw;
  }
  return id;
}

void SymbolBase::findOrInsert(const std::string_view* texts, int count, int* ids) {
  std::unique_lock lock(mutex_);
  for (int i = 0; i < count; ++i) {
    auto it = ids_.find(texts[i]);
    ids[i] = it != ids_.end() ? it->second : insertLocked(texts[i]);
  }
}

void SymbolBase::getSymbols(const int* ids, int count, std::string_view* texts) const {
  std::shared_lock lock(mutex_);
  for (int i = 0; i < count; ++i)
    texts[i] = ids[i] < 0 || static_cast<size_t>(ids[i]) >= symbols_.size() ? symbols_.front() : symbols_[ids[i]];
}

const std::string& SymbolBase::getSymbol(int id) const {
  std::shared_lock lock(mutex_);
  if (id < 0 || static_cast<size_t>(id) >= symbols_.size()) return symbols_.front().str();
  return symbols_[id].str();
}

int SymbolBase::size() const {
  std::shared_lock lock(mutex_);
  return static_cast<int>(symbols_.size());
}

}  // namespace vlm
