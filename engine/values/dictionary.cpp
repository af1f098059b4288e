/*
 * Implements a dictionary and a set on top of KeyIndex, which turns keys into slot positions. The
 * dictionary keeps a values vector parallel to the key slots: the value at position p belongs to
 * the key at position p, so each insertion, undo or removal of slots has to be done on both.
 * Erased keys may keep their slots for a while, so code that walks the slots skips them and code
 * that hands out values filters them. The set has no second vector and uses the same index alone.
 */
#include "engine/values/dictionary.h"

#include "engine/util/stack_room.h"
#include "engine/util/util.h"
#include "engine/values/element_convert.h"
#include "engine/values/any_vector.h"
#include "engine/values/element_iterator.h"
#include "engine/values/text_vector.h"
#include "engine/values/weighed_write.h"

namespace vlm {

namespace dictionary_detail {

// The vector that holds a dictionary's values: typed where the value type has a
// vector, ANY (the very objects) otherwise.
inline VectorPtr valueVector(int valueType, int scale, const SymbolBasePtr& base, INDEX capacity) {
  if (valueType == DT_SYMBOL) return new SymbolVector(DT_SYMBOL, 0, capacity, base);
  VectorPtr v;
  if (valueType != DT_VOID && !isArrayType(valueType)) v = Util::createVector(valueType, 0, capacity, true, scale);
  // A type for which createVector makes no vector also ends up in an ANY vector.
  return v ? v : VectorPtr(new AnyVector(0, capacity));
}

// Wraps slot positions as an INT vector, the form in which a vector can be passed as the index of
// set.
inline VectorPtr positionVector(const std::vector<INDEX>& positions) {
  VectorPtr v = Util::createVector(DT_INT, 0, static_cast<INDEX>(positions.size()));
  v->appendInt(positions.data(), static_cast<int>(positions.size()));
  return v;
}

// Writes one BOOL per probed key into `resultSet` (a scalar for a scalar probe) and
// answers whether every key was found.
inline bool reportFound(const std::vector<INDEX>& positions, bool scalarProbe, const ConstantPtr& resultSet) {
  // A negative position marks a missing key. An empty probe leaves this true, as no key is
  // missing.
  bool all = true;
  std::vector<char> found(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    found[i] = positions[i] >= 0 ? 1 : 0;
    all = all && found[i];
  }
  // `resultSet` may be empty, as when hasKey wants only the answer.
  if (resultSet) {
    if (scalarProbe) resultSet->setBool(found.empty() ? 0 : found[0]);
    else if (!resultSet->setBool(0, static_cast<int>(found.size()), found.data()))
      throw RuntimeException("The result of contain must be a BOOL vector as long as the keys.");
  }
  return all;
}

inline std::string keyList(const Constant& keys, const char* open) {
  std::string out = open;
  for (INDEX i = 0; i < keys.size(); ++i) {
    if (i) out += ',';
    out += keys.getString(i);
  }
  return out + ")";
}

}  // namespace dictionary_detail

// For a vector of keys this is true only when each of them is present.
bool Dictionary::hasKey(const ConstantPtr& key) const { return contain(key, ConstantPtr()); }

void Dictionary::replaceValues(ValueReplacer replace) {
  // The keys are fetched before the loop, so the set calls below do not disturb the walk.
  ConstantPtr all = keys();
  for (INDEX i = 0; i < all->size(); ++i) {
    ConstantPtr key = all->get(i);
    ConstantPtr value = getMember(key);
    ConstantPtr replaced = replace(value);
    // Object identity decides: a replacer that returns the object it was given causes no write.
    if (replaced.get() != value.get()) set(key, replaced);
  }
}

// ---- HashDictionary ---------------------------------------------------------------------------
HashDictionary::HashDictionary(int keyType, int keyScale, const SymbolBasePtr& keySymbolBase, int valueType,
                               int valueScale, const SymbolBasePtr& valueSymbolBase, bool ordered, INDEX capacity)
    : Dictionary(keyType, valueType),
      keys_(keyType, keyScale, keySymbolBase, capacity),
      values_(dictionary_detail::valueVector(valueType, valueScale, valueSymbolBase, capacity)),
      ordered_(ordered) {
  // The type comes from the vector actually made, so a fallback to ANY shows in the dictionary's
  // own type.
  setTypeAndCategory(values_->getType(), getCategoryOf(values_->getType()));
}

// The values are taken with the slots of erased keys included, because they must stay parallel to
// the copied key slots.
HashDictionary::HashDictionary(const HashDictionary& other)
    : Dictionary(other.getKeyType(), other.getValueType()),
      keys_(other.keys_.copy()),
      values_(other.values_->getValue().as<Vector>()),
      ordered_(other.ordered_) {}

ConstantPtr HashDictionary::getMember(const ConstantPtr& key) const {
  noteValuesLent();
  // One text key, the look-up of code reading a dictionary key by key: nothing to build.
  INDEX position = -1;
  // A true answer means that the look-up was done, not that the key exists: position can still be
  // negative, which is why set tests it separately.
  if (keys_.findText(key, position)) return values_->get(position);
  std::vector<INDEX> positions;
  keys_.lookup(key, positions);  // a key that cannot be of the key type is missing
  if (key->isScalar()) return values_->get(positions[0]);
  // The values come back in the order of the probed keys.
  return values_->getByIndices(positions.data(), static_cast<INDEX>(positions.size()));
}

bool HashDictionary::set(const ConstantPtr& key, const ConstantPtr& value) {
  noteChange();
  // Holding itself would make hash and getString call themselves again on the same dictionary.
  // Only the direct case is caught here.
  if (value.get() == this) throw RuntimeException("A dictionary can't hold itself.");
  // Tested before a key is inserted, so there is nothing to undo. ANY dictionaries are exempt from
  // this test, since there a vector can itself be a value.
  if (!key->isScalar() && !value->isScalar() && value->size() != key->size() && values_->getType() != DT_ANY) return false;
  // One text key the dictionary has: its value is replaced, nothing to insert or grow.
  INDEX position = -1;
  if (keys_.findText(key, position) && position >= 0) return values_->set(position, value);
  // Counts slots, those of erased keys included, because takeBackKeys cuts both vectors by slot
  // position.
  INDEX before = keys_.slots()->size();
  std::vector<INDEX> positions;
  // Keys, then values: each step either is done whole or changes nothing, and a refusal
  // of the values takes back the keys added, so that keys and values stay paired. The
  // memory the values take is weighed before the first is written.
  if (!keys_.findOrInsert(key, positions)) return false;
  bool ok;
  try {
    // New keys have taken slots at the end, so the values vector is brought to the same length
    // before positions are written to.
    values_->resize(keys_.slots()->size());
    if (key->isScalar()) {
      weighed_write::Scope whole(*values_, *value, 1);
      ok = values_->set(positions[0], value);
    } else {
      // Several keys are written in one call, each value going to the slot its key was given.
      ConstantPtr at = dictionary_detail::positionVector(positions);
      weighed_write::Scope whole(*values_, *value, static_cast<INDEX>(positions.size()));
      ok = values_->set(at, value);
    }
  } catch (...) {
    takeBackKeys(before);
    throw;
  }
  // A refusal by return value needs the same undo as an exception.
  if (!ok) takeBackKeys(before);
  return ok;
}

void HashDictionary::takeBackKeys(INDEX before) {
  // What the keys and values held before: the limit does not refuse it back.
  memory_budget::CountOnly unrefused;
  keys_.takeBack(before);
  // The resize in set may be the very step that failed, in which case the values never grew and
  // there is nothing to cut.
  if (values_->size() > before) values_->resize(before);
}

bool HashDictionary::remove(const ConstantPtr& key) {
  noteChange();
  std::vector<INDEX> erased;
  if (!keys_.eraseKeys(key, erased)) return false;
  // The values of erased keys stay in their slots, held no longer (a value object goes
  // with its last holder); they go with the keys' slots when those are dropped.
  if (values_->getType() == DT_ANY)
    for (INDEX p : erased) values_->setNull(p);
  std::vector<ElementRange> dropped;
  // dropErased decides whether slots are really removed and reports the ranges. The same ranges
  // must leave the values, or later values would sit beside the wrong keys.
  if (keys_.dropErased(dropped)) values_->removeRanges(dropped.data(), dropped.size());
  return true;
}

void HashDictionary::clear() {
  noteChange();
  // Keys and values are emptied together, so both start again from slot 0.
  keys_.clear();
  values_->clear();
}

bool HashDictionary::contain(const ConstantPtr& target, const ConstantPtr& resultSet) const {
  std::vector<INDEX> positions;
  // lookup is used instead of find, so a target that cannot be of the key type counts as missing
  // and is no error.
  keys_.lookup(target, positions);
  return dictionary_detail::reportFound(positions, target->isScalar(), resultSet);
}

ConstantPtr HashDictionary::keys() const { return keys_.keys(); }

ConstantPtr HashDictionary::values() const {
  noteValuesLent();
  // With nothing erased keptValues would hand out the live vector itself, so that case goes
  // through getValue.
  return keys_.hasErased() ? keptValues() : values_->getValue();
}

// With slots a, b, c and b erased, the kept positions are 0 and 2, and the result has two
// elements. Callers must not modify the result, which may be the dictionary's own vector.
VectorPtr HashDictionary::keptValues() const {
  if (!keys_.hasErased()) return values_;
  std::vector<INDEX> kept = keys_.positions();
  return values_->getByIndices(kept.data(), static_cast<INDEX>(kept.size()));
}

// Walks the result of keys(), so `self` is not needed.
ConstantPtr HashDictionary::getIterator(const ConstantPtr& self) const { return new ElementIterator(keys()); }

// Goes over the slots directly, which saves the look-up by key that the general version makes for
// each pair. Erased slots are passed over, so the replacer does not see their leftovers.
void HashDictionary::replaceValues(ValueReplacer replace) {
  noteChange();
  for (INDEX i = 0, n = values_->size(); i < n; ++i) {
    if (keys_.isErased(i)) continue;
    ConstantPtr value = values_->get(i);
    ConstantPtr replaced = replace(value);
    if (replaced.get() != value.get()) values_->set(i, replaced);
  }
}

ConstantPtr HashDictionary::getValue() const {
  noteValuesLent();
  return new HashDictionary(*this);
}

// An empty dictionary of the same make: types, scales, symbol bases and the ordered flag are
// carried over, the pairs are not.
ConstantPtr HashDictionary::getInstance() const {
  return new HashDictionary(getKeyType(), keys_.slots()->getScale(), keys_.slots()->getSymbolBase(), getValueType(),
                            values_->getScale(), values_->getSymbolBase(), ordered_);
}

long long HashDictionary::getAllocatedMemory() const {
  // Values can be dictionaries too, so this call may recurse; the check comes before going a level
  // deeper. The same holds for hash, equal and the text methods.
  checkNestingRoom("measure");
  // An estimate that counts the key slots twice and the values once.
  return static_cast<long long>(sizeof(*this)) + keys_.slots()->getAllocatedMemory() * 2 + values_->getAllocatedMemory();
}

uint64_t HashDictionary::hash() const {
  // Independent of the order of the pairs.
  checkNestingRoom("hash");
  uint64_t h = mixHash(static_cast<uint64_t>(getKeyType()) << 8 | static_cast<uint64_t>(getValueType()));
  const VectorPtr& keys = keys_.slots();
  // Adding the pair hashes makes their order irrelevant. The shift keeps a pair whose key and
  // value hash alike from cancelling to zero under the xor.
  for (INDEX i = 0, n = keys->size(); i < n; ++i)
    if (!keys_.isErased(i)) h += mixHash(keys->get(i)->hash() ^ (values_->get(i)->hash() << 1));
  return h;
}

bool HashDictionary::equal(const ConstantPtr& other) const {
  if (other.get() == this) return true;
  auto* o = dynamic_cast<const HashDictionary*>(other.get());
  if (!o || o->getKeyType() != getKeyType() || o->getValueType() != getValueType() || o->size() != size()) return false;
  checkNestingRoom("compare");
  // Lists the slots of the live keys in the order in which keys() gives the keys, so own[i] and
  // positions[i] below speak of the same key. For pairs a, b here and b, a there, own is 0, 1 and
  // positions is 1, 0.
  std::vector<INDEX> own = keys_.positions();
  std::vector<INDEX> positions;
  if (!o->keys_.find(keys_.keys(), positions)) return false;
  // The sizes are already equal and keys are distinct, so finding each own key in the other
  // dictionary proves the key sets equal.
  for (INDEX p : positions)
    if (p < 0) return false;
  for (size_t i = 0; i < own.size(); ++i) {
    ConstantPtr mine = values_->get(own[i]), theirs = o->values_->get(positions[i]);
    // The identity test spares a deep comparison when both dictionaries hold the same object.
    if (mine.get() != theirs.get() && !mine->equal(theirs)) return false;
  }
  return true;
}

std::string HashDictionary::getString() const {
  checkNestingRoom("format");
  std::string out;
  const VectorPtr& keys = keys_.slots();
  for (INDEX i = 0, n = keys->size(); i < n; ++i) {
    if (keys_.isErased(i)) continue;
    out += keys->getString(i);
    out += "->";
    out += values_->getString(i);
    out += '\n';
  }
  return out;
}

std::string HashDictionary::getScript() const {
  checkNestingRoom("format");
  // The values are filtered like the keys; otherwise the two lists would not line up after a
  // removal.
  return "dict(" + keys_.keys()->getScript() + ", " + keptValues()->getScript() + ")";
}

// ---- HashSet ----------------------------------------------------------------------------------------
HashSet::HashSet(int keyType, int scale, const SymbolBasePtr& symbolBase, INDEX capacity)
    : Set(keyType), keys_(keyType, scale, symbolBase, capacity) {
  setTypeAndCategory(keyType, getCategoryOf(keyType));
}

HashSet::HashSet(const HashSet& other) : Set(other.getType()), keys_(other.keys_.copy()) {}

bool HashSet::append(const ConstantPtr& value) {
  std::vector<INDEX> positions;
  // A key that is already a member is found and not added again; the positions are not needed
  // here.
  return keys_.findOrInsert(value, positions);
}

bool HashSet::remove(const ConstantPtr& value) {
  std::vector<INDEX> erased;
  if (!keys_.eraseKeys(value, erased)) return false;
  std::vector<ElementRange> dropped;
  // The dropped ranges are ignored, as a set has no values vector to cut alongside.
  keys_.dropErased(dropped);
  return true;
}

bool HashSet::contain(const ConstantPtr& target, const ConstantPtr& resultSet) const {
  std::vector<INDEX> positions;
  keys_.lookup(target, positions);
  return dictionary_detail::reportFound(positions, target->isScalar(), resultSet);
}

bool HashSet::inverse(const ConstantPtr& value) {
  std::vector<INDEX> positions;
  // Nothing has been changed yet, so a value that cannot be looked up leaves the set as it was.
  if (!keys_.find(value, positions)) return false;
  std::vector<INDEX> toRemove, absent;
  // Members are noted by slot position, absent keys by their index in `value`. With the set 1, 2
  // and the value 2, 3 the positions are 1 and -1: slot 1 is erased, element 1 is added, and the
  // set becomes 1, 3.
  for (INDEX i = 0; i < static_cast<INDEX>(positions.size()); ++i) {
    if (positions[i] >= 0) toRemove.push_back(positions[i]);
    else absent.push_back(i);
  }
  // Picked out before the erase, while the positions still describe the set. It stays empty when
  // each key was a member, and then there is nothing to add.
  ConstantPtr toAdd;
  if (!absent.empty())
    toAdd = value->isScalar() ? value : ConstantPtr(value.as<Vector>()->getByIndices(absent.data(), static_cast<INDEX>(absent.size())));
  keys_.erase(toRemove);
  std::vector<ElementRange> dropped;
  keys_.dropErased(dropped);
  std::vector<INDEX> added;
  // Insertion comes last, because dropping slots moves the ones behind them.
  return !toAdd || keys_.findOrInsert(toAdd, added);
}

ConstantPtr HashSet::keys() const { return keys_.keys(); }

// As in the dictionary, the iterator runs over the result of keys() and not over the slots.
ConstantPtr HashSet::getIterator(const ConstantPtr& self) const { return new ElementIterator(keys()); }

ConstantPtr HashSet::getValue() const { return new HashSet(*this); }

ConstantPtr HashSet::getInstance() const {
  return new HashSet(getType(), keys_.slots()->getScale(), keys_.slots()->getSymbolBase());
}

long long HashSet::getAllocatedMemory() const {
  // The same estimate as for the dictionary's keys, without a values part.
  return static_cast<long long>(sizeof(*this)) + keys_.slots()->getAllocatedMemory() * 2;
}

uint64_t HashSet::hash() const {
  uint64_t h = mixHash(static_cast<uint64_t>(getType()));
  const VectorPtr& keys = keys_.slots();
  // A sum again, so two sets with the same members hash alike whatever order they were filled in.
  for (INDEX i = 0, n = keys->size(); i < n; ++i)
    if (!keys_.isErased(i)) h += mixHash(keys->get(i)->hash());
  return h;
}

bool HashSet::equal(const ConstantPtr& other) const {
  if (other.get() == this) return true;
  auto* o = dynamic_cast<const HashSet*>(other.get());
  // With equal sizes and distinct keys, looking up this set's keys in the other one is enough; the
  // reverse look-up is not needed.
  if (!o || o->getType() != getType() || o->size() != size()) return false;
  std::vector<INDEX> positions;
  if (!o->keys_.find(keys_.keys(), positions)) return false;
  for (INDEX p : positions)
    if (p < 0) return false;
  return true;
}

// Joins the plain text of each key, whereas getScript uses the script form of the whole key
// vector.
std::string HashSet::getString() const { return dictionary_detail::keyList(*keys_.keys(), "set("); }

std::string HashSet::getScript() const { return "set(" + keys_.keys()->getScript() + ")"; }

}  // namespace vlm
