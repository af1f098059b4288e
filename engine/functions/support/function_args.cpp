/*
 * Turns loosely typed engine values into what typed kernels need, and kernel output back into
 * engine values. A kernel's input is first checked by numericInput, whose answer picks the element
 * type through storageOf, and TypedArray then exposes the elements as one contiguous array. Option
 * arguments go through optionalArg and the checked scalar readers, which share scalarParam.
 * Results are built with newVector or scalarOf, and shapedLike gives them the form of the input.
 * Bad arguments are reported through throwArgument, failed reads and allocations as
 * RuntimeException.
 */
#include "engine/functions/support/function_args.h"

#include <cmath>

#include "engine_support/exceptions.h"

namespace vlm::fnargs {

// Types not listed answer NONE, which withStorage turns into an argument error. No T maps to NONE
// in storageFor, so TypedArray reads such values by conversion and never borrows their memory.
Storage storageOf(int type) {
  switch (type) {
    case DT_BOOL:
    case DT_CHAR: return Storage::CHAR;
    case DT_SHORT: return Storage::SHORT;
    case DT_INT:
    case DT_DATE:
    case DT_MONTH:
    case DT_TIME:
    case DT_MINUTE:
    case DT_SECOND:
    case DT_DATETIME:
    case DT_DATEHOUR: return Storage::INT;
    case DT_LONG:
    case DT_TIMESTAMP:
    case DT_NANOTIME:
    case DT_NANOTIMESTAMP: return Storage::LONG;
    case DT_FLOAT: return Storage::FLOAT;
    case DT_DOUBLE: return Storage::DOUBLE;
    default: return Storage::NONE;
  }
}

// The range test relies on the enum order: the types from DT_BOOL to DT_LONG must stay contiguous,
// with no other type placed among them.
bool isNumericType(int type) {
  return (type >= DT_BOOL && type <= DT_LONG) || type == DT_FLOAT || type == DT_DOUBLE;
}

// Callers such as numericInput end on this call without a return statement, so it must never
// return.
void throwArgument(const std::string& function, const std::string& message) {
  throw IllegalArgumentException(function, message);
}

int decimalTypeOfCode(long long code, int& scale, const std::string& function) {
  unsigned packed = static_cast<unsigned>(static_cast<int>(code));
  int type = static_cast<int>(packed & 0xFFFF);
  // The narrowing above keeps only the low 32 bits, so a code outside the int range could look
  // valid there; testing the full `code` here rejects it.
  if (code >= 0 || code < INT32_MIN || !isDecimalType(type))
    throwArgument(function, function + ": " + std::to_string(code) + " is not a type code.");
  // The mask drops the sign bit, which the shift brings down to bit 15: upper bits 0x8002 give
  // scale 2. `scale` is already overwritten when the check below fails.
  scale = static_cast<int>((packed >> 16) & 0x7FFF);
  if (scale > maxDecimalScale(type))
    throwArgument(function, function + ": the scale " + std::to_string(scale) + " is too large for " +
                                        getDataTypeName(type) + ".");
  return type;
}

int typeCodeParam(const ConstantPtr& code, int& scale, const std::string& function) {
  int value = code->getInt();
  // A null code is handed back as getInt read it instead of being decoded, so the caller has to
  // deal with null itself.
  return value < 0 && !code->isNull() ? decimalTypeOfCode(value, scale, function) : value;
}

namespace args_detail {
template <class T>
constexpr Storage storageFor() {
  if constexpr (std::is_same_v<T, char>) return Storage::CHAR;
  else if constexpr (std::is_same_v<T, short>) return Storage::SHORT;
  else if constexpr (std::is_same_v<T, int>) return Storage::INT;
  else if constexpr (std::is_same_v<T, long long>) return Storage::LONG;
  else if constexpr (std::is_same_v<T, float>) return Storage::FLOAT;
  else return Storage::DOUBLE;
}

template <class T>
T readScalar(const Constant& c) {
  if constexpr (std::is_same_v<T, char>) return c.getChar();
  else if constexpr (std::is_same_v<T, short>) return c.getShort();
  else if constexpr (std::is_same_v<T, int>) return c.getInt();
  else if constexpr (std::is_same_v<T, long long>) return c.getLong();
  else if constexpr (std::is_same_v<T, float>) return c.getFloat();
  else return c.getDouble();
}

template <class T>
bool readBulk(const Constant& c, INDEX start, int len, T* buf) {
  if constexpr (std::is_same_v<T, char>) return c.getChar(start, len, buf);
  else if constexpr (std::is_same_v<T, short>) return c.getShort(start, len, buf);
  else if constexpr (std::is_same_v<T, int>) return c.getInt(start, len, buf);
  else if constexpr (std::is_same_v<T, long long>) return c.getLong(start, len, buf);
  else if constexpr (std::is_same_v<T, float>) return c.getFloat(start, len, buf);
  else return c.getDouble(start, len, buf);
}
}  // namespace args_detail

template <class T>
TypedArray<T>::TypedArray(const ConstantPtr& value) {
  if (value->isScalar()) {
    // Null is tested before reading, so a null scalar of whatever type becomes T's own null
    // sentinel.
    copy_.assign(1, value->isNull() ? nullValueOf<T>() : args_detail::readScalar<T>(*value));
  } else {
    size_ = value->size();
    auto* vec = value->isArray() ? static_cast<Vector*>(value.get()) : nullptr;
    // Borrowing needs both matching storage and a contiguous data array; a vector that returns no
    // array is copied below.
    if (vec && storageOf(value->getType()) == args_detail::storageFor<T>() && vec->getDataArray()) {
      // Only a raw pointer is kept, so the value must outlive this object and its storage must not
      // be moved meanwhile.
      data_ = static_cast<const T*>(vec->getDataArray());
      return;
    }
    copy_.resize(size_);
    if (size_ > 0 && !args_detail::readBulk<T>(*value, 0, size_, copy_.data()))
      throw RuntimeException("Failed to read the elements of a " + getDataTypeName(value->getType()) + " " +
                             getDataFormName(value->getForm()) + ".");
  }
  // Taken after the last resize, since growing the vector can move its buffer.
  data_ = copy_.data();
  size_ = static_cast<INDEX>(copy_.size());
}

// The constructor is defined in this source file, so only the element types instantiated here can
// be linked from elsewhere.
template class TypedArray<char>;
template class TypedArray<short>;
template class TypedArray<int>;
template class TypedArray<long long>;
template class TypedArray<float>;
template class TypedArray<double>;

int numericInput(const std::string& function, const ConstantPtr& value, bool temporalToo) {
  if (!value || !(value->isScalar() || value->isArray()))
    throwArgument(function, function + " expects a scalar, vector or matrix argument.");
  int type = value->getType();
  if (type == DT_VOID) return DT_DOUBLE;  // an untyped null behaves as a null DOUBLE
  // Functions that compute in floating point read decimals as DOUBLE; the exact
  // decimal reductions (decimal_reductions.h) are chosen before this point.
  if (type >= DT_DECIMAL32 && type <= DT_DECIMAL128) return DT_DOUBLE;
  if (isNumericType(type) || (temporalToo && isTemporalType(type))) return type;
  throwArgument(function, function + " does not support an argument of type " + getDataTypeName(type) + ".");
}

namespace args_detail {
// The reference points into `value`, so it is valid only while the caller's pointer keeps that
// object alive.
const Constant& scalarParam(const std::string& function, const std::string& param, const ConstantPtr& value) {
  if (!value || !value->isScalar() || value->isNull())
    throwArgument(function, "The argument '" + param + "' of " + function + " must be a non-null scalar.");
  return *value;
}
}  // namespace args_detail

long long integerParam(const std::string& function, const std::string& param, const ConstantPtr& value) {
  const Constant& c = args_detail::scalarParam(function, param, value);
  DATA_CATEGORY cat = c.getCategory();
  if (cat == INTEGRAL || cat == LOGICAL) return c.getLong();
  if (cat == FLOATING) {
    double d = c.getDouble();
    // 3.0 is accepted as 3 and 3.5 is refused. NaN fails the first comparison, infinity the
    // second, and the bound stays below 2^63 so that the cast cannot overflow.
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<long long>(d);
  }
  throwArgument(function, "The argument '" + param + "' of " + function + " must be an integer.");
}

double doubleParam(const std::string& function, const std::string& param, const ConstantPtr& value) {
  const Constant& c = args_detail::scalarParam(function, param, value);
  DATA_CATEGORY cat = c.getCategory();
  // A LONG beyond 2^53 in magnitude may be rounded here.
  if (cat == INTEGRAL || cat == LOGICAL || cat == FLOATING) return c.getDouble();
  throwArgument(function, "The argument '" + param + "' of " + function + " must be a number.");
}

bool boolParam(const std::string& function, const std::string& param, const ConstantPtr& value) {
  const Constant& c = args_detail::scalarParam(function, param, value);
  DATA_CATEGORY cat = c.getCategory();
  // Any non-zero integer counts as true, so 2 is true, while a floating 1.0 is refused.
  if (cat == LOGICAL || cat == INTEGRAL) return c.getLong() != 0;
  throwArgument(function, "The argument '" + param + "' of " + function + " must be a boolean.");
}

std::string stringParam(const std::string& function, const std::string& param, const ConstantPtr& value) {
  const Constant& c = args_detail::scalarParam(function, param, value);
  if (c.getCategory() == LITERAL) return c.getString();
  throwArgument(function, "The argument '" + param + "' of " + function + " must be a string.");
}

ConstantPtr optionalArg(const std::vector<ConstantPtr>& args, size_t index) {
  if (index >= args.size() || !args[index]) return ConstantPtr();
  const ConstantPtr& a = args[index];
  // A void (the default-argument marker or an untyped NULL) leaves the parameter at its default.
  if (a->getType() == DT_VOID && a->isScalar()) return ConstantPtr();
  // A typed null is not treated as omitted: it is returned, and a reader such as integerParam then
  // rejects it.
  return a;
}

VectorPtr newVector(int type, INDEX size) {
  VectorPtr v = Util::createVector(type, size, size, true, 0, nullptr, nullptr, 0, true);
  // Failure becomes an exception because callers such as transformColumns use the vector without
  // testing it.
  if (!v) throw RuntimeException("Failed to create a " + getDataTypeName(type) + " vector of " + std::to_string(size) +
                                 " elements.");
  return v;
}

template <class T>
ConstantPtr scalarOf(int type, T v) {
  // The sentinel is caught first, so the factories below receive only real values.
  if (isNullValue(v)) return Util::createNullConstant(type);
  // Where one storage type backs several engine types, `type` decides: an int with DT_INT makes an
  // INT, with DT_DATE a temporal scalar. For short, float and double, `type` matters only for
  // nulls.
  if constexpr (std::is_same_v<T, char>) return type == DT_BOOL ? Util::createBool(v) : Util::createChar(v);
  else if constexpr (std::is_same_v<T, short>) return Util::createShort(v);
  else if constexpr (std::is_same_v<T, int>) return type == DT_INT ? Util::createInt(v) : Util::createTemporal(type, v);
  else if constexpr (std::is_same_v<T, long long>)
    return type == DT_LONG ? Util::createLong(v) : Util::createTemporal(type, v);
  else if constexpr (std::is_same_v<T, float>) return Util::createFloat(v);
  else return Util::createDouble(v);
}

template ConstantPtr scalarOf<char>(int, char);
template ConstantPtr scalarOf<short>(int, short);
template ConstantPtr scalarOf<int>(int, int);
template ConstantPtr scalarOf<long long>(int, long long);
template ConstantPtr scalarOf<float>(int, float);
template ConstantPtr scalarOf<double>(int, double);

ConstantPtr doubleScalar(double v) { return scalarOf(DT_DOUBLE, v); }
ConstantPtr intScalar(int v) { return scalarOf(DT_INT, v); }
ConstantPtr longScalar(long long v) { return scalarOf(DT_LONG, v); }

ConstantPtr shapedLike(const ConstantPtr& input, const VectorPtr& result) {
  // `result` must hold at least one element here.
  if (input->isScalar()) return result->get(0);
  if (input->isMatrix()) {
    // Reshapes `result` in place, so it must hold columns times rows elements in column order: six
    // elements become 2 columns of 3 rows.
    result->reshape(input->columns(), input->rows());
    result->setRowLabel(input->getRowLabel());
    result->setColumnLabel(input->getColumnLabel());
  }
  return result;
}

}  // namespace vlm::fnargs
