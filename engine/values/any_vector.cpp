/*
 * Keeps a list of counted pointers to constants of mixed kinds and answers the vector interface by
 * asking the elements. Reads go through size() and itemArray(), so they work alike on a list held
 * in items_ and on a window that borrows another vector's array. Changes work on items_ directly
 * and are meant for an owning vector; frozenPrefix hands a window out behind a SubVector that
 * refuses them. Slots hold null constants rather than empty pointers, which lets readers call
 * through an element without a test. Methods that descend into elements call checkNestingRoom
 * first, since elements may be vectors nested deeply.
 */
#include "engine/values/any_vector.h"

#include <algorithm>

#include "engine/util/stack_room.h"
#include "engine/util/util.h"
#include "engine/values/element_convert.h"
#include "engine/values/nested_release.h"
#include "engine/values/sub_vector.h"
#include "engine/values/vector_storage.h"

namespace vlm {

AnyVector::AnyVector(INDEX size, INDEX capacity) : Vector(DF_VECTOR, DT_ANY, MIXED) {
  // A negative count would become a huge unsigned one in the calls below.
  if (size < 0 || capacity < 0) throw RuntimeException("The size and capacity of a vector can't be negative.");
  // Reserving the larger number allocates once: size 3 with capacity 10 gets room for 10, size 5
  // with capacity 0 room for 5.
  items_.reserve(std::max(size, capacity));
  items_.assign(size, Util::nullConstant());
}

// The two vector types differ in their allocator, so the buffer can't be taken over; the pointers
// are moved one by one into a counted array.
AnyVector::AnyVector(std::vector<ConstantPtr> items)
    : AnyVector(Items(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()))) {}

AnyVector::AnyVector(Items items)
    : Vector(DF_VECTOR, DT_ANY, MIXED), items_(std::move(items)) {
  // Readers dereference elements without a test, so an empty pointer must not stay in the list.
  for (ConstantPtr& item : items_)
    if (!item) item = Util::nullConstant();
}

// The array's address is taken once and holds good just as long as the owner's array isn't
// reallocated. The keeper must not be empty, because size() and itemArray() recognise a window by
// it. The row count isn't checked here; frozenPrefix does that first.
AnyVector::AnyVector(const AnyVector& owner, INDEX rows, ObjectPtr<Object> keeper)
    : Vector(DF_VECTOR, DT_ANY, MIXED), borrowed_(owner.items_.data()), borrowedRows_(rows), keeper_(std::move(keeper)) {}

// In a window items_ is empty, so the borrowed elements are left to their owner.
AnyVector::~AnyVector() { nested_release::releaseItems(items_.data(), items_.size()); }

void AnyVector::refuseSelf(const ConstantPtr& value) const {
  // Addresses are compared, not contents: an equal but separate vector may be stored.
  if (value.get() == this) throw RuntimeException("An ANY vector can't hold itself.");
}

VectorPtr AnyVector::frozenPrefix(INDEX rows, const ObjectPtr<Object>& keeper) const {
  // The empty result means that no frozen view can be had, so callers must test for it. A window
  // doesn't lend its borrowed list again.
  if (getForm() != DF_VECTOR || keeper_ || rows < 0 || rows > size()) return VectorPtr();
  // As for fixed-width vectors: a SubVector, which refuses every change, over a vector
  // that borrows the list and that nothing else can reach. The elements themselves are
  // shared, as a copy of the list shares them.
  VectorPtr borrowed = new AnyVector(*this, rows, keeper);
  return SubVector::frozen(borrowed, 0, rows);
}

ConstantPtr AnyVector::getValue() const {
  // Copying through itemArray() also works for a window; the copy then holds its own references
  // and needs no keeper.
  auto* copy = new AnyVector(Items(itemArray(), itemArray() + size()));
  copyShapeTo(copy);
  return copy;
}

// Gives a vector of the same size filled with nulls, not a copy of the elements.
ConstantPtr AnyVector::getInstance() const { return new AnyVector(size(), size()); }

long long AnyVector::getAllocatedMemory() const {
  if (keeper_) return static_cast<long long>(sizeof(*this));  // the owner counts the elements
  checkNestingRoom("measure");
  // The array is measured by its capacity, as unused slots take memory too. An object held in
  // several slots is added once per slot.
  long long total = static_cast<long long>(sizeof(*this)) + static_cast<long long>(items_.capacity()) * sizeof(ConstantPtr);
  for (const ConstantPtr& item : items_) total += item->getAllocatedMemory();
  return total;
}

uint64_t AnyVector::hash() const {
  checkNestingRoom("hash");
  // The size goes into the starting value, and the loop folds the elements in one after another,
  // so the order of the elements matters as well as their values.
  uint64_t h = mixHash(static_cast<uint64_t>(DT_ANY) ^ (static_cast<uint64_t>(size()) << 8));
  for (INDEX i = 0; i < size(); ++i) h = mixHash(h ^ itemArray()[i]->hash());
  return h;
}

bool AnyVector::equal(const ConstantPtr& other) const {
  if (other.get() == this) return true;
  // A typed vector fails this cast, so it is unequal even when its values match.
  auto* o = dynamic_cast<const AnyVector*>(other.get());
  if (!o || o->size() != size()) return false;
  checkNestingRoom("compare");
  const ConstantPtr *mine = itemArray(), *theirs = o->itemArray();
  // Slots that share one object are equal without a descent into it, which saves much work between
  // a list and its copy.
  for (INDEX i = 0; i < size(); ++i)
    if (mine[i].get() != theirs[i].get() && !mine[i]->equal(theirs[i])) return false;
  return true;
}

int AnyVector::compare(INDEX index, const ConstantPtr& target) const {
  checkNestingRoom("compare");
  // Position 0 is where a scalar keeps its single value. An index outside the vector compares a
  // null, as get() supplies one.
  return get(index)->compare(0, target);
}

std::string AnyVector::getString() const {
  if (getForm() != DF_VECTOR) return Vector::getString();
  checkNestingRoom("format");
  std::string out = "(";
  for (INDEX i = 0; i < size(); ++i) {
    // The comma goes before each element but the first, so an empty vector prints as "()".
    if (i) out += ',';
    out += itemArray()[i]->getString();
  }
  return out + ")";
}

std::string AnyVector::getString(INDEX index) const {
  checkNestingRoom("format");
  return get(index)->getString();
}

std::string AnyVector::getElementScript(INDEX index) const {
  checkNestingRoom("format");
  return get(index)->getScript();
}

VectorPtr AnyVector::getSubVector(INDEX start, INDEX length) const {
  if (length < 0) throw RuntimeException("The length of a sub vector can't be negative.");
  Items items;
  items.reserve(length);
  // Positions past the end are filled with nulls: start 2 and length 3 on a vector of 4 give
  // elements 2 and 3 and one null.
  for (INDEX i = 0; i < length; ++i) items.push_back(get(start + i));
  return new AnyVector(std::move(items));
}

VectorPtr AnyVector::getByIndices(const INDEX* indices, INDEX count) const {
  Items items;
  items.reserve(count);
  // A repeated index yields the same object twice, and an index outside yields a null.
  for (INDEX i = 0; i < count; ++i) items.push_back(get(indices[i]));
  return new AnyVector(std::move(items));
}

ConstantPtr AnyVector::get(INDEX index) const {
  // The result is a null constant, not an empty pointer, so the single-element readers can call
  // through it unchecked.
  if (index < 0 || index >= size()) return Util::nullConstant();
  return itemArray()[index];
}

bool AnyVector::isNull(INDEX index) const { return index < 0 || index >= size() || itemArray()[index]->isNull(); }

bool AnyVector::hasNull() { return hasNull(0, size()); }

bool AnyVector::hasNull(INDEX start, INDEX length) {
  // The sum is made in long long so that it can't overflow. A negative start moves to 0 without
  // shortening the length: start -2 and length 5 on 10 elements cover positions 0 to 4.
  INDEX end = static_cast<INDEX>(std::min<long long>(static_cast<long long>(std::max(start, 0)) + std::max(length, 0), size()));
  // Just scalar elements count as nulls here, while isNull(index) asks an element of whatever
  // form.
  for (INDEX i = std::max(start, 0); i < end; ++i)
    if (itemArray()[i]->isScalar() && itemArray()[i]->isNull()) return true;
  return false;
}

bool AnyVector::isNull(INDEX start, int len, char* buf) const {
  if (!validRange(start, len)) return false;
  for (int i = 0; i < len; ++i) buf[i] = itemArray()[start + i]->isNull() ? 1 : 0;
  return true;
}

bool AnyVector::isValid(INDEX start, int len, char* buf) const {
  if (!validRange(start, len)) return false;
  for (int i = 0; i < len; ++i) buf[i] = itemArray()[start + i]->isNull() ? 0 : 1;
  return true;
}

// Shared loop of the typed bulk reads; `read` takes one value from a scalar. A false result may
// leave the buffer partly written: reading (1,[2],3) stores 1, then stops at the nested vector.
template <class B, class Read>
bool AnyVector::readScalars(INDEX start, int len, B* buf, Read read) const {
  if (!validRange(start, len)) return false;
  for (int i = 0; i < len; ++i) {
    const ConstantPtr& item = itemArray()[start + i];
    if (!item->isScalar()) return false;
    buf[i] = read(*item);
  }
  return true;
}

bool AnyVector::getBool(INDEX start, int len, char* buf) const {
  return readScalars(start, len, buf, [](const Constant& c) { return c.getBool(); });
}
bool AnyVector::getChar(INDEX start, int len, char* buf) const {
  return readScalars(start, len, buf, [](const Constant& c) { return c.getChar(); });
}
bool AnyVector::getShort(INDEX start, int len, short* buf) const {
  return readScalars(start, len, buf, [](const Constant& c) { return c.getShort(); });
}
bool AnyVector::getInt(INDEX start, int len, int* buf) const {
  return readScalars(start, len, buf, [](const Constant& c) { return c.getInt(); });
}
bool AnyVector::getLong(INDEX start, int len, long long* buf) const {
  return readScalars(start, len, buf, [](const Constant& c) { return c.getLong(); });
}
bool AnyVector::getFloat(INDEX start, int len, float* buf) const {
  return readScalars(start, len, buf, [](const Constant& c) { return c.getFloat(); });
}
bool AnyVector::getDouble(INDEX start, int len, double* buf) const {
  return readScalars(start, len, buf, [](const Constant& c) { return c.getDouble(); });
}
bool AnyVector::getString(INDEX start, int len, std::string* buf) const {
  return readScalars(start, len, buf, [](const Constant& c) { return c.getString(); });
}
// The scale travels inside the lambda, as readScalars passes nothing but the element.
bool AnyVector::getDecimal32(INDEX start, int len, int scale, int* buf) const {
  return readScalars(start, len, buf, [scale](const Constant& c) { return c.getDecimal32(scale); });
}
bool AnyVector::getDecimal64(INDEX start, int len, int scale, long long* buf) const {
  return readScalars(start, len, buf, [scale](const Constant& c) { return c.getDecimal64(scale); });
}
bool AnyVector::getDecimal128(INDEX start, int len, int scale, int128* buf) const {
  return readScalars(start, len, buf, [scale](const Constant& c) { return c.getDecimal128(scale); });
}

bool AnyVector::set(INDEX index, const ConstantPtr& value) {
  // Bad positions and empty pointers are reported by false, whereas storing the vector in itself
  // throws.
  if (index < 0 || index >= size() || !value) return false;
  refuseSelf(value);
  items_[index] = value;
  return true;
}

bool AnyVector::set(const ConstantPtr& index, const ConstantPtr& value) {
  if (index->isScalar()) return set(index->getIndex(), value);
  std::vector<INDEX> positions;
  // All positions are read before the first write, so a failure here changes nothing.
  if (!vector_storage::readPositions(*index, size(), positions)) return false;
  INDEX n = static_cast<INDEX>(positions.size());
  // A scalar goes to every position; a vector of the index's length spreads over them.
  bool spread = !value->isScalar() && value->size() == n;
  // The self check runs over all the new elements before any is stored, so a throw leaves the old
  // ones in place.
  if (spread) {
    for (INDEX i = 0; i < n; ++i) refuseSelf(value->get(i));
  } else {
    refuseSelf(value);
  }
  // A vector of another length is stored whole: [7,8] written to three positions puts the same
  // vector in all three.
  for (INDEX i = 0; i < n; ++i) items_[positions[i]] = spread ? value->get(i) : value;
  return true;
}

void AnyVector::setNull(INDEX index) {
  if (index < 0 || index >= size()) throw RuntimeException("Index " + std::to_string(index) + " is out of range.");
  items_[index] = Util::nullConstant();
}

bool AnyVector::setNull(INDEX start, int len) {
  if (!validRange(start, len)) return false;
  // The filled slots share one null object.
  std::fill(items_.begin() + start, items_.begin() + start + len, Util::nullConstant());
  return true;
}

bool AnyVector::append(const ConstantPtr& value) {
  if (!value) return false;
  // This comes before refuseSelf, so appending the vector to itself repeats its elements instead
  // of throwing. One level is unpacked: (1,(2,3)) adds two elements, the second still a vector.
  if (value->getType() == DT_ANY && value->isArray()) return append(value, 0, value->size());
  refuseSelf(value);
  vector_storage::checkedSize(size(), 1);
  items_.push_back(value);
  return true;
}

bool AnyVector::append(const ConstantPtr& value, INDEX start, INDEX length) {
  if (!value || length < 0) return false;
  vector_storage::checkedSize(size(), length);
  if (value->isScalar()) {
    items_.insert(items_.end(), length, value);
    return true;
  }
  // Subtracting the length, rather than adding it to start, keeps the test free of overflow.
  if (!value->isArray() || start < 0 || start > value->size() - length) return false;
  ConstantPtr keep = value;  // the source may be this vector
  // The array grows first (within the memory limit), then the element scalars are made;
  // the elements of this vector itself stay in place meanwhile.
  const INDEX before = size();
  // With the room made at once, the pushes below don't reallocate.
  if (capacity() - before < length) items_.reserve(vector_storage::grownCapacity(capacity(), before + length));
  try {
    for (INDEX i = 0; i < length; ++i) {
      ConstantPtr item = value->get(start + i);
      refuseSelf(item);
      items_.push_back(std::move(item));
    }
  } catch (...) {
    // A refused element or a failed read ends here. If the third of five elements throws on a
    // vector of 4, the two already added are dropped and the size is 4 again.
    items_.resize(before);
    throw;
  }
  return true;
}

bool AnyVector::appendRepeat(const ConstantPtr& value, INDEX count) {
  if (!value || count < 0) return false;
  refuseSelf(value);
  vector_storage::checkedSize(size(), count);
  items_.insert(items_.end(), count, value);
  return true;
}

bool AnyVector::remove(INDEX count) {
  if (count < 0 || count > size()) return false;
  // Elements leave from the end; the array keeps its capacity.
  items_.resize(size() - count);
  return true;
}

bool AnyVector::removeRanges(const ElementRange* ranges, size_t count) {
  if (keeper_) return false;  // a window's elements are borrowed
  // The removed values are let go as the kept ones move over them, the rest at the end.
  items_.resize(vector_storage::removeRanges(items_.data(), size(), ranges, count));
  return true;
}

void AnyVector::reserve(INDEX capacity) {
  if (capacity > 0) items_.reserve(capacity);
}

bool AnyVector::resize(INDEX newSize) {
  if (newSize < 0) return false;
  // Without the second argument the new slots would be empty pointers, which readers can't handle.
  items_.resize(newSize, Util::nullConstant());
  return true;
}

void AnyVector::fill(INDEX start, INDEX length, const ConstantPtr& value, INDEX valueOffset) {
  if (length <= 0) return;
  if (!validRange(start, length)) throw RuntimeException("The range to fill is out of the vector.");
  if (value->isScalar()) {
    std::fill(items_.begin() + start, items_.begin() + start + length, value);
    return;
  }
  if (valueOffset < 0 || valueOffset > value->size() - length)
    throw RuntimeException("The fill values are shorter than the range to fill.");
  // The new elements are gathered first, so a refused one changes nothing and the source may be
  // this vector: filling positions 1 and 2 of (a,b,c) from its own position 0 gives (a,a,b), where
  // direct copying would give (a,a,a).
  std::vector<ConstantPtr> items;
  for (INDEX i = 0; i < length; ++i) {
    items.push_back(value->get(valueOffset + i));
    refuseSelf(items.back());
  }
  std::copy(items.begin(), items.end(), items_.begin() + start);
}

void AnyVector::reverse(INDEX start, INDEX length) {
  if (!validRange(start, length)) throw RuntimeException("The range to reverse is out of the vector.");
  std::reverse(items_.begin() + start, items_.begin() + start + length);
}

INDEX AnyVector::find(const ConstantPtr& target) const {
  checkNestingRoom("compare");
  // The first match wins. Comparing addresses first finds a shared object without descending into
  // it.
  for (INDEX i = 0; i < size(); ++i)
    if (itemArray()[i].get() == target.get() || itemArray()[i]->equal(target)) return i;
  return -1;
}

}  // namespace vlm
