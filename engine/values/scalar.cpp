/*
 * Implements the reads, writes, comparison, hash and text of a scalar that holds one number. The
 * range reads of NumericScalar call the virtual single-value getter once and repeat its answer, so
 * a derived class supplies only the conversion of one value; the range writes likewise hand their
 * one element to the single-value setter. In AbstractScalar the typed setters convert to the
 * storage type T first and then go through store, which applies the rule for BOOL. Nulls travel as
 * reserved values of each width, so most operations test for them before doing arithmetic or
 * comparing.
 */
#include "engine/values/scalar.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/util/util.h"
#include "engine/values/code_buffer.h"
#include "engine/values/literal_text.h"
#include "engine/values/decimal_math.h"
#include "engine/values/vector.h"
#include "engine/values/vector_storage.h"

namespace vlm {

namespace scalar_detail {

// A `len` of zero or less writes nothing and still answers true.
template <class B>
inline bool fillRepeated(int len, B* buf, B value) {
  if (len > 0) std::fill(buf, buf + len, value);
  return true;
}

// The value of a double in the 64-bit range (W = 64) or the 32-bit range, truncated;
// the null of the width when it lies outside.
template <class T>
inline T truncateInRange(double v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    // The bound is 2 to the power of the width less one, a power of two and so exact as a double,
    // while the largest 64-bit integer is not; hence the test is below `upper` and not up to a
    // maximum. For int, 2147483647.5 gives 2147483647 and 2147483648.0 gives the null. NaN fails
    // the comparisons and gives the null too. The check comes before the cast because casting a
    // double outside the range of an integer type is undefined.
    constexpr double upper = static_cast<double>(static_cast<unsigned long long>(1) << (sizeof(T) * 8 - 1));
    if (v >= -upper && v < upper && v == v) return static_cast<T>(v);
    return nullValueOf<T>();
  }
}

}  // namespace scalar_detail

// Only the form and size of `index` count: its elements are not read, so positions that would lie
// outside a vector still give the value.
ConstantPtr scalarGetByIndex(const Constant& scalar, const ConstantPtr& index) {
  DATA_FORM form = index->getForm();
  if (form == DF_SCALAR) return scalar.getValue();
  if (form != DF_VECTOR && form != DF_PAIR && form != DF_MATRIX)
    throw RuntimeException("Scalar get only support index scalar and index vector yet.");
  INDEX n = index->size();
  ConstantPtr self = scalar.getValue();
  // VOID, and below it a type for which createVector gives no vector, get a repeating vector of
  // the one value in place of typed storage.
  if (scalar.getType() == DT_VOID) return Util::createRepeatingVector(self, n);
  VectorPtr result = Util::createVector(scalar.getType(), n, 0, true, scalar.getExtraParamForType());
  if (!result) return Util::createRepeatingVector(self, n);
  result->fill(0, n, self);
  return result;
}

// ---- AbstractScalar<T>: reads -------------------------------------------------------------
template <class T>
T AbstractScalar<T>::nullValueOfStorage() {
  return nullValueOf<T>();
}

template <class T>
bool AbstractScalar<T>::isNull() const {
  return isNullValue(val_);
}

template <class T>
char AbstractScalar<T>::getBool() const {
  return boolElement(val_);
}

template <class T>
char AbstractScalar<T>::getChar() const {
  return convertElement<char>(val_);
}

template <class T>
short AbstractScalar<T>::getShort() const {
  return convertElement<short>(val_);
}

template <class T>
int AbstractScalar<T>::getInt() const {
  return convertElement<int>(val_);
}

template <class T>
long long AbstractScalar<T>::getLong() const {
  return convertElement<long long>(val_);
}

template <class T>
float AbstractScalar<T>::getFloat() const {
  return convertElement<float>(val_);
}

template <class T>
double AbstractScalar<T>::getDouble() const {
  return convertElement<double>(val_);
}

namespace scalar_detail {
// A null of T is replaced by DOUBLE_NULL before scaling, so a null float or a NaN reaches
// fromDouble as the null of the width it takes and not as a number to scale. Integers go to
// fromInteger directly, without passing through a double.
template <class D, class T>
inline D decimalOf(T v, int scale) {
  if constexpr (std::is_floating_point_v<T>) return decimal::fromDouble<D>(isNullValue(v) ? DOUBLE_NULL : v, scale);
  else return decimal::fromInteger<D>(v, scale);
}
}  // namespace scalar_detail

template <class T>
int AbstractScalar<T>::getDecimal32(int scale) const {
  return scalar_detail::decimalOf<int>(val_, scale);
}

template <class T>
long long AbstractScalar<T>::getDecimal64(int scale) const {
  return scalar_detail::decimalOf<long long>(val_, scale);
}

template <class T>
int128 AbstractScalar<T>::getDecimal128(int scale) const {
  return scalar_detail::decimalOf<int128>(val_, scale);
}

// The start position is ignored here and in the range reads that follow, since each position holds
// the same value. The value is converted once, before the fill, however long the range is.
bool NumericScalar::isNull(INDEX, int len, char* buf) const {
  return scalar_detail::fillRepeated<char>(len, buf, isNull() ? 1 : 0);
}

bool NumericScalar::isValid(INDEX, int len, char* buf) const {
  return scalar_detail::fillRepeated<char>(len, buf, isNull() ? 0 : 1);
}

bool NumericScalar::getBool(INDEX, int len, char* buf) const {
  return scalar_detail::fillRepeated(len, buf, getBool());
}

bool NumericScalar::getChar(INDEX, int len, char* buf) const {
  return scalar_detail::fillRepeated(len, buf, getChar());
}

bool NumericScalar::getShort(INDEX, int len, short* buf) const {
  return scalar_detail::fillRepeated(len, buf, getShort());
}

bool NumericScalar::getInt(INDEX, int len, int* buf) const {
  return scalar_detail::fillRepeated(len, buf, getInt());
}

bool NumericScalar::getLong(INDEX, int len, long long* buf) const {
  return scalar_detail::fillRepeated(len, buf, getLong());
}

bool NumericScalar::getIndex(INDEX, int len, INDEX* buf) const {
  return scalar_detail::fillRepeated(len, buf, getIndex());
}

bool NumericScalar::getFloat(INDEX, int len, float* buf) const {
  return scalar_detail::fillRepeated(len, buf, getFloat());
}

bool NumericScalar::getDouble(INDEX, int len, double* buf) const {
  return scalar_detail::fillRepeated(len, buf, getDouble());
}

bool NumericScalar::getDecimal32(INDEX, int len, int scale, int* buf) const {
  return scalar_detail::fillRepeated(len, buf, getDecimal32(scale));
}

bool NumericScalar::getDecimal64(INDEX, int len, int scale, long long* buf) const {
  return scalar_detail::fillRepeated(len, buf, getDecimal64(scale));
}

bool NumericScalar::getDecimal128(INDEX, int len, int scale, int128* buf) const {
  return scalar_detail::fillRepeated(len, buf, getDecimal128(scale));
}

// The Const readers have no array of their own to point into, so they fill `buf` and answer it: it
// needs room for `len` elements, and the result is valid only as long as the caller's buffer is.
const char* NumericScalar::getBoolConst(INDEX start, int len, char* buf) const {
  getBool(start, len, buf);
  return buf;
}

const char* NumericScalar::getCharConst(INDEX start, int len, char* buf) const {
  getChar(start, len, buf);
  return buf;
}

const short* NumericScalar::getShortConst(INDEX start, int len, short* buf) const {
  getShort(start, len, buf);
  return buf;
}

const int* NumericScalar::getIntConst(INDEX start, int len, int* buf) const {
  getInt(start, len, buf);
  return buf;
}

const long long* NumericScalar::getLongConst(INDEX start, int len, long long* buf) const {
  getLong(start, len, buf);
  return buf;
}

const INDEX* NumericScalar::getIndexConst(INDEX start, int len, INDEX* buf) const {
  getIndex(start, len, buf);
  return buf;
}

const float* NumericScalar::getFloatConst(INDEX start, int len, float* buf) const {
  getFloat(start, len, buf);
  return buf;
}

const double* NumericScalar::getDoubleConst(INDEX start, int len, double* buf) const {
  getDouble(start, len, buf);
  return buf;
}

const int* NumericScalar::getDecimal32Const(INDEX start, int len, int scale, int* buf) const {
  getDecimal32(start, len, scale, buf);
  return buf;
}

const long long* NumericScalar::getDecimal64Const(INDEX start, int len, int scale, long long* buf) const {
  getDecimal64(start, len, scale, buf);
  return buf;
}

const int128* NumericScalar::getDecimal128Const(INDEX start, int len, int scale, int128* buf) const {
  getDecimal128(start, len, scale, buf);
  return buf;
}

// ---- AbstractScalar<T>: writes ------------------------------------------------------------
template <class T>
void AbstractScalar<T>::store(T v) {
  // BOOL and CHAR share char storage, so the type code decides at run time: 5 is kept as 1 in a
  // BOOL and as 5 in a CHAR. The null is left out of the normalising, which would turn it into 0
  // or 1.
  if constexpr (std::is_same_v<T, char>) {
    if (getType() == DT_BOOL && v != CHAR_NULL) v = v != 0;
  }
  val_ = v;
}

template <class T>
void AbstractScalar<T>::setBool(char val) {
  store(convertElement<T>(val));
}

template <class T>
void AbstractScalar<T>::setChar(char val) {
  store(convertElement<T>(val));
}

template <class T>
void AbstractScalar<T>::setShort(short val) {
  store(convertElement<T>(val));
}

template <class T>
void AbstractScalar<T>::setInt(int val) {
  store(convertElement<T>(val));
}

template <class T>
void AbstractScalar<T>::setLong(long long val) {
  store(convertElement<T>(val));
}

template <class T>
void AbstractScalar<T>::setIndex(INDEX val) {
  store(convertElement<T>(val));
}

template <class T>
void AbstractScalar<T>::setFloat(float val) {
  store(convertElement<T>(val));
}

template <class T>
void AbstractScalar<T>::setDouble(double val) {
  store(convertElement<T>(val));
}

namespace scalar_detail {
// The decimal `v` at `scale` as storage type T.
template <class T, class S>
inline T fromDecimal(S v, int scale) {
  if constexpr (std::is_floating_point_v<T>) return convertElement<T>(decimal::toDouble(v, scale));
  else return decimal::toInteger<T>(v, scale);
}
}  // namespace scalar_detail

template <class T>
void AbstractScalar<T>::setDecimal32(INDEX, int scale, int val) {
  store(scalar_detail::fromDecimal<T>(val, scale));
}

template <class T>
void AbstractScalar<T>::setDecimal64(INDEX, int scale, long long val) {
  store(scalar_detail::fromDecimal<T>(val, scale));
}

template <class T>
void AbstractScalar<T>::setDecimal128(INDEX, int scale, int128 val) {
  store(scalar_detail::fromDecimal<T>(val, scale));
}

// A scalar has one slot, so this and the range writes below refuse any length but 1, zero
// included, with false and leave the value unchanged. The start position is not checked.
bool NumericScalar::setBool(INDEX, int len, const char* buf) {
  if (len != 1) return false;
  setBool(buf[0]);
  return true;
}

bool NumericScalar::setChar(INDEX, int len, const char* buf) {
  if (len != 1) return false;
  setChar(buf[0]);
  return true;
}

bool NumericScalar::setShort(INDEX, int len, const short* buf) {
  if (len != 1) return false;
  setShort(buf[0]);
  return true;
}

bool NumericScalar::setInt(INDEX, int len, const int* buf) {
  if (len != 1) return false;
  setInt(buf[0]);
  return true;
}

bool NumericScalar::setLong(INDEX, int len, const long long* buf) {
  if (len != 1) return false;
  setLong(buf[0]);
  return true;
}

bool NumericScalar::setFloat(INDEX, int len, const float* buf) {
  if (len != 1) return false;
  setFloat(buf[0]);
  return true;
}

bool NumericScalar::setDouble(INDEX, int len, const double* buf) {
  if (len != 1) return false;
  setDouble(buf[0]);
  return true;
}

// `start` is passed on only to reach the single-value overload, which ignores it.
bool NumericScalar::setDecimal32(INDEX start, int len, int scale, const int* buf) {
  if (len != 1) return false;
  setDecimal32(start, scale, buf[0]);
  return true;
}

bool NumericScalar::setDecimal64(INDEX start, int len, int scale, const long long* buf) {
  if (len != 1) return false;
  setDecimal64(start, scale, buf[0]);
  return true;
}

bool NumericScalar::setDecimal128(INDEX start, int len, int scale, const int128* buf) {
  if (len != 1) return false;
  setDecimal128(start, scale, buf[0]);
  return true;
}

// Reads the source at the width nearest to T: double for floating storage, int for up to 4 bytes,
// long long otherwise. The last needs no conversion, as it is T already. Unlike assign, it has no
// separate null test and relies on the getter giving the null of its width.
template <class T>
bool AbstractScalar<T>::set(INDEX, const ConstantPtr& value, INDEX valueIndex) {
  if constexpr (std::is_floating_point_v<T>) store(convertElement<T>(value->getDouble(valueIndex)));
  else if constexpr (sizeof(T) <= 4) store(convertElement<T>(value->getInt(valueIndex)));
  else store(value->getLong(valueIndex));
  return true;
}

// The null test comes first, so a null source of any type ends as the null of T without a numeric
// conversion. Integral storage of every width reads through getLong here.
template <class T>
bool AbstractScalar<T>::assign(const ConstantPtr& value) {
  if (value->isNull(0)) {
    setNull();
  } else if constexpr (std::is_floating_point_v<T>) {
    store(convertElement<T>(value->getDouble()));
  } else {
    store(convertElement<T>(value->getLong()));
  }
  return true;
}

// A value that is not null stays as it is. A FLOATING source is cut towards zero for integral
// storage: 3.9 fills an INT with 3, while 3e9 does not fit and leaves it null.
template <class T>
void AbstractScalar<T>::fillIfNull(const ConstantPtr& value) {
  if (!isNull()) return;
  if (value->getCategory() == FLOATING) store(scalar_detail::truncateInRange<T>(value->getDouble()));
  else store(convertElement<T>(value->getLong()));
}

// A null stays null and answers false; the positions are ignored, as there is one value.
template <class T>
bool AbstractScalar<T>::add(INDEX, INDEX, long long inc) {
  if (isNull()) return false;
  if constexpr (std::is_floating_point_v<T>) {
    val_ = static_cast<T>(val_ + inc);
  } else {
    // Two's-complement wrap-around of the storage width.
    using U = std::make_unsigned_t<T>;
    // The sum is taken unsigned because signed overflow is undefined in C++. For char and short
    // the addition itself is promoted to int, so the outer cast to U cuts the sum back to the
    // storage width: a SHORT of 32767 plus 1 becomes 32768 unsigned, then -32768.
    val_ = static_cast<T>(static_cast<U>(static_cast<U>(val_) + static_cast<U>(inc)));
  }
  return true;
}

// The sum is formed as a double and then cut to T, so fractions do not build up over calls: an INT
// of 7 plus 0.5 stays 7 however often it is added. A sum outside an integral T's range makes the
// scalar null.
template <class T>
bool AbstractScalar<T>::add(INDEX, INDEX, double inc) {
  if (isNull()) return false;
  val_ = scalar_detail::truncateInRange<T>(static_cast<double>(val_) + inc);
  return true;
}

template <class T>
int AbstractScalar<T>::serialize(char* buf, int bufSize, INDEX, int offset, int& numElement, int& partial) const {
  return vector_storage::serializeElements(&val_, 1, buf, bufSize, offset, numElement, partial);
}

// The local buffer is exactly as large as the value, so one call from offset 0 writes all of it
// and the progress counts can be dropped. The header has to go first, since a reader needs the
// type to know how many bytes follow.
template <class T>
void AbstractScalar<T>::serialize(ByteArrayCodeBuffer& buffer) const {
  writeScalarCodeHeader(buffer, getType());
  char bytes[sizeof(T)];
  int done = 0, partial = 0;
  int size = serialize(bytes, static_cast<int>(sizeof(T)), 0, 0, done, partial);
  buffer.write(bytes, size);
}

// ---- AbstractScalar<T>: identity ------------------------------------------------------------
template <class T>
int AbstractScalar<T>::compare(INDEX, const ConstantPtr& target) const {
  if (isNull()) return target->isNull() ? 0 : -1;
  if (target->isNull()) return 1;
  DATA_CATEGORY c = target->getCategory();
  // One floating or DENARY side is enough to compare as doubles, so INT 2 against 2.5 gives -1 and
  // not 0. Two integral sides compare as long long, which keeps large values exact.
  if (std::is_floating_point_v<T> || c == FLOATING || c == DENARY) {
    double a = static_cast<double>(val_), b = target->getDouble();
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  long long a = static_cast<long long>(val_), b = target->getLong();
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Types stored as int or long long answer the storage type, so a DATE gives DT_INT and a TIMESTAMP
// DT_LONG; for the other widths the type itself is the answer.
template <class T>
int AbstractScalar<T>::getRawType() const {
  if constexpr (std::is_same_v<T, int>) return DT_INT;
  else if constexpr (std::is_same_v<T, long long>) return DT_LONG;
  else return getType();
}

// Values are widened before hashing, so INT 5 and LONG 5 hash alike, as do the nulls of all
// widths. Floating values hash the bits of a double, which is why the two zeros, equal to each
// other but different in bits, have to be made one first.
template <class T>
uint64_t AbstractScalar<T>::hash() const {
  if (isNull()) return mixHash(static_cast<uint64_t>(nullValueOf<long long>()));
  if constexpr (std::is_floating_point_v<T>) {
    double d = val_ == 0 ? 0.0 : static_cast<double>(val_);  // -0.0 and 0.0 hash alike
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof(bits));
    return mixHash(bits);
  } else {
    return mixHash(static_cast<uint64_t>(static_cast<long long>(val_)));
  }
}

// Stricter than compare: INT 5 and LONG 5 are not equal here, though compare gives 0. Nulls are
// settled before the values are read, because a NaN held as null would not equal itself.
template <class T>
bool AbstractScalar<T>::equal(const ConstantPtr& other) const {
  if (!other || !other->isScalar() || other->getType() != getType()) return false;
  if (isNull() || other->isNull()) return isNull() && other->isNull();
  if constexpr (std::is_floating_point_v<T>) return static_cast<double>(val_) == other->getDouble();
  else return static_cast<long long>(val_) == other->getLong();
}

template <class T>
std::string AbstractScalar<T>::getString() const {
  if (isNull()) return "";
  if constexpr (std::is_floating_point_v<T>) return floatingText(getType(), val_);
  else return integralText(getType(), val_);
}

template <class T>
std::string AbstractScalar<T>::getScript() const {
  // Tested before the text is made: getString gives an empty text for a null, which would leave no
  // number in the literal.
  if (isNull()) return typedNullScript(getType());
  std::string text = getString();
  return text + literalSuffix(getType(), text);
}

// The template bodies are in this file only, and scalar.h declares these instantiations extern. A
// new storage type needs a line in both places, or code that uses it will not link.
template class AbstractScalar<char>;
template class AbstractScalar<short>;
template class AbstractScalar<int>;
template class AbstractScalar<long long>;
template class AbstractScalar<float>;
template class AbstractScalar<double>;

}  // namespace vlm
