/*
 * Stores elements of exactly 16 bytes in one contiguous buffer and reads, writes, compares and
 * edits them, with the element type deciding what counts as null, how text is parsed and how two
 * units are ordered. Incoming values pass through unitOf or unitsOf, which turn scalars, strings
 * and vectors into raw units, and the bulk writers copy those into the buffer once the whole input
 * has converted. containNull_ is a one-sided hint shared by the methods: false means no element is
 * null, true means there may be one, so a write that can store a null must raise it. keeper_ tells
 * a borrowed buffer from an owned one.
 */
#include "engine/values/binary16_vector.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/values/binary_scalar.h"
#include "engine/values/sub_vector.h"
#include "engine/values/vector_storage.h"

namespace vlm {

// The elements start as zero bytes, so they are identical and testing the first one settles
// containNull_ for the whole vector. Zero bytes are the null that nullUnit writes for types other
// than DT_POINT and DT_COMPLEX.
Binary16Vector::Binary16Vector(int type, INDEX size, INDEX capacity) : Vector(DF_VECTOR, type) {
  if (size < 0 || capacity < 0) throw RuntimeException("The size and capacity of a vector can't be negative.");
  capacity_ = std::max(size, capacity);
  data_ = vector_storage::allocateZeroed<Unit>(capacity_);
  size_ = size;
  if (size > 0 && isNullUnit(data_[0])) containNull_ = true;
}

// Takes over `data`: with keeper_ empty the destructor hands it to memory_budget::release, so the
// buffer must come from an allocation that call accepts. `containNull` is taken on trust; passing
// false over data with nulls makes hasNull answer false without looking.
Binary16Vector::Binary16Vector(int type, void* data, INDEX size, INDEX capacity, bool containNull)
    : Vector(DF_VECTOR, type),
      data_(static_cast<Unit*>(data)),
      size_(size),
      capacity_(std::max(size, capacity)),
      containNull_(containNull) {}

// Borrows the owner's buffer, and `keeper` must keep that buffer alive as long as this vector
// exists. containNull_ is the owner's, so it may be true although the nulls lie past `rows`;
// hasNull() settles that by scanning.
Binary16Vector::Binary16Vector(const Binary16Vector& owner, INDEX rows, ObjectPtr<Object> keeper)
    : Vector(DF_VECTOR, owner.getType()),
      data_(owner.data_),
      size_(rows),
      capacity_(rows),
      containNull_(owner.containNull_),
      keeper_(std::move(keeper)) {}

Binary16Vector::~Binary16Vector() {
  // A set keeper_ means the buffer belongs to another vector; releasing it here would free it
  // twice.
  if (!keeper_) memory_budget::release(data_);
}

VectorPtr Binary16Vector::frozenPrefix(INDEX rows, const ObjectPtr<Object>& keeper) const {
  // A null pointer tells the caller that no window can be made: the form is not a plain vector,
  // this vector is itself borrowed, or `rows` lies outside 0 to size_.
  if (getForm() != DF_VECTOR || keeper_ || rows < 0 || rows > size_) return VectorPtr();
  // As for fixed-width vectors: a SubVector, which refuses every change, over a vector
  // that borrows the buffer and that nothing else can reach.
  VectorPtr borrowed = new Binary16Vector(*this, rows, keeper);
  return SubVector::frozen(borrowed, 0, rows);
}

// The null pattern depends on the type: two DOUBLE_NULL halves for DT_POINT and DT_COMPLEX,
// sixteen zero bytes otherwise. Code that needs a null must come here instead of zeroing memory.
void Binary16Vector::nullUnit(Unit& out) const {
  if (getType() == DT_POINT || getType() == DT_COMPLEX) {
    double n = DOUBLE_NULL;
    std::memcpy(out.bytes, &n, 8);
    std::memcpy(out.bytes + 8, &n, 8);
  } else {
    std::memset(out.bytes, 0, 16);
  }
}

bool Binary16Vector::isNullUnit(const Unit& u) const { return isBinary16Null(getType(), u.bytes); }

// Nulls are equal to each other and come before other values. equal, find and isSorted rely on
// this order.
int Binary16Vector::compareUnits(const Unit& a, const Unit& b) const {
  bool na = isNullUnit(a), nb = isNullUnit(b);
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  return compareBinary16(getType(), a.bytes, b.bytes);
}

// ---- identity ---------------------------------------------------------------------------------
ConstantPtr Binary16Vector::getValue() const {
  auto* copy = new Binary16Vector(getType(), size_, size_);
  if (size_ > 0) std::memcpy(copy->data_, data_, sizeof(Unit) * size_);
  // The constructor may have raised the flag for its zeroed elements, so it is overwritten with
  // the source's once the real bytes are in.
  copy->containNull_ = containNull_;
  copyShapeTo(copy);
  return copy;
}

// Gives a vector of the same type, size and shape, but with the constructor's initial elements
// instead of this vector's values.
ConstantPtr Binary16Vector::getInstance() const {
  auto* copy = new Binary16Vector(getType(), size_, size_);
  copyShapeTo(copy);
  return copy;
}

long long Binary16Vector::getAllocatedMemory() const {
  if (keeper_) return static_cast<long long>(sizeof(*this));  // the owner counts the buffer
  // Counts the reserved room, not just the elements in use. The cast comes before the
  // multiplication so that the product is formed in a wide type.
  return static_cast<long long>(sizeof(*this)) + static_cast<long long>(capacity_) * sizeof(Unit);
}

// The running hash is mixed with each element in turn, so the order of the elements matters.
// Capacity and containNull_ stay out of it, since they may differ between vectors with the same
// contents.
uint64_t Binary16Vector::hash() const {
  uint64_t h = mixHash(static_cast<uint64_t>(getType()) ^ (static_cast<uint64_t>(size_) << 8));
  for (INDEX i = 0; i < size_; ++i) h = mixHash(h ^ hashBytes(data_[i].bytes, 16));
  return h;
}

bool Binary16Vector::equal(const ConstantPtr& other) const {
  if (other.get() == this) return true;
  auto* o = dynamic_cast<const Binary16Vector*>(other.get());
  if (!o || o->getForm() != getForm() || o->getType() != getType() || o->size_ != size_) return false;
  for (INDEX i = 0; i < size_; ++i)
    if (compareUnits(data_[i], o->data_[i]) != 0) return false;
  return true;
}

// A position outside the vector is treated as a null element: equal to a null target and less than
// any other. For a real value the comparison is left to a temporary Int128 scalar.
int Binary16Vector::compare(INDEX index, const ConstantPtr& target) const {
  if (index < 0 || index >= size_ || isNullUnit(data_[index])) return target->isNull() ? 0 : -1;
  Int128 scalar(getType(), data_[index].bytes);
  return scalar.compare(0, target);
}

std::string Binary16Vector::getString(INDEX index) const {
  if (index < 0 || index >= size_ || isNullUnit(data_[index])) return "";
  return binary16Text(getType(), data_[index].bytes);
}

std::string Binary16Vector::getElementScript(INDEX index) const {
  Unit u;
  if (index < 0 || index >= size_) nullUnit(u);
  else u = data_[index];
  return binary16Script(getType(), u.bytes);
}

// ---- shape -------------------------------------------------------------------------------------
VectorPtr Binary16Vector::getSubVector(INDEX start, INDEX length) const {
  if (length < 0) throw RuntimeException("The length of a sub vector can't be negative.");
  std::vector<INDEX> positions(length);
  for (INDEX i = 0; i < length; ++i) positions[i] = start + i;
  return getByIndices(positions.data(), length);
}

VectorPtr Binary16Vector::getByIndices(const INDEX* indices, INDEX count) const {
  auto* out = new Binary16Vector(getType(), count, count);
  VectorPtr result(out);
  Unit null;
  nullUnit(null);
  for (INDEX i = 0; i < count; ++i) {
    INDEX k = indices[i];
    // As unsigned, a negative position becomes a huge number, so one comparison rejects both -1
    // and positions past the end.
    out->data_[i] = static_cast<unsigned>(k) < static_cast<unsigned>(size_) ? data_[k] : null;
  }
  // The constructor may have set the flag for its zeroed elements, and noteNulls returns at once
  // when it is set. Clearing it first makes the scan look at the copied values.
  out->containNull_ = false;
  out->noteNulls(0, count);
  return result;
}

ConstantPtr Binary16Vector::get(INDEX index) const {
  Unit u;
  if (index >= 0 && index < size_) u = data_[index];
  else nullUnit(u);
  if (getType() == DT_POINT || getType() == DT_COMPLEX) return new Double2(getType(), u.bytes);
  return new Int128(getType(), u.bytes);
}

// ---- nulls -------------------------------------------------------------------------------------
bool Binary16Vector::isNull(INDEX index) const { return index < 0 || index >= size_ || isNullUnit(data_[index]); }

// Rescans when the flag is raised and stores the answer, so a flag left over from nulls since
// overwritten or removed is lowered here and later calls return early.
bool Binary16Vector::hasNull() {
  if (!containNull_) return false;
  containNull_ = hasNull(0, size_);
  return containNull_;
}

bool Binary16Vector::hasNull(INDEX start, INDEX length) {
  if (!containNull_) return false;
  // The sum is formed in long long so that a large start plus a large length can't overflow before
  // it is cut to size_.
  INDEX end = static_cast<INDEX>(std::min<long long>(static_cast<long long>(std::max(start, 0)) + std::max(length, 0), size_));
  for (INDEX i = std::max(start, 0); i < end; ++i)
    if (isNullUnit(data_[i])) return true;
  return false;
}

// Raises containNull_ if the given elements include a null, and never lowers it. Call it after the
// bytes are stored, because it reads them from the buffer.
void Binary16Vector::noteNulls(INDEX start, INDEX len) {
  if (containNull_) return;
  for (INDEX i = start; i < start + len; ++i)
    if (isNullUnit(data_[i])) {
      containNull_ = true;
      return;
    }
}

bool Binary16Vector::isNull(INDEX start, int len, char* buf) const {
  if (!validRange(start, len)) return false;
  for (int i = 0; i < len; ++i) buf[i] = isNullUnit(data_[start + i]) ? 1 : 0;
  return true;
}

bool Binary16Vector::isValid(INDEX start, int len, char* buf) const {
  if (!validRange(start, len)) return false;
  for (int i = 0; i < len; ++i) buf[i] = isNullUnit(data_[start + i]) ? 0 : 1;
  return true;
}

// Unlike the range overload, this one does not refuse positions outside the vector: they are
// reported as null.
bool Binary16Vector::isNull(const INDEX* indices, int len, char* buf) const {
  for (int i = 0; i < len; ++i) buf[i] = isNull(indices[i]) ? 1 : 0;
  return true;
}

bool Binary16Vector::isValid(const INDEX* indices, int len, char* buf) const {
  for (int i = 0; i < len; ++i) buf[i] = isNull(indices[i]) ? 0 : 1;
  return true;
}

// ---- reads -------------------------------------------------------------------------------------
int128 Binary16Vector::getInt128(INDEX index) const {
  int128 v = 0;
  if (index >= 0 && index < size_) std::memcpy(&v, data_[index].bytes, 16);
  return v;
}

// The pointer leads into the buffer itself, so it holds until an append, reserve or resize
// replaces the buffer. A position outside gives sixteen zero bytes, not the pattern of nullUnit.
const unsigned char* Binary16Vector::getBinary(INDEX index) const {
  static const unsigned char zeros[16] = {};
  return index >= 0 && index < size_ ? data_[index].bytes : zeros;
}

bool Binary16Vector::getBinary(INDEX start, int len, int unitLength, unsigned char* buf) const {
  if (unitLength != 16 || !validRange(start, len)) return false;
  if (len > 0) std::memcpy(buf, data_ + start, sizeof(Unit) * len);
  return true;
}

bool Binary16Vector::getBinary(const INDEX* indices, int len, int unitLength, unsigned char* buf) const {
  if (unitLength != 16) return false;
  Unit null;
  nullUnit(null);
  for (int i = 0; i < len; ++i) {
    INDEX k = indices[i];
    std::memcpy(buf + 16 * i, static_cast<unsigned>(k) < static_cast<unsigned>(size_) ? data_[k].bytes : null.bytes, 16);
  }
  return true;
}

// Returns the stored bytes directly and leaves `buf` untouched, so callers must use the returned
// pointer.
const unsigned char* Binary16Vector::getBinaryConst(INDEX start, int len, int unitLength, unsigned char* buf) const {
  if (unitLength != 16) throw RuntimeException("A " + getDataTypeName(getType()) + " vector is read in units of 16 bytes.");
  if (!validRange(start, len)) throw RuntimeException("getBinaryConst: the range is out of the vector.");
  return data_[start].bytes;
}

bool Binary16Vector::getString(INDEX start, int len, std::string* buf) const {
  if (!validRange(start, len)) return false;
  for (int i = 0; i < len; ++i) buf[i] = getString(start + i);
  return true;
}

bool Binary16Vector::getString(const INDEX* indices, int len, std::string* buf) const {
  for (int i = 0; i < len; ++i) buf[i] = getString(indices[i]);
  return true;
}

// ---- writes ------------------------------------------------------------------------------------
bool Binary16Vector::unitOf(const Constant& value, Unit& out) const {
  if (value.getType() == DT_VOID) {
    nullUnit(out);
    return true;
  }
  if (value.getCategory() == LITERAL) {
    if (value.isNull()) {
      nullUnit(out);
      return true;
    }
    return parseBinary16(getType(), value.getString(), out.bytes);
  }
  if (value.getType() != getType()) return false;
  std::memcpy(out.bytes, value.getBinary(), 16);
  return true;
}

// A scalar is repeated `len` times and `start` is ignored. A vector of the same type is copied in
// bulk; strings, DT_ANY and DT_VOID go element by element. On false, `out` may be partly written,
// so callers pass a scratch buffer and not data_.
bool Binary16Vector::unitsOf(const Constant& value, INDEX start, INDEX len, Unit* out) const {
  if (value.isScalar()) {
    Unit u;
    if (!unitOf(value, u)) return false;
    std::fill(out, out + len, u);
    return true;
  }
  if (value.getType() == getType()) return len == 0 || value.getBinary(start, len, 16, out->bytes);  // no out for none
  if (value.getCategory() != LITERAL && value.getType() != DT_ANY && value.getType() != DT_VOID) return false;
  for (INDEX i = 0; i < len; ++i)
    if (!unitOf(*value.get(start + i), out[i])) return false;
  return true;
}

bool Binary16Vector::setBinary(INDEX index, int unitLength, const unsigned char* val) {
  if (unitLength != 16 || index < 0 || index >= size_) return false;
  std::memcpy(data_[index].bytes, val, 16);
  noteNulls(index, 1);
  return true;
}

bool Binary16Vector::setBinary(INDEX start, int len, int unitLength, const unsigned char* buf) {
  if (unitLength != 16 || !validRange(start, len)) return false;
  if (len > 0) std::memcpy(data_ + start, buf, sizeof(Unit) * len);
  noteNulls(start, len);
  return true;
}

void Binary16Vector::setString(INDEX index, const std::string& val) {
  if (index < 0 || index >= size_) throw RuntimeException("Index " + std::to_string(index) + " is out of range.");
  // Text that can't be parsed stores a null here, whereas appendString refuses its whole batch for
  // one such text.
  if (!parseBinary16(getType(), val, data_[index].bytes)) nullUnit(data_[index]);
  noteNulls(index, 1);
}

void Binary16Vector::setNull(INDEX index) {
  if (index < 0 || index >= size_) throw RuntimeException("Index " + std::to_string(index) + " is out of range.");
  nullUnit(data_[index]);
  containNull_ = true;
}

bool Binary16Vector::setNull(INDEX start, int len) {
  if (!validRange(start, len)) return false;
  Unit null;
  nullUnit(null);
  std::fill(data_ + start, data_ + start + len, null);
  if (len > 0) containNull_ = true;
  return true;
}

bool Binary16Vector::set(INDEX index, const ConstantPtr& value) {
  if (index < 0 || index >= size_ || !value->isScalar()) return false;
  if (!unitOf(*value, data_[index])) return false;
  noteNulls(index, 1);
  return true;
}

bool Binary16Vector::set(const ConstantPtr& index, const ConstantPtr& value) {
  if (index->isScalar()) return set(index->getIndex(), value);
  std::vector<INDEX> positions;
  if (!vector_storage::readPositions(*index, size_, positions)) return false;
  INDEX n = static_cast<INDEX>(positions.size());
  if (!value->isScalar() && value->size() != n) return false;
  // The units are gathered before any is stored, so a failed conversion changes nothing and
  // `value` may be this very vector.
  std::vector<Unit> units(n);
  if (!unitsOf(*value, 0, n, units.data())) return false;
  // Writes go in the order of the positions, so the last one wins for a repeated position:
  // positions [1, 3, 1] with values a, b, c leave c in element 1.
  for (INDEX i = 0; i < n; ++i) data_[positions[i]] = units[i];
  noteNulls(0, size_);
  return true;
}

void Binary16Vector::fillIfNull(const ConstantPtr& value) {
  Unit u;
  if (!value->isScalar() || !unitOf(*value, u)) throw RuntimeException("The fill value's type doesn't match the vector's type.");
  for (INDEX i = 0; i < size_; ++i)
    if (isNullUnit(data_[i])) data_[i] = u;
  // After a real fill value no null is left, so the flag becomes exactly false. Filling with a
  // null changes nothing, and the old flag stays.
  containNull_ = isNullUnit(u) && containNull_;
}

// ---- appends and edits --------------------------------------------------------------------------
void Binary16Vector::grow(INDEX minCapacity) {
  if (minCapacity > capacity_) {
    INDEX newCapacity = vector_storage::grownCapacity(capacity_, minCapacity);
    // Appends and resizes write every element they add: the new room is not zeroed.
    data_ = vector_storage::grownUninitialised(data_, size_, newCapacity);
    capacity_ = newCapacity;
  }
  vector_storage::writesComing(data_, static_cast<size_t>(size_) * sizeof(Unit),
                               static_cast<size_t>(minCapacity) * sizeof(Unit), static_cast<size_t>(capacity_) * sizeof(Unit));
}

bool Binary16Vector::append(const ConstantPtr& value, INDEX start, INDEX length) {
  if (length < 0) return false;
  // Subtracting from the size avoids overflow in start + length. With 5 values and length 3 the
  // last start allowed is 2; a length above 5 makes the bound negative and refuses any start.
  if (!value->isScalar() && (start < 0 || start > value->size() - length)) return false;
  // Converting before grow means a refused value leaves the vector as it was, and a vector
  // appended to itself is read before its buffer can be replaced.
  std::vector<Unit> units(length);
  if (!unitsOf(*value, start, length, units.data())) return false;
  grow(static_cast<INDEX>(vector_storage::checkedSize(size_, length)));
  std::copy(units.begin(), units.end(), data_ + size_);
  size_ += length;
  noteNulls(size_ - length, length);
  return true;
}

bool Binary16Vector::appendRepeat(const ConstantPtr& value, INDEX count) {
  return value->isScalar() && append(value, 0, count);
}

// `buf` is read after grow, which may replace the buffer, so it must not point into this vector's
// own elements.
bool Binary16Vector::appendBinary(const unsigned char* buf, int len, int unitLength) {
  if (unitLength != 16 || len < 0) return false;
  grow(static_cast<INDEX>(vector_storage::checkedSize(size_, len)));
  if (len > 0) std::memcpy(data_ + size_, buf, sizeof(Unit) * len);
  size_ += len;
  noteNulls(size_ - len, len);
  return true;
}

bool Binary16Vector::appendString(const std::string* buf, int len) {
  if (len < 0) return false;
  // Parsing into scratch units first makes the append whole: one bad text and nothing is added.
  // For an empty batch a null pointer is passed, which appendBinary does not read because its
  // length is 0.
  std::vector<Unit> units(len);
  for (int i = 0; i < len; ++i)
    if (!parseBinary16(getType(), buf[i], units[i].bytes)) return false;
  return appendBinary(units.empty() ? nullptr : units[0].bytes, len, 16);
}

// Drops elements from the end by lowering size_. The buffer keeps its room and containNull_ may
// stay true with no null left, which hasNull() sorts out.
bool Binary16Vector::remove(INDEX count) {
  if (count < 0 || count > size_) return false;
  size_ -= count;
  return true;
}

bool Binary16Vector::removeRanges(const ElementRange* ranges, size_t count) {
  if (keeper_) return false;  // borrowed storage never changes
  size_ = vector_storage::removeRanges(data_, size_, ranges, count);
  return true;
}

void Binary16Vector::clear() {
  size_ = 0;
  containNull_ = false;
}

// Allocates exactly the capacity asked for, while grow takes its new capacity from grownCapacity.
// A smaller request does nothing, so the buffer never shrinks here.
void Binary16Vector::reserve(INDEX capacity) {
  if (capacity > capacity_) {
    data_ = vector_storage::reallocate(data_, size_, capacity);
    capacity_ = capacity;
  }
}

bool Binary16Vector::resize(INDEX newSize) {
  if (newSize < 0) return false;
  if (newSize > size_) {
    grow(newSize);
    Unit null;
    nullUnit(null);
    // The room from grow is not initialised, so the added elements must be made null before size_
    // takes them in.
    std::fill(data_ + size_, data_ + newSize, null);
    containNull_ = true;
  }
  size_ = newSize;
  return true;
}

// An empty or negative length returns before any check. For a scalar `valueOffset` has no effect.
// The values are converted into scratch first, so a throw leaves the range unchanged, and a vector
// can be filled from an overlapping part of itself.
void Binary16Vector::fill(INDEX start, INDEX length, const ConstantPtr& value, INDEX valueOffset) {
  if (length <= 0) return;
  if (!validRange(start, length)) throw RuntimeException("The range to fill is out of the vector.");
  if (!value->isScalar() && (valueOffset < 0 || valueOffset > value->size() - length))
    throw RuntimeException("The fill values are shorter than the range to fill.");
  std::vector<Unit> units(length);
  if (!unitsOf(*value, valueOffset, length, units.data()))
    throw RuntimeException("Can't fill a " + getDataTypeName(getType()) + " vector with " +
                           getDataTypeName(value->getType()) + " values.");
  std::copy(units.begin(), units.end(), data_ + start);
  noteNulls(start, length);
}

void Binary16Vector::reverse(INDEX start, INDEX length) {
  if (!validRange(start, length)) throw RuntimeException("The range to reverse is out of the vector.");
  std::reverse(data_ + start, data_ + start + length);
}

// A null target finds the first null element, as compareUnits treats nulls as equal. A target that
// can't be converted to this type gives -1, the same answer as not found.
INDEX Binary16Vector::find(const ConstantPtr& target) const {
  Unit u;
  if (!target->isScalar() || !unitOf(*target, u)) return -1;
  for (INDEX i = 0; i < size_; ++i)
    if (compareUnits(data_[i], u) == 0) return i;
  return -1;
}

// Nulls belong at the front in ascending order and, since the sign is flipped, at the back in
// descending order. With `strict`, equal neighbours fail, two nulls included. Vectors of zero or
// one element are sorted.
bool Binary16Vector::isSorted(bool asc, bool strict) const {
  for (INDEX i = 1; i < size_; ++i) {
    int c = compareUnits(data_[i - 1], data_[i]);
    if (!asc) c = -c;
    if (c > 0 || (strict && c == 0)) return false;
  }
  return true;
}

}  // namespace vlm
