/*
 * Keeps a vector's elements contiguously in one storage type and converts at the edges. Typed
 * reads pass through readOut and typed writes through writeIn, decimal ones through readDecimalOut
 * and writeDecimalIn, and values given as objects are checked by accepts and then fetched by
 * readFrom. Appends first make room with grow, then write past the end, and move size_ last. The
 * methods share containNull_: false is read as "no null here" and saves scans, while true only
 * means that a null may be present. A vector with a keeper_ borrows its storage from another one
 * and does not release it.
 */
#include "engine/values/fixed_vector.h"

#include <atomic>

#include "engine/parallel/parallel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "engine/types/duration_storage.h"
#include "engine/types/text_format.h"
#include "engine/values/decimal_math.h"
#include "engine/values/literal_text.h"
#include "engine/values/scalar.h"
#include "engine/values/scalar_factory.h"
#include "engine/values/sub_vector.h"
#include "engine/values/vector_storage.h"

namespace vlm {

namespace fixed_vector_detail {

// TEMPORAL is not in the list, which is why accepts() refuses temporal values for a numeric
// vector.
inline bool isNumericCategory(int category) {
  return category == LOGICAL || category == INTEGRAL || category == FLOATING || category == DENARY;
}

// Orders nulls before all values and equal to each other: null against 5 gives -1, null against
// null gives 0. Because isNullValue also catches NaN, the last line compares ordered operands
// only.
template <class T>
inline int compareStored(T a, T b) {
  bool na = isNullValue(a), nb = isNullValue(b);
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Two NaNs differ under ==, so floating elements are tested for null first and any two nulls
// match. For the other storage types the null is a single value and == is enough.
template <class T>
inline bool sameStored(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    if (isNullValue(a) || isNullValue(b)) return isNullValue(a) && isNullValue(b);
  }
  return a == b;
}

// The width of the storage picks the formatter. The empty string exists so that the template
// compiles for storage types that hold no decimals.
template <class T>
inline std::string decimalText(T v, int scale) {
  if constexpr (std::is_same_v<T, int>) return text::formatDecimal32(v, scale);
  else if constexpr (std::is_same_v<T, long long>) return text::formatDecimal64(v, scale);
  else if constexpr (std::is_same_v<T, int128>) return text::formatDecimal128(v, scale);
  else return std::string();
}

// Elements of a DURATION vector from `src`: durations packed for storage, a VOID as
// nulls, the stored values of another DURATION vector as they are.
inline bool readDurations(const Constant& src, INDEX start, int len, long long* dst) {
  if (src.getType() == DT_VOID) {
    std::fill(dst, dst + len, duration_storage::kNull);
    return true;
  }
  if (src.getType() != DT_DURATION) return false;
  if (!src.isScalar()) return src.getLong(start, len, dst);
  // A scalar duration is packed once from its unit and count and repeated `len` times; `start`
  // plays no part. An object that reports the type but is not a Duration is refused.
  const auto* d = dynamic_cast<const Duration*>(&src);
  if (!d) return false;
  std::fill(dst, dst + len, duration_storage::pack(d->getUnit(), d->getCount()));
  return true;
}

}  // namespace fixed_vector_detail

// ---- construction ---------------------------------------------------------------------------
template <class T>
FixedVector<T>::FixedVector(int type, INDEX size, INDEX capacity, int scale)
    : Vector(DF_VECTOR, type), scale_(scale), decimal_(isDecimalType(type)) {
  if (size < 0 || capacity < 0) throw RuntimeException("The size and capacity of a vector can't be negative.");
  if (decimal_) decimal::checkScale(type, scale);
  // The size wins over a smaller capacity: size 10 with capacity 4 gives room for 10.
  capacity_ = std::max(size, capacity);
  // Zero or one element lives in inline_, inside the object, so that one-element vectors cost no
  // allocation.
  if (capacity_ <= 1) {
    data_ = &inline_;
  } else if (capacity_ == size) {
    // All the room is covered by the size here, so all of it must read as zero.
    data_ = vector_storage::allocateZeroed<T>(capacity_);
  } else {
    // Only the elements are zeroed: the room past them is written before the size covers
    // it, as the room a growth makes (appends write what they add, a resize fills its room
    // with nulls, rows written in place are written before they are taken).
    data_ = vector_storage::allocateUninitialised<T>(capacity_);
    if (size > 0) std::memset(static_cast<void*>(data_), 0, static_cast<size_t>(size) * sizeof(T));
  }
  // Even an empty vector has its inline cell. With a capacity of 1, the first append of one
  // element finds enough room and allocates nothing.
  if (capacity_ == 0) capacity_ = 1;
  size_ = size;
}

// Takes over `data`, which the destructor later hands to memory_budget::release, so it must come
// from a matching allocation. `containNull` is taken as given, without a scan: passing false for
// elements that hold a null would make hasNull() answer false.
template <class T>
FixedVector<T>::FixedVector(int type, T* data, INDEX size, INDEX capacity, int scale, bool containNull)
    : Vector(DF_VECTOR, type),
      data_(data),
      size_(size),
      capacity_(std::max(size, capacity)),
      scale_(scale),
      decimal_(isDecimalType(type)),
      containNull_(containNull) {
  // A throw here means that the destructor does not run, so the storage still belongs to the
  // caller, as filledLater's catch block expects.
  if (decimal_) decimal::checkScale(type, scale);
}

namespace fixed_vector_detail {

// A vector of `size` elements whose storage the caller writes in full before anyone
// reads it (copies, gathers): the storage is not zeroed first.
template <class T>
FixedVector<T>* filledLater(int type, INDEX size, int scale) {
  // The result starts with containNull_ false, whatever the caller writes into it. A caller that
  // may copy nulls has to set the flag or call noteNulls afterwards.
  if (size < 0) throw RuntimeException("The size and capacity of a vector can't be negative.");
  T* data = vector_storage::allocateUninitialised<T>(size);
  try {
    return new FixedVector<T>(type, data, size, size, scale, false);
  } catch (...) {
    // The constructor failed before any object owned the block, so it is given back here.
    memory_budget::release(data);
    throw;
  }
}

}  // namespace fixed_vector_detail

// Borrows the owner's storage for its first `rows` elements without copying; `keeper` is held so
// that the storage outlives this object. The flag is copied from the owner, so it may be true
// although the nulls lie past the prefix.
template <class T>
FixedVector<T>::FixedVector(const FixedVector& owner, INDEX rows, ObjectPtr<Object> keeper)
    : Vector(DF_VECTOR, owner.getType()),
      data_(owner.data_),
      size_(rows),
      capacity_(rows),
      scale_(owner.scale_),
      decimal_(owner.decimal_),
      containNull_(owner.containNull_),
      keeper_(std::move(keeper)) {}

template <class T>
FixedVector<T>::~FixedVector() {
  // Two kinds of storage are not this object's to release: elements borrowed from another vector,
  // and the inline cell, which is part of the object itself.
  if (!keeper_ && !storedInline()) memory_budget::release(data_);
}

template <class T>
VectorPtr FixedVector<T>::frozenPrefix(INDEX rows, const ObjectPtr<Object>& keeper) const {
  // Only a plain vector that owns its storage can be lent out. Matrices, vectors that already
  // borrow, and row counts outside 0 to size_ get an empty pointer, not an exception.
  if (getForm() != DF_VECTOR || keeper_ || rows < 0 || rows > size_) return VectorPtr();
  // The window is a SubVector, which refuses every change, over a vector that borrows
  // the storage and that nothing else can reach.
  VectorPtr borrowed = new FixedVector<T>(*this, rows, keeper);
  return SubVector::frozen(borrowed, 0, rows);
}

// ---- identity -----------------------------------------------------------------------------------
template <class T>
ConstantPtr FixedVector<T>::getValue() const {
  // The copy is made exactly size_ long, so spare capacity is not carried over. Its flag can be
  // copied instead of scanned for, because the elements are the same bytes.
  auto* copy = fixed_vector_detail::filledLater<T>(getType(), size_, scale_);
  if (size_ > 0) std::memcpy(copy->data_, data_, sizeof(T) * size_);
  copy->containNull_ = containNull_;
  copyShapeTo(copy);
  return copy;
}

template <class T>
ConstantPtr FixedVector<T>::getInstance() const {
  // Same type, size, scale and shape, but the elements are zeros: neither this vector's values nor
  // nulls.
  auto* copy = new FixedVector<T>(getType(), size_, size_, scale_);
  copyShapeTo(copy);
  return copy;
}

// Counts the room and not just the elements in use: an INT vector of 3 elements with capacity 100
// adds 400 bytes to the object's own size.
template <class T>
long long FixedVector<T>::getAllocatedMemory() const {
  if (keeper_) return static_cast<long long>(sizeof(*this));  // the owner counts the storage
  return static_cast<long long>(sizeof(*this)) + static_cast<long long>(capacity_) * sizeof(T);
}

// Each element is mixed into the running hash, so the order matters. Values that equal() treats as
// the same must give the same bits here, which is the reason for the special cases below; a change
// to sameStored needs a matching change in this loop.
template <class T>
uint64_t FixedVector<T>::hash() const {
  uint64_t h = mixHash(static_cast<uint64_t>(getType()) ^ (static_cast<uint64_t>(size_) << 8));
  for (INDEX i = 0; i < size_; ++i) {
    T v = data_[i];
    uint64_t bits = 0;
    // One fixed pattern for all nulls, since a NaN and the floating sentinel compare as equal.
    if (isNullValue(v)) {
      bits = 0x9e3779b97f4a7c15ULL;
    } else if constexpr (std::is_floating_point_v<T>) {
      // 0.0 and -0.0 are equal but differ in their sign bit, so both are hashed as 0.0.
      double d = v == 0 ? 0.0 : static_cast<double>(v);
      std::memcpy(&bits, &d, sizeof(bits));
    } else if constexpr (std::is_same_v<T, int128>) {
      // The two halves are folded together so that the high 64 bits count as well.
      bits = static_cast<uint64_t>(static_cast<uint128>(v)) ^ static_cast<uint64_t>(static_cast<uint128>(v) >> 64);
    } else {
      bits = static_cast<uint64_t>(static_cast<long long>(v));
    }
    h = mixHash(h ^ bits);
  }
  return h;
}

// Stricter than comparing values: class, form, type, size, scale and column count must agree
// before any element is looked at. Raw 10 at scale 1 and raw 100 at scale 2 both mean 1, yet their
// vectors are not equal.
template <class T>
bool FixedVector<T>::equal(const ConstantPtr& other) const {
  if (other.get() == this) return true;
  auto* o = dynamic_cast<const FixedVector<T>*>(other.get());
  if (!o || o->getForm() != getForm() || o->getType() != getType() || o->size_ != size_ ||
      o->getScale() != getScale() || o->columns() != columns())
    return false;
  for (INDEX i = 0; i < size_; ++i)
    if (!fixed_vector_detail::sameStored(data_[i], o->data_[i])) return false;
  return true;
}

// An index outside the vector counts as null, and null sorts before any value. Otherwise the
// comparison is made in the narrowest domain that suits both sides: packed durations, then
// decimals, then doubles, then 64-bit integers.
template <class T>
int FixedVector<T>::compare(INDEX index, const ConstantPtr& target) const {
  bool thisNull = index < 0 || index >= size_ || isNullValue(data_[index]);
  if (thisNull) return target->isNull() ? 0 : -1;
  if (target->isNull()) return 1;
  T v = data_[index];
  if constexpr (std::is_same_v<T, long long>) {
    if (getType() == DT_DURATION) {
      long long t = 0;
      // A target that can't be read as a duration sorts before this element.
      if (!fixed_vector_detail::readDurations(*target, 0, 1, &t)) return 1;
      return v < t ? -1 : (v > t ? 1 : 0);
    }
  }
  DATA_CATEGORY c = target->getCategory();
  if (decimal_ && c == DENARY) {
    // The target is read at its own scale and both scales are passed on, so neither side is
    // rounded to the other's scale first.
    int s = target->getScale();
    return decimal::compare(v, scale_, target->getDecimal128(s), s);
  }
  // One floating or decimal side is enough to compare as doubles: an INT 3 against 3.5 compares
  // 3.0 with 3.5 and gives -1, so the fraction is not lost.
  if (decimal_ || std::is_floating_point_v<T> || c == FLOATING || c == DENARY) {
    double a = getDouble(index), b = target->getDouble();
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  if constexpr (!std::is_same_v<T, int128>) {
    long long a = static_cast<long long>(v), b = target->getLong();
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  return 0;
}

// A null becomes empty text. Decimals must be handled before the choice by storage type, because a
// decimal kept in an int would otherwise be printed as its raw integer, 1234 instead of 12.34 at
// scale 2.
template <class T>
std::string FixedVector<T>::elementText(T v) const {
  if (isNullValue(v)) return "";
  if (decimal_) return fixed_vector_detail::decimalText(v, scale_);
  if constexpr (std::is_floating_point_v<T>) return floatingText(getType(), v);
  else if constexpr (std::is_same_v<T, int128>) return text::int128ToString(v);
  else return integralText(getType(), v);
}

template <class T>
std::string FixedVector<T>::getString(INDEX index) const {
  if (index < 0 || index >= size_) return "";
  return elementText(data_[index]);
}

template <class T>
std::string FixedVector<T>::getElementScript(INDEX index) const {
  // A decimal null can be a bare NULL because getScript() puts the type's name around the whole
  // list; other types carry their type in the null literal itself. Positions outside the vector
  // are written as nulls too.
  if (index < 0 || index >= size_ || isNullValue(data_[index])) return decimal_ ? "NULL" : typedNullScript(getType());
  std::string text = elementText(data_[index]);
  if (decimal_) return quoteScriptString(text);
  return text + literalSuffix(getType(), text);
}

template <class T>
std::string FixedVector<T>::getScript() const {
  // Only plain decimal vectors get the wrapping call with the scale as its last argument. Other
  // forms, such as a matrix, and other types use the base class's text.
  if (!decimal_ || getForm() != DF_VECTOR) return Vector::getScript();
  // Decimal elements are written as text so that no digit is lost.
  return lowerCaseTypeName(getType()) + "(" + Vector::getScript() + ", " + std::to_string(scale_) + ")";
}

template <class T>
int FixedVector<T>::serialize(char* buf, int bufSize, INDEX indexStart, int offset, int& numElement,
                              int& partial) const {
  // A start equal to size_ is valid and leaves zero elements to write; one past that returns -1.
  if (indexStart < 0 || indexStart > size_) return -1;
  return vector_storage::serializeElements(data_ + indexStart, size_ - indexStart, buf, bufSize, offset, numElement,
                                           partial);
}

// ---- shape ------------------------------------------------------------------------------------------
template <class T>
VectorPtr FixedVector<T>::getSubVector(INDEX start, INDEX length) const {
  if (length < 0) throw RuntimeException("The length of a sub vector can't be negative.");
  auto* sub = fixed_vector_detail::filledLater<T>(getType(), length, scale_);
  // The smart pointer takes hold of the new vector before any further work, so an exception below
  // still frees it.
  VectorPtr result(sub);
  // Positions inside this vector are copied at once, the others are nulls.
  long long first = std::max<long long>(start, 0);
  // The sum is made in 64 bits, because start + length can exceed the range of INDEX.
  long long last = std::min<long long>(static_cast<long long>(start) + length, size_);
  // With 5 elements, start -2 and length 4: first is 0 and last is 2, so 2 nulls are followed by
  // elements 0 and 1. With start 7 and length 3 nothing overlaps (7 is not below 5), so `before`
  // is 3 and the whole result is null.
  INDEX before = first < last ? static_cast<INDEX>(first - start) : length;
  INDEX inside = first < last ? static_cast<INDEX>(last - first) : 0;
  T* out = sub->data_;
  std::fill(out, out + before, nullValueOf<T>());
  if (inside > 0) std::memcpy(out + before, data_ + first, sizeof(T) * inside);
  std::fill(out + before + inside, out + length, nullValueOf<T>());
  // Elements of a vector without nulls, all inside it, hold no null either.
  if (containNull_ || inside < length) sub->noteNulls(0, length);
  return result;
}

// Gathers elements by position, in the given order and with repeats kept; a position outside the
// vector gives a null. Each block of the parallel loop writes its own part of `out`, so the only
// thing the blocks share is the `outside` flag.
template <class T>
VectorPtr FixedVector<T>::getByIndices(const INDEX* indices, INDEX count) const {
  auto* sub = fixed_vector_detail::filledLater<T>(getType(), count, scale_);
  VectorPtr result(sub);
  T* out = sub->data_;
  std::atomic<bool> outside{false};
  parallel::forRange(count, [&](INDEX begin, INDEX end) {
    bool missed = false;
    for (INDEX i = begin; i < end; ++i) {
      INDEX k = indices[i];
      // One unsigned comparison covers both ends: -1 turns into 4294967295, which is above any
      // size.
      bool inside = static_cast<unsigned>(k) < static_cast<unsigned>(size_);
      missed |= !inside;
      out[i] = inside ? data_[k] : nullValueOf<T>();
    }
    // Misses are collected in a local first, so a block touches the shared flag at most once.
    if (missed) outside.store(true, std::memory_order_relaxed);
  });
  // Elements of a vector without nulls, all inside it, hold no null either.
  if (containNull_ || outside.load()) sub->noteNulls(0, count);
  return result;
}

template <class T>
ConstantPtr FixedVector<T>::get(INDEX index) const {
  // An index outside the vector yields a null scalar of the vector's type instead of an error.
  T v = index >= 0 && index < size_ ? data_[index] : nullValueOf<T>();
  return createScalarFromStorage<T>(getType(), scale_, v);
}

// ---- nulls --------------------------------------------------------------------------------------------
template <class T>
bool FixedVector<T>::isNull(INDEX index) const {
  // Agrees with get() and the typed reads, which also treat a position outside the vector as null.
  return index < 0 || index >= size_ || isNullValue(data_[index]);
}

// Overwriting or removing nulls leaves the flag true, so a true flag is checked by a scan. The
// answer is stored: once the nulls are gone, the next call returns without scanning.
template <class T>
bool FixedVector<T>::hasNull() {
  if (!containNull_) return false;
  containNull_ = anyNull(data_, size_);
  return containNull_;
}

template <class T>
bool FixedVector<T>::hasNull(INDEX start, INDEX length) {
  // Unlike hasNull() without arguments, this one can't lower the flag after its scan, since a null
  // may lie outside the range.
  if (!containNull_) return false;
  start = std::max(start, 0);
  INDEX end = static_cast<INDEX>(std::min<long long>(static_cast<long long>(start) + std::max(length, 0), size_));
  return start < end && anyNull(data_ + start, end - start);
}

// Raises the flag if the range holds a null, and leaves it alone otherwise. The elements must
// already be written. Nothing is scanned once the flag is true, as a scan could not change it.
template <class T>
void FixedVector<T>::noteNulls(INDEX start, INDEX len) {
  if (containNull_ || len <= 0) return;
  // One element (a row appended at a time) needs no scan loop.
  if (len == 1 ? nullBit(data_[start]) != 0 : anyNull(data_ + start, len)) containNull_ = true;
}

// Used by setters that return nothing and so can't report a bad index in any way but an exception.
template <class T>
void FixedVector<T>::checkIndex(INDEX index) const {
  if (index < 0 || index >= size_)
    throw RuntimeException("Index " + std::to_string(index) + " is out of range; the vector has " +
                           std::to_string(size_) + " elements.");
}

// ---- conversions --------------------------------------------------------------------------------------
template <class T>
template <class D>
void FixedVector<T>::readOut(const T* src, int len, D* dst, bool asBool) const {
  // For plain elements the shared conversion does all the work. 128-bit storage is kept out at
  // compile time, and decimals at run time, because both need the scale.
  if constexpr (!std::is_same_v<T, int128>) {
    if (!decimal_) {
      convertElements(src, len, dst, asBool);
      return;
    }
  }
  for (int i = 0; i < len; ++i) {
    T v = src[i];
    // The raw decimal is tested without applying the scale, since scaling doesn't change whether
    // it is zero: raw 25 at scale 2 is 0.25 and reads as 1.
    if (asBool) dst[i] = static_cast<D>(v == nullValueOf<T>() ? CHAR_NULL : (v != 0));
    else if constexpr (std::is_floating_point_v<D>) dst[i] = convertElement<D>(decimal::toDouble(v, scale_));
    else dst[i] = decimal::toInteger<D>(v, scale_);
  }
}

// Converts `len` source values to storage and returns whether a null was written, so that
// writeRange and appendValues can set containNull_ without a second pass. It does not touch the
// flag itself: `dst` may lie past the current end.
template <class T>
template <class S>
bool FixedVector<T>::writeIn(const S* src, int len, T* dst) const {
  if (decimal_) {
    bool found = false;
    for (int i = 0; i < len; ++i) {
      // FLOAT_NULL widened to double is not DOUBLE_NULL, so a float null (or a NaN) is replaced by
      // the double's null before the conversion.
      if constexpr (std::is_floating_point_v<S>) dst[i] = decimal::fromDouble<T>(isNullValue(src[i]) ? DOUBLE_NULL : src[i], scale_);
      else dst[i] = decimal::fromInteger<T>(src[i], scale_);
      // Tests the result and not the source, so a value that turns into null on the way is noticed
      // as well.
      found |= dst[i] == nullValueOf<T>();
    }
    return found;
  }
  if constexpr (std::is_same_v<T, int128>) {
    return false;  // DECIMAL128 is the only 128-bit storage
  } else {
    // A BOOL vector keeps 0, 1 or null only: writing 7 stores 1.
    return convertElementsNotingNulls(src, len, dst, getType() == DT_BOOL);
  }
}

template <class T>
template <class D>
bool FixedVector<T>::readRange(INDEX start, int len, D* dst, bool asBool) const {
  // A bad range fails as a whole and leaves `dst` untouched, whereas readScattered gives a null
  // for each bad position and succeeds.
  if (!validRange(start, len)) return false;
  readOut(data_ + start, len, dst, asBool);
  return true;
}

template <class T>
template <class D>
bool FixedVector<T>::readScattered(const INDEX* indices, int len, D* dst, bool asBool) const {
  for (int i = 0; i < len; ++i) {
    INDEX k = indices[i];
    // The position is checked and replaced by a null before the conversion, so the caller receives
    // the null of D and not that of T.
    T v = static_cast<unsigned>(k) < static_cast<unsigned>(size_) ? data_[k] : nullValueOf<T>();
    readOut(&v, 1, dst + i, asBool);
  }
  return true;
}

// Returns a pointer to the values, which may be this vector's own storage; `buf` is then left
// unwritten. Callers must therefore read through the returned pointer, and only until the vector
// is changed or its storage moves.
template <class T>
template <class D>
const D* FixedVector<T>::readConst(INDEX start, int len, D* buf, bool asBool) const {
  if (!validRange(start, len))
    throw RuntimeException("Range [" + std::to_string(start) + ", " + std::to_string(start + static_cast<long long>(len)) +
                           ") is out of the vector of " + std::to_string(size_) + " elements.");
  if constexpr (std::is_same_v<D, T>) {
    // The stored elements can be lent only if they already are what was asked for. Raw decimals
    // lack their scale, and a CHAR vector read as booleans must go through the buffer: a stored 5
    // has to come out as 1.
    if (!decimal_ && (!asBool || getType() == DT_BOOL)) return data_ + start;
  }
  readOut(data_ + start, len, buf, asBool);
  return buf;
}

// Reads a single element as a range of one, so it follows the same conversion rules as the bulk
// reads. The null put in for a bad index is converted along with it.
template <class T>
template <class D>
D FixedVector<T>::readOne(INDEX index, bool asBool) const {
  T v = index >= 0 && index < size_ ? data_[index] : nullValueOf<T>();
  D out;
  readOut(&v, 1, &out, asBool);
  return out;
}

template <class T>
template <class S>
bool FixedVector<T>::writeRange(INDEX start, int len, const S* buf) {
  if (!validRange(start, len)) return false;
  // The flag is only ever raised here. Overwriting the last null leaves it true until hasNull()
  // scans again.
  if (writeIn(buf, len, data_ + start)) containNull_ = true;
  return true;
}

template <class T>
template <class S>
void FixedVector<T>::writeOne(INDEX index, S val) {
  checkIndex(index);
  writeIn(&val, 1, data_ + index);
  if (isNullValue(data_[index])) containNull_ = true;
}

// Shared by the typed appends. size_ moves last, so if making room or converting throws, the
// vector still has its old length and elements.
template <class T>
template <class S>
bool FixedVector<T>::appendValues(const S* buf, int len) {
  if (len < 0) return false;
  // checkedSize works out the new length before anything is written, and grow must come before
  // data_ is used, as it may move the storage.
  grow(static_cast<INDEX>(vector_storage::checkedSize(size_, len)));
  if (writeIn(buf, len, data_ + size_)) containNull_ = true;
  size_ += len;
  return true;
}

// Reads elements as decimals of the requested scale, along one of three routes. A decimal source
// is moved from its own scale to the new one, so raw 1234 at scale 2 becomes 123400 at scale 4;
// floating and integer sources are scaled up from plain values.
template <class T>
template <class D>
void FixedVector<T>::readDecimalOut(const T* src, int len, int scale, D* dst) const {
  for (int i = 0; i < len; ++i) {
    if (decimal_) dst[i] = decimal::rescale<D>(src[i], scale_, scale);
    else if constexpr (std::is_floating_point_v<T>) dst[i] = decimal::fromDouble<D>(isNullValue(src[i]) ? DOUBLE_NULL : src[i], scale);
    else dst[i] = decimal::fromInteger<D>(src[i], scale);
  }
}

// The reverse of readDecimalOut: takes raw decimals of `scale` into this vector's storage. It does
// not say whether it wrote nulls, so its callers run noteNulls over the range afterwards.
template <class T>
template <class S>
void FixedVector<T>::writeDecimalIn(const S* src, int len, int scale, T* dst) const {
  bool asBool = getType() == DT_BOOL;
  for (int i = 0; i < len; ++i) {
    if (decimal_) {
      dst[i] = decimal::rescale<T>(src[i], scale, scale_);
    } else if constexpr (std::is_floating_point_v<T>) {
      dst[i] = convertElement<T>(decimal::toDouble(src[i], scale));
    } else {
      T v = decimal::toInteger<T>(src[i], scale);
      // Raw 700 at scale 2 is 7, which a BOOL vector must store as 1.
      dst[i] = asBool ? static_cast<T>(boolElement(v)) : v;
    }
  }
}

template <class T>
template <class D>
bool FixedVector<T>::readDecimalRange(INDEX start, int len, int scale, D* dst) const {
  if (!validRange(start, len)) return false;
  readDecimalOut(data_ + start, len, scale, dst);
  return true;
}

// Also serves the single-element decimal setters, as a range of one.
template <class T>
template <class S>
bool FixedVector<T>::writeDecimalRange(INDEX start, int len, int scale, const S* buf) {
  if (!validRange(start, len)) return false;
  writeDecimalIn(buf, len, scale, data_ + start);
  noteNulls(start, len);
  return true;
}

template <class T>
template <class S>
bool FixedVector<T>::appendDecimalValues(const S* buf, int len, int scale) {
  // Decimals are not a source for dates and times, so a temporal vector refuses them before any
  // room is made.
  if (len < 0 || getCategory() == TEMPORAL) return false;
  grow(static_cast<INDEX>(vector_storage::checkedSize(size_, len)));
  writeDecimalIn(buf, len, scale, data_ + size_);
  // The old end is remembered because noteNulls needs the start of the new elements after size_
  // has moved.
  INDEX start = size_;
  size_ += len;
  noteNulls(start, len);
  return true;
}

// ---- element reads --------------------------------------------------------------------------------------
template <class T>
char FixedVector<T>::getBool(INDEX index) const {
  // The flag makes the result 0, 1 or null; getChar reads the same storage type without it and
  // returns the stored number.
  return readOne<char>(index, true);
}
template <class T>
char FixedVector<T>::getChar(INDEX index) const {
  return readOne<char>(index, false);
}
template <class T>
short FixedVector<T>::getShort(INDEX index) const {
  return readOne<short>(index, false);
}
template <class T>
int FixedVector<T>::getInt(INDEX index) const {
  return readOne<int>(index, false);
}
template <class T>
long long FixedVector<T>::getLong(INDEX index) const {
  return readOne<long long>(index, false);
}
template <class T>
float FixedVector<T>::getFloat(INDEX index) const {
  return readOne<float>(index, false);
}
template <class T>
double FixedVector<T>::getDouble(INDEX index) const {
  return readOne<double>(index, false);
}

// The element, or a null for a bad index, goes through the bulk conversion as a range of one, so
// single and bulk decimal reads agree.
template <class T>
int FixedVector<T>::getDecimal32(INDEX index, int scale) const {
  T v = index >= 0 && index < size_ ? data_[index] : nullValueOf<T>();
  int out;
  readDecimalOut(&v, 1, scale, &out);
  return out;
}
template <class T>
long long FixedVector<T>::getDecimal64(INDEX index, int scale) const {
  T v = index >= 0 && index < size_ ? data_[index] : nullValueOf<T>();
  long long out;
  readDecimalOut(&v, 1, scale, &out);
  return out;
}
template <class T>
int128 FixedVector<T>::getDecimal128(INDEX index, int scale) const {
  T v = index >= 0 && index < size_ ? data_[index] : nullValueOf<T>();
  int128 out;
  readDecimalOut(&v, 1, scale, &out);
  return out;
}

// ---- bulk reads ----------------------------------------------------------------------------------------
template <class T>
bool FixedVector<T>::isNull(INDEX start, int len, char* buf) const {
  // A range that doesn't fit is an error here, while the version taking positions reports each bad
  // position as null and returns true.
  if (!validRange(start, len)) return false;
  for (int i = 0; i < len; ++i) buf[i] = isNullValue(data_[start + i]) ? 1 : 0;
  return true;
}
template <class T>
bool FixedVector<T>::isValid(INDEX start, int len, char* buf) const {
  if (!validRange(start, len)) return false;
  for (int i = 0; i < len; ++i) buf[i] = isNullValue(data_[start + i]) ? 0 : 1;
  return true;
}
template <class T>
bool FixedVector<T>::getBool(INDEX start, int len, char* buf) const {
  return readRange(start, len, buf, true);
}
template <class T>
bool FixedVector<T>::getChar(INDEX start, int len, char* buf) const {
  return readRange(start, len, buf, false);
}
template <class T>
bool FixedVector<T>::getShort(INDEX start, int len, short* buf) const {
  return readRange(start, len, buf, false);
}
template <class T>
bool FixedVector<T>::getInt(INDEX start, int len, int* buf) const {
  return readRange(start, len, buf, false);
}
template <class T>
bool FixedVector<T>::getLong(INDEX start, int len, long long* buf) const {
  return readRange(start, len, buf, false);
}
template <class T>
bool FixedVector<T>::getFloat(INDEX start, int len, float* buf) const {
  return readRange(start, len, buf, false);
}
template <class T>
bool FixedVector<T>::getDouble(INDEX start, int len, double* buf) const {
  return readRange(start, len, buf, false);
}
template <class T>
bool FixedVector<T>::getString(INDEX start, int len, std::string* buf) const {
  if (!validRange(start, len)) return false;
  for (int i = 0; i < len; ++i) buf[i] = elementText(data_[start + i]);
  return true;
}
// Copies the stored bytes as they are: decimals without their scale applied, nulls as their
// sentinel. The unit length must match the storage width, for example 8 for a LONG vector, or
// nothing is copied.
template <class T>
bool FixedVector<T>::getBinary(INDEX start, int len, int unitLength, unsigned char* buf) const {
  if (unitLength != static_cast<int>(sizeof(T)) || !validRange(start, len)) return false;
  if (len > 0) std::memcpy(buf, data_ + start, sizeof(T) * len);
  return true;
}
template <class T>
bool FixedVector<T>::getDecimal32(INDEX start, int len, int scale, int* buf) const {
  return readDecimalRange(start, len, scale, buf);
}
template <class T>
bool FixedVector<T>::getDecimal64(INDEX start, int len, int scale, long long* buf) const {
  return readDecimalRange(start, len, scale, buf);
}
template <class T>
bool FixedVector<T>::getDecimal128(INDEX start, int len, int scale, int128* buf) const {
  return readDecimalRange(start, len, scale, buf);
}

template <class T>
bool FixedVector<T>::isNull(const INDEX* indices, int len, char* buf) const {
  for (int i = 0; i < len; ++i) buf[i] = isNull(indices[i]) ? 1 : 0;
  return true;
}
template <class T>
bool FixedVector<T>::isValid(const INDEX* indices, int len, char* buf) const {
  for (int i = 0; i < len; ++i) buf[i] = isNull(indices[i]) ? 0 : 1;
  return true;
}
template <class T>
bool FixedVector<T>::getBool(const INDEX* indices, int len, char* buf) const {
  return readScattered(indices, len, buf, true);
}
template <class T>
bool FixedVector<T>::getChar(const INDEX* indices, int len, char* buf) const {
  return readScattered(indices, len, buf, false);
}
template <class T>
bool FixedVector<T>::getShort(const INDEX* indices, int len, short* buf) const {
  return readScattered(indices, len, buf, false);
}
template <class T>
bool FixedVector<T>::getInt(const INDEX* indices, int len, int* buf) const {
  return readScattered(indices, len, buf, false);
}
template <class T>
bool FixedVector<T>::getLong(const INDEX* indices, int len, long long* buf) const {
  return readScattered(indices, len, buf, false);
}
template <class T>
bool FixedVector<T>::getFloat(const INDEX* indices, int len, float* buf) const {
  return readScattered(indices, len, buf, false);
}
template <class T>
bool FixedVector<T>::getDouble(const INDEX* indices, int len, double* buf) const {
  return readScattered(indices, len, buf, false);
}
template <class T>
bool FixedVector<T>::getString(const INDEX* indices, int len, std::string* buf) const {
  for (int i = 0; i < len; ++i) buf[i] = getString(indices[i]);
  return true;
}
template <class T>
bool FixedVector<T>::getBinary(const INDEX* indices, int len, int unitLength, unsigned char* buf) const {
  if (unitLength != static_cast<int>(sizeof(T))) return false;
  T* out = reinterpret_cast<T*>(buf);
  for (int i = 0; i < len; ++i) {
    INDEX k = indices[i];
    // A position outside the vector contributes the bytes of the null sentinel, so `buf` is filled
    // for all `len` units.
    T v = static_cast<unsigned>(k) < static_cast<unsigned>(size_) ? data_[k] : nullValueOf<T>();
    std::memcpy(out + i, &v, sizeof(T));
  }
  return true;
}

// This and the getters below return through readConst, which throws on a bad range, as a pointer
// result leaves no room for a false.
template <class T>
const char* FixedVector<T>::getBoolConst(INDEX start, int len, char* buf) const {
  return readConst(start, len, buf, true);
}
template <class T>
const char* FixedVector<T>::getCharConst(INDEX start, int len, char* buf) const {
  return readConst(start, len, buf, false);
}
template <class T>
const short* FixedVector<T>::getShortConst(INDEX start, int len, short* buf) const {
  return readConst(start, len, buf, false);
}
template <class T>
const int* FixedVector<T>::getIntConst(INDEX start, int len, int* buf) const {
  return readConst(start, len, buf, false);
}
template <class T>
const long long* FixedVector<T>::getLongConst(INDEX start, int len, long long* buf) const {
  return readConst(start, len, buf, false);
}
template <class T>
const float* FixedVector<T>::getFloatConst(INDEX start, int len, float* buf) const {
  return readConst(start, len, buf, false);
}
template <class T>
const double* FixedVector<T>::getDoubleConst(INDEX start, int len, double* buf) const {
  return readConst(start, len, buf, false);
}
// Hands out the storage itself, so `buf` is not used. A wrong unit length throws, because bytes of
// another width would be misread by the caller.
template <class T>
const unsigned char* FixedVector<T>::getBinaryConst(INDEX start, int len, int unitLength, unsigned char* buf) const {
  if (unitLength != static_cast<int>(sizeof(T)))
    throw RuntimeException("getBinaryConst of a " + getDataTypeName(getType()) + " vector needs units of " +
                           std::to_string(sizeof(T)) + " bytes, not " + std::to_string(unitLength) + ".");
  if (!validRange(start, len)) throw RuntimeException("getBinaryConst: the range is out of the vector.");
  return reinterpret_cast<const unsigned char*>(data_ + start);
}
// Lends the storage only if both width and scale match; otherwise `buf` is filled with converted
// values. With raw 1234 at scale 2, a request for scale 2 gets the pointer and one for scale 3
// gets 12340 in `buf`.
template <class T>
const int* FixedVector<T>::getDecimal32Const(INDEX start, int len, int scale, int* buf) const {
  if constexpr (std::is_same_v<T, int>) {
    if (decimal_ && scale == scale_ && validRange(start, len)) return data_ + start;
  }
  if (!getDecimal32(start, len, scale, buf)) throw RuntimeException("getDecimal32Const: the range is out of the vector.");
  return buf;
}
template <class T>
const long long* FixedVector<T>::getDecimal64Const(INDEX start, int len, int scale, long long* buf) const {
  if constexpr (std::is_same_v<T, long long>) {
    if (decimal_ && scale == scale_ && validRange(start, len)) return data_ + start;
  }
  if (!getDecimal64(start, len, scale, buf)) throw RuntimeException("getDecimal64Const: the range is out of the vector.");
  return buf;
}
template <class T>
const int128* FixedVector<T>::getDecimal128Const(INDEX start, int len, int scale, int128* buf) const {
  if constexpr (std::is_same_v<T, int128>) {
    // No test of decimal_ is needed, since 128-bit storage is used for decimals alone.
    if (scale == scale_ && validRange(start, len)) return data_ + start;
  }
  if (!getDecimal128(start, len, scale, buf)) throw RuntimeException("getDecimal128Const: the range is out of the vector.");
  return buf;
}

// ---- writable buffers ------------------------------------------------------------------------------------
template <class T>
unsigned char* FixedVector<T>::getBinaryBuffer(INDEX start, int len, int unitLength, unsigned char* buf) const {
  // Offers the vector's own storage to write into, or the caller's `buf` if the width or range
  // doesn't fit. Writes through this pointer bypass containNull_; setBinary or noteNulls over the
  // range brings the flag up to date.
  if (unitLength == static_cast<int>(sizeof(T)) && validRange(start, len)) return reinterpret_cast<unsigned char*>(data_ + start);
  return buf;
}
template <class T>
int* FixedVector<T>::getDecimal32Buffer(INDEX start, int len, int scale, int* buf) const {
  return writableDecimal(start, len, scale, buf);
}
template <class T>
long long* FixedVector<T>::getDecimal64Buffer(INDEX start, int len, int scale, long long* buf) const {
  return writableDecimal(start, len, scale, buf);
}
template <class T>
int128* FixedVector<T>::getDecimal128Buffer(INDEX start, int len, int scale, int128* buf) const {
  return writableDecimal(start, len, scale, buf);
}

// ---- element writes ----------------------------------------------------------------------------------------
template <class T>
void FixedVector<T>::setBool(INDEX index, char val) {
  // The conversion to 0, 1 or null depends on the vector's type, not on which setter is called:
  // setBool on a CHAR vector stores the number as given.
  writeOne(index, val);
}
template <class T>
void FixedVector<T>::setChar(INDEX index, char val) {
  writeOne(index, val);
}
template <class T>
void FixedVector<T>::setShort(INDEX index, short val) {
  writeOne(index, val);
}
template <class T>
void FixedVector<T>::setInt(INDEX index, int val) {
  writeOne(index, val);
}
template <class T>
void FixedVector<T>::setLong(INDEX index, long long val) {
  writeOne(index, val);
}
template <class T>
void FixedVector<T>::setFloat(INDEX index, float val) {
  writeOne(index, val);
}
template <class T>
void FixedVector<T>::setDouble(INDEX index, double val) {
  writeOne(index, val);
}
template <class T>
void FixedVector<T>::setNull(INDEX index) {
  checkIndex(index);
  data_[index] = nullValueOf<T>();
  // Without this, hasNull() would return false without looking at the element.
  containNull_ = true;
}
// Stores raw bytes without conversion, so the value must already be in storage form. A bad index
// or width returns false, where the typed setters throw.
template <class T>
bool FixedVector<T>::setBinary(INDEX index, int unitLength, const unsigned char* val) {
  if (unitLength != static_cast<int>(sizeof(T)) || index < 0 || index >= size_) return false;
  std::memcpy(data_ + index, val, sizeof(T));
  if (isNullValue(data_[index])) containNull_ = true;
  return true;
}
template <class T>
void FixedVector<T>::setDecimal32(INDEX index, int scale, int val) {
  // writeDecimalRange would merely return false on a bad index, and that result is dropped here,
  // so the check has to throw first.
  checkIndex(index);
  writeDecimalRange(index, 1, scale, &val);
}
template <class T>
void FixedVector<T>::setDecimal64(INDEX index, int scale, long long val) {
  checkIndex(index);
  writeDecimalRange(index, 1, scale, &val);
}
template <class T>
void FixedVector<T>::setDecimal128(INDEX index, int scale, int128 val) {
  checkIndex(index);
  writeDecimalRange(index, 1, scale, &val);
}

// Decides by type alone which values may be stored; whether they can really be read is left to
// readFrom. Callers need both steps.
template <class T>
bool FixedVector<T>::accepts(int type) const {
  // Durations are stored packed with their unit, so a plain integer would be misread as a packed
  // value. That is why the general rules below, which let ANY values through, are not reached.
  if (getType() == DT_DURATION) return type == DT_DURATION || type == DT_VOID;
  if (type == getType() || type == DT_VOID || type == DT_ANY) return true;
  int category = getCategoryOf(type);
  // Integers are taken as the stored number of a date or time. Another temporal type is refused,
  // since its numbers count something else.
  if (getCategory() == TEMPORAL) return category == INTEGRAL;
  // Numeric types mix freely, so an INT vector takes DOUBLE and DECIMAL values and relies on the
  // source's conversion.
  return fixed_vector_detail::isNumericCategory(getCategory()) && fixed_vector_detail::isNumericCategory(category);
}

// Asks the source for its values in this vector's storage type, so the source does the converting.
// A false result means that they could not be read, and `dst` may then hold anything. An empty
// request succeeds without calling the source.
template <class T>
bool FixedVector<T>::readFrom(const Constant& src, INDEX srcStart, int len, T* dst) const {
  if (len <= 0) return true;
  if constexpr (std::is_same_v<T, int>) {
    // A decimal in an int must be fetched as a decimal at this vector's scale: at scale 2, 12.34
    // has to arrive as 1234, which getInt would not give.
    if (decimal_) return src.getDecimal32(srcStart, len, scale_, dst);
    return src.getInt(srcStart, len, dst);
  } else if constexpr (std::is_same_v<T, long long>) {
    if (decimal_) return src.getDecimal64(srcStart, len, scale_, dst);
    if (getType() == DT_DURATION) return fixed_vector_detail::readDurations(src, srcStart, len, dst);
    return src.getLong(srcStart, len, dst);
  } else if constexpr (std::is_same_v<T, int128>) {
    return src.getDecimal128(srcStart, len, scale_, dst);
  } else if constexpr (std::is_same_v<T, char>) {
    // BOOL and CHAR share char storage; only getBool keeps a BOOL vector to 0, 1 and null.
    return getType() == DT_BOOL ? src.getBool(srcStart, len, dst) : src.getChar(srcStart, len, dst);
  } else if constexpr (std::is_same_v<T, short>) {
    return src.getShort(srcStart, len, dst);
  } else if constexpr (std::is_same_v<T, float>) {
    return src.getFloat(srcStart, len, dst);
  } else {
    return src.getDouble(srcStart, len, dst);
  }
}

// Checks the type and then reads one value. `out` is meaningful only if the result is true.
template <class T>
bool FixedVector<T>::scalarValue(const Constant& value, T& out) const {
  if (!accepts(value.getType())) return false;
  return readFrom(value, 0, 1, &out);
}

template <class T>
bool FixedVector<T>::set(INDEX index, const ConstantPtr& value) {
  if (index < 0 || index >= size_) return false;
  if (!value->isScalar()) {
    // An array of one element counts as that element; longer or empty ones are refused.
    if (!value->isArray() || value->size() != 1) return false;
    return set(index, value->get(0));
  }
  T v;
  // The value is read into a local first, so a refused one leaves the element as it was.
  if (!scalarValue(*value, v)) return false;
  data_[index] = v;
  if (isNullValue(v)) containNull_ = true;
  return true;
}

// Sets several positions at once, from one scalar or from as many values as there are positions.
// All checks and reads come before the first write, so a false result leaves the vector unchanged.
template <class T>
bool FixedVector<T>::set(const ConstantPtr& index, const ConstantPtr& value) {
  if (index->isScalar()) return set(index->getInt(), value);
  if (!index->isArray()) return false;
  std::vector<INDEX> positions;
  if (!vector_storage::readPositions(*index, size_, positions)) return false;
  INDEX n = static_cast<INDEX>(positions.size());
  if (!accepts(value->getType())) return false;
  if (value->isScalar()) {
    T v;
    if (!readFrom(*value, 0, 1, &v)) return false;
    for (INDEX p : positions) data_[p] = v;
    // With no positions nothing was written, so a null value must not raise the flag.
    if (n > 0 && isNullValue(v)) containNull_ = true;
    return true;
  }
  if (value->size() != n) return false;
  // Reading into a separate buffer also makes it possible for `value` to be this very vector. If a
  // position occurs twice, the later value stays: positions {2, 2} with values {5, 9} leave 9.
  std::vector<T> values(n);
  if (!readFrom(*value, 0, n, values.data())) return false;
  for (INDEX i = 0; i < n; ++i) {
    data_[positions[i]] = values[i];
    if (isNullValue(values[i])) containNull_ = true;
  }
  return true;
}

// ---- bulk writes -------------------------------------------------------------------------------------------
template <class T>
bool FixedVector<T>::setBool(INDEX start, int len, const char* buf) {
  return writeRange(start, len, buf);
}
template <class T>
bool FixedVector<T>::setChar(INDEX start, int len, const char* buf) {
  return writeRange(start, len, buf);
}
template <class T>
bool FixedVector<T>::setShort(INDEX start, int len, const short* buf) {
  return writeRange(start, len, buf);
}
template <class T>
bool FixedVector<T>::setInt(INDEX start, int len, const int* buf) {
  return writeRange(start, len, buf);
}
template <class T>
bool FixedVector<T>::setLong(INDEX start, int len, const long long* buf) {
  return writeRange(start, len, buf);
}
template <class T>
bool FixedVector<T>::setFloat(INDEX start, int len, const float* buf) {
  return writeRange(start, len, buf);
}
template <class T>
bool FixedVector<T>::setDouble(INDEX start, int len, const double* buf) {
  return writeRange(start, len, buf);
}
template <class T>
bool FixedVector<T>::setBinary(INDEX start, int len, int unitLength, const unsigned char* buf) {
  if (unitLength != static_cast<int>(sizeof(T)) || !validRange(start, len)) return false;
  if (len > 0) std::memcpy(data_ + start, buf, sizeof(T) * len);
  // The bytes arrive without any conversion that could have reported nulls, so the range is
  // scanned.
  noteNulls(start, len);
  return true;
}
template <class T>
bool FixedVector<T>::setNull(INDEX start, int len) {
  if (!validRange(start, len)) return false;
  std::fill(data_ + start, data_ + start + len, nullValueOf<T>());
  // An empty range is valid but writes nothing, so the flag keeps its state.
  if (len > 0) containNull_ = true;
  return true;
}
template <class T>
bool FixedVector<T>::setDecimal32(INDEX start, int len, int scale, const int* buf) {
  return writeDecimalRange(start, len, scale, buf);
}
template <class T>
bool FixedVector<T>::setDecimal64(INDEX start, int len, int scale, const long long* buf) {
  return writeDecimalRange(start, len, scale, buf);
}
template <class T>
bool FixedVector<T>::setDecimal128(INDEX start, int len, int scale, const int128* buf) {
  return writeDecimalRange(start, len, scale, buf);
}

template <class T>
void FixedVector<T>::fillIfNull(const ConstantPtr& value) {
  // Returns before looking at `value`, so a fill value of the wrong type raises no error on a
  // vector whose flag says it has no nulls.
  if (!containNull_) return;
  if (value->isScalar()) {
    T v;
    if (!scalarValue(*value, v)) throw RuntimeException("The fill value's type doesn't match the vector's type.");
    for (INDEX i = 0; i < size_; ++i)
      if (isNullValue(data_[i])) data_[i] = v;
  } else {
    if (value->size() != size_ || !accepts(value->getType()))
      throw RuntimeException("The fill values must be a scalar or a vector of the same length and a compatible type.");
    // All fill values are read in one call, and then only those at null positions are used: {1,
    // null, 3} filled from {7, 8, 9} becomes {1, 8, 3}.
    std::vector<T> values(size_);
    if (!readFrom(*value, 0, size_, values.data())) throw RuntimeException("The fill values can't be read.");
    for (INDEX i = 0; i < size_; ++i)
      if (isNullValue(data_[i])) data_[i] = values[i];
  }
  // The fill values may be null themselves, so the flag comes from a fresh scan and is not simply
  // cleared.
  containNull_ = anyNull(data_, size_);
}

template <class T>
bool FixedVector<T>::add(INDEX start, INDEX len, long long inc) {
  if (!validRange(start, len)) return false;
  T* p = data_ + start;
  if (decimal_) {
    // The increment is brought to the vector's scale once: adding 3 at scale 2 adds raw 300.
    T delta = decimal::fromInteger<T>(inc, scale_);
    // The sum is formed in 128 bits and then narrowed to the storage width, so a 32- or 64-bit
    // decimal can't overflow before narrow sees it. Nulls are skipped and stay null.
    for (INDEX i = 0; i < len; ++i)
      if (!isNullValue(p[i])) p[i] = decimal::narrow<T>(static_cast<int128>(p[i]) + delta);
    return true;
  }
  if constexpr (std::is_floating_point_v<T>) {
    for (INDEX i = 0; i < len; ++i)
      if (!isNullValue(p[i])) p[i] = static_cast<T>(p[i] + inc);
  } else if constexpr (!std::is_same_v<T, int128>) {
    using U = std::make_unsigned_t<T>;
    // Signed overflow is undefined in C++, so the sum is made on unsigned values and wraps: 32767
    // + 2 in a short gives -32767.
    for (INDEX i = 0; i < len; ++i)
      if (!isNullValue(p[i])) p[i] = static_cast<T>(static_cast<U>(static_cast<U>(p[i]) + static_cast<U>(inc)));
  }
  return true;
}

template <class T>
bool FixedVector<T>::add(INDEX start, INDEX len, double inc) {
  if (!validRange(start, len)) return false;
  T* p = data_ + start;
  for (INDEX i = 0; i < len; ++i) {
    if (isNullValue(p[i])) continue;
    if (decimal_) {
      // Decimals take the way through double and back, so the result is only as exact as a double.
      p[i] = decimal::fromDouble<T>(decimal::toDouble(p[i], scale_) + inc, scale_);
    } else if constexpr (std::is_floating_point_v<T>) {
      p[i] = static_cast<T>(p[i] + inc);
    } else if constexpr (!std::is_same_v<T, int128>) {
      // The sum is truncated toward zero: 5 + 1.7 gives 6.7 and stores 6. A sum outside T's range
      // becomes null, which is why the flag is checked next.
      p[i] = convertElement<T>(static_cast<double>(p[i]) + inc);
      if (isNullValue(p[i])) containNull_ = true;
    }
  }
  return true;
}

// ---- appends -----------------------------------------------------------------------------------------------
template <class T>
void FixedVector<T>::grow(INDEX minCapacity) {
  // Called with the size the vector is about to have. grownCapacity picks the actual room, and
  // size_ is left for the caller to move once the new elements are written. data_ may change, so
  // pointers into the old storage must not be kept across this call.
  if (minCapacity > capacity_) {
    INDEX newCapacity = vector_storage::grownCapacity(capacity_, minCapacity);
    // Every element up to the size is written before the size covers it (appends write
    // what they add, a resize fills its room with nulls): the new room is not zeroed.
    if (storedInline()) moveStorage(newCapacity, false);
    else data_ = vector_storage::grownUninitialised(data_, size_, newCapacity);
    capacity_ = newCapacity;
  }
  // Announced on each call, grown or not, in bytes: going from 3 to 5 INT elements in a room of 8
  // passes 12, 20 and 32.
  vector_storage::writesComing(data_, static_cast<size_t>(size_) * sizeof(T), static_cast<size_t>(minCapacity) * sizeof(T),
                               static_cast<size_t>(capacity_) * sizeof(T));
}

template <class T>
bool FixedVector<T>::append(const ConstantPtr& value, INDEX start, INDEX length) {
  // Another vector of this class, type and scale (what a writer of rows through buffers of
  // the column's own type sends, often a row at a time): its elements are copied as they
  // are, the same values the conversions below would give, without their calls.
  // (Told apart by the address of the type information: comparing type_info objects may
  // compare their names, and a miss only costs the general path.)
  if (&typeid(*value) == &typeid(FixedVector<T>) && value.get() != this) {
    // The bound is tested by subtraction, because start + length could overflow. A mismatch in
    // type, scale or range falls through to the general path, which does the refusing.
    const auto& same = static_cast<const FixedVector<T>&>(*value);
    if (same.getType() == getType() && same.getScale() == getScale() && length >= 0 && start >= 0 &&
        start <= same.size_ - length) {
      appendSameFrom(same, start, length);
      return true;
    }
  }
  if (length < 0 || !accepts(value->getType())) return false;
  // For a scalar `start` has no meaning: its one value is repeated `length` times.
  if (!value->isScalar() && (start < 0 || start > value->size() - length)) return false;
  if (value.get() == this) {
    // Appending a part of itself: the source range is read before the storage moves.
    std::vector<T> copy(data_ + start, data_ + start + length);
    grow(static_cast<INDEX>(vector_storage::checkedSize(size_, length)));
    std::copy(copy.begin(), copy.end(), data_ + size_);
  } else {
    grow(static_cast<INDEX>(vector_storage::checkedSize(size_, length)));
    if (value->isScalar()) {
      T v;
      // Returning after grow is harmless to the contents: the room may be larger, but size_ hasn't
      // moved, so the half-written elements are not part of the vector.
      if (!readFrom(*value, 0, 1, &v)) return false;
      std::fill(data_ + size_, data_ + size_ + length, v);
    } else if (!readFrom(*value, start, length, data_ + size_)) {
      return false;
    }
  }
  INDEX first = size_;
  size_ += length;
  // Elements copied unchanged from a vector of this type that holds no null (its flag
  // answers hasNull), or from a window onto one, need no scan.
  // Exact type checks (no class derives from either): cheaper than a cast on every
  // append, and a miss only costs the scan.
  const Constant* source = value->isScalar() ? nullptr : value.get();
  // A window has no flag of its own to consult here, so the vector under it is asked.
  if (source && &typeid(*source) == &typeid(SubVector))
    source = static_cast<const SubVector*>(source)->getSource().get();
  auto* same =
      source && &typeid(*source) == &typeid(FixedVector<T>) ? static_cast<const FixedVector<T>*>(source) : nullptr;
  // Type and scale must match too, since a conversion can turn a value into a null even if the
  // source holds none.
  if (!(same && !same->containNull_ && same->getType() == getType() && same->getScale() == getScale()))
    noteNulls(first, length);
  return true;
}

// Copies without checking: the caller guarantees equal type and scale and a range inside `same`.
// The source's flag stands in for a scan, and the new elements are scanned only if it is true.
template <class T>
void FixedVector<T>::appendSameFrom(const FixedVector& same, INDEX start, INDEX length) {
  grow(static_cast<INDEX>(vector_storage::checkedSize(size_, length)));
  // Row-at-a-time appends end up here, and a plain assignment spares them a call to the copy
  // routine.
  if (length == 1)
    data_[size_] = same.data_[start];
  else
    std::copy_n(same.data_ + start, length, data_ + size_);
  INDEX first = size_;
  size_ += length;
  if (same.containNull_) noteNulls(first, length);
}

// Gives out room past the end for a caller that writes rows in place. size_ does not move, so the
// rows don't count until the caller takes them in, for instance with growUnwritten. The pointer
// holds until the storage next moves. Borrowed storage gets a null pointer, as it must not be
// written.
template <class T>
T* FixedVector<T>::roomFor(INDEX length) {
  if (keeper_ || length < 0) return nullptr;
  grow(static_cast<INDEX>(vector_storage::checkedSize(size_, length)));
  return data_ + size_;
}

// Skips the checks of append(), so `other` must have this vector's type and scale and at least
// `length` elements.
template <class T>
void FixedVector<T>::appendSame(const FixedVector& other, INDEX length) {
  appendSameFrom(other, 0, length);
}

template <class T>
bool FixedVector<T>::appendRepeat(const ConstantPtr& value, INDEX count) {
  // An array would be appended as a slice and not repeated, so only scalars go on to append().
  if (!value->isScalar()) return false;
  return append(value, 0, count);
}

template <class T>
bool FixedVector<T>::appendBool(const char* buf, int len) {
  return appendValues(buf, len);
}
template <class T>
bool FixedVector<T>::appendChar(const char* buf, int len) {
  return appendValues(buf, len);
}
template <class T>
bool FixedVector<T>::appendShort(const short* buf, int len) {
  return appendValues(buf, len);
}
template <class T>
bool FixedVector<T>::appendInt(const int* buf, int len) {
  return appendValues(buf, len);
}
template <class T>
bool FixedVector<T>::appendLong(const long long* buf, int len) {
  return appendValues(buf, len);
}
template <class T>
bool FixedVector<T>::appendFloat(const float* buf, int len) {
  // A temporal vector takes integers but no fractions, the same rule accepts() applies to objects.
  if (getCategory() == TEMPORAL) return false;
  return appendValues(buf, len);
}
template <class T>
bool FixedVector<T>::appendDouble(const double* buf, int len) {
  if (getCategory() == TEMPORAL) return false;
  return appendValues(buf, len);
}
template <class T>
bool FixedVector<T>::appendBinary(const unsigned char* buf, int len, int unitLength) {
  if (unitLength != static_cast<int>(sizeof(T)) || len < 0) return false;
  grow(static_cast<INDEX>(vector_storage::checkedSize(size_, len)));
  if (len > 0) std::memcpy(data_ + size_, buf, sizeof(T) * len);
  INDEX first = size_;
  size_ += len;
  // Runs after size_ has moved, over just the new elements.
  noteNulls(first, len);
  return true;
}
template <class T>
bool FixedVector<T>::appendDecimal32(const int* buf, int len, int scale) {
  return appendDecimalValues(buf, len, scale);
}
template <class T>
bool FixedVector<T>::appendDecimal64(const long long* buf, int len, int scale) {
  return appendDecimalValues(buf, len, scale);
}
template <class T>
bool FixedVector<T>::appendDecimal128(const int128* buf, int len, int scale) {
  return appendDecimalValues(buf, len, scale);
}

// ---- edits ----------------------------------------------------------------------------------------------------
template <class T>
bool FixedVector<T>::remove(INDEX count) {
  // Drops elements from the end and keeps the room for later appends. containNull_ may stay true
  // although the nulls are gone; hasNull() finds out.
  if (count < 0 || count > size_) return false;
  size_ -= count;
  return true;
}

template <class T>
bool FixedVector<T>::removeRanges(const ElementRange* ranges, size_t count) {
  if (keeper_) return false;  // borrowed storage never changes
  size_ = vector_storage::removeRanges(data_, size_, ranges, count);
  return true;
}

// The storage is kept for reuse. With no elements left the flag can be lowered without a scan.
template <class T>
void FixedVector<T>::clear() {
  size_ = 0;
  containNull_ = false;
}

// Takes the capacity as asked, without the extra room grow() may add, and never shrinks. Elements
// and size stay as they are.
template <class T>
void FixedVector<T>::reserve(INDEX capacity) {
  if (capacity > capacity_) {
    if (storedInline()) moveStorage(capacity, true);
    else data_ = vector_storage::reallocate(data_, size_, capacity);
    capacity_ = capacity;
  }
}

// Moves the inline element to allocated storage. The old place is not released because it is part
// of the object, so this may only be called while the vector is stored inline; both callers check
// that and set capacity_ themselves.
template <class T>
void FixedVector<T>::moveStorage(INDEX capacity, bool zeroRoom) {
  T* moved = zeroRoom ? vector_storage::allocateZeroed<T>(capacity) : vector_storage::allocateUninitialised<T>(capacity);
  if (size_ > 0) std::memcpy(static_cast<void*>(moved), data_, sizeof(T) * static_cast<size_t>(size_));
  data_ = moved;
}

template <class T>
bool FixedVector<T>::resize(INDEX newSize) {
  if (newSize < 0) return false;
  if (newSize > size_) {
    grow(newSize);
    // Added elements are nulls, not zeros, so growing always raises the flag. Shrinking just
    // lowers the size and keeps the room.
    std::fill(data_ + size_, data_ + newSize, nullValueOf<T>());
    containNull_ = true;
  }
  size_ = newSize;
  return true;
}

// Like a growing resize(), but the new elements are left with whatever the room holds. The caller
// has to write them before they are read, and to report nulls among them with noteNulls, as the
// flag isn't touched here.
template <class T>
bool FixedVector<T>::growUnwritten(INDEX newSize) {
  if (newSize < size_) return false;
  grow(newSize);
  size_ = newSize;
  return true;
}

template <class T>
void FixedVector<T>::fill(INDEX start, INDEX length, const ConstantPtr& value, INDEX valueOffset) {
  // An empty range returns before any check, so neither the start nor the value's type can cause
  // an error.
  if (length <= 0) return;
  if (!validRange(start, length))
    throw RuntimeException("Can't fill [" + std::to_string(start) + ", " + std::to_string(start + static_cast<long long>(length)) +
                           ") of a vector of " + std::to_string(size_) + " elements.");
  if (!accepts(value->getType()))
    throw RuntimeException("Can't fill a " + getDataTypeName(getType()) + " vector with " +
                           getDataTypeName(value->getType()) + " values.");
  bool ok;
  if (value->isScalar()) {
    T v;
    ok = readFrom(*value, 0, 1, &v);
    if (ok) std::fill(data_ + start, data_ + start + length, v);
  } else {
    // Written as a subtraction so that a large offset plus length can't overflow.
    if (valueOffset < 0 || valueOffset > value->size() - length)
      throw RuntimeException("The fill values are shorter than the range to fill.");
    // Source and target may overlap within one vector, which memmove handles. Filling 3 elements
    // at 1 from offset 0 turns {1, 2, 3, 4} into {1, 1, 2, 3}.
    if (value.get() == this) {
      std::memmove(data_ + start, data_ + valueOffset, sizeof(T) * length);
      ok = true;
    } else {
      ok = readFrom(*value, valueOffset, length, data_ + start);
    }
  }
  if (!ok) throw RuntimeException("The fill value can't be read as " + getDataTypeName(getType()) + ".");
  noteNulls(start, length);
}

template <class T>
void FixedVector<T>::reverse(INDEX start, INDEX length) {
  if (!validRange(start, length)) throw RuntimeException("The range to reverse is out of the vector.");
  std::reverse(data_ + start, data_ + start + length);
}

// Converts the target to the storage type once and compares stored values, so a null target finds
// the first null. Returns the lowest matching position, or -1 if there is none or the target is no
// scalar of an accepted type.
template <class T>
INDEX FixedVector<T>::find(const ConstantPtr& target) const {
  if (!target->isScalar()) return -1;
  T v;
  if (!scalarValue(*target, v)) return -1;
  for (INDEX i = 0; i < size_; ++i)
    if (fixed_vector_detail::sameStored(data_[i], v)) return i;
  return -1;
}

// Nulls count as the smallest values: {null, 1, 2} is sorted ascending and {2, 1, null}
// descending. With `strict`, equal neighbours fail, two nulls included. Vectors of zero or one
// element are sorted.
template <class T>
bool FixedVector<T>::isSorted(bool asc, bool strict) const {
  for (INDEX i = 1; i < size_; ++i) {
    int c = fixed_vector_detail::compareStored(data_[i - 1], data_[i]);
    if (!asc) c = -c;
    if (c > 0 || (strict && c == 0)) return false;
  }
  return true;
}

// The member templates are defined in a source file, so other files can link only against the
// storage types instantiated here; a new storage type needs its own line.
template class FixedVector<char>;
template class FixedVector<short>;
template class FixedVector<int>;
template class FixedVector<long long>;
template class FixedVector<float>;
template class FixedVector<double>;
template class FixedVector<int128>;

}  // namespace vlm
