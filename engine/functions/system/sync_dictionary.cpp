/*
 * Puts a lock around a hash dictionary so that several sessions can work on one object. Each
 * override except getValue takes mutex_, then runs the HashDictionary method of the same name, and
 * the guard lets go only once the result is built. The mutex is recursive, so a base method that
 * calls another override on the same thread does not block itself. The lock covers one call:
 * between two calls, another session may change the entries.
 */
#include "engine/functions/system/sync_dictionary.h"

namespace vlm {

namespace sync_dictionary_detail {
using Guard = std::lock_guard<std::recursive_mutex>;
}  // namespace sync_dictionary_detail

using sync_dictionary_detail::Guard;

INDEX SyncDictionary::size() const {
  Guard g(mutex_);
  return HashDictionary::size();
}

ConstantPtr SyncDictionary::getMember(const ConstantPtr& key) const {
  Guard g(mutex_);
  return HashDictionary::getMember(key);
}

// With vectors of keys and values, as syncDict passes them, one lock spans the whole call.
bool SyncDictionary::set(const ConstantPtr& key, const ConstantPtr& value) {
  Guard g(mutex_);
  return HashDictionary::set(key, value);
}

bool SyncDictionary::remove(const ConstantPtr& key) {
  Guard g(mutex_);
  return HashDictionary::remove(key);
}

void SyncDictionary::clear() {
  Guard g(mutex_);
  HashDictionary::clear();
}

bool SyncDictionary::contain(const ConstantPtr& target, const ConstantPtr& resultSet) const {
  Guard g(mutex_);
  return HashDictionary::contain(target, resultSet);
}

ConstantPtr SyncDictionary::keys() const {
  Guard g(mutex_);
  return HashDictionary::keys();
}

ConstantPtr SyncDictionary::values() const {
  Guard g(mutex_);
  return HashDictionary::values();
}

// Takes no lock because it reads no entries; the cast only lets a const method return a new holder
// of this same object.
ConstantPtr SyncDictionary::getValue() const { return ConstantPtr(const_cast<SyncDictionary*>(this)); }

long long SyncDictionary::getAllocatedMemory() const {
  Guard g(mutex_);
  return HashDictionary::getAllocatedMemory();
}

uint64_t SyncDictionary::hash() const {
  Guard g(mutex_);
  return HashDictionary::hash();
}

bool SyncDictionary::equal(const ConstantPtr& other) const {
  Guard g(mutex_);
  return HashDictionary::equal(other);
}

std::string SyncDictionary::getString() const {
  Guard g(mutex_);
  return HashDictionary::getString();
}

std::string SyncDictionary::getScript() const {
  Guard g(mutex_);
  return HashDictionary::getScript();
}

}  // namespace vlm
