/*
 * Turns a type code known only at run time into a concrete value object behind a counted pointer.
 * Two switches carry the mapping, createConstant for scalars and createVector for vectors, and the
 * null, pair, matrix, array, repeating and from-values factories build on them. A type or size
 * that can't be served usually comes back as an empty pointer, which callers must test;
 * createVectorFrom instead throws when an element doesn't fit. The text and clock helpers keep no
 * state, while the directory strings are shared and are filled in during static initialization.
 */
#include "engine/util/util.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <cstdio>

#include "engine/types/text_format.h"
#include "engine/values/any_vector.h"
#include "engine/values/array_vector.h"
#include "engine/values/binary16_vector.h"
#include "engine/values/binary_scalar.h"
#include "engine/values/decimal_scalar.h"
#include "engine/values/dictionary.h"
#include "engine/values/fixed_vector.h"
#include "engine/values/scalar.h"
#include "engine/values/string_scalar.h"
#include "engine/values/text_vector.h"
#include "engine_support/local_time.h"

namespace vlm {

namespace util_detail {

// The error_code overload reports a failed lookup without throwing. That matters because this runs
// during static initialization, where an escaping exception would end the program.
std::string currentDirectory() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::current_path(ec);
  return ec ? std::string(".") : p.string();
}

// On Linux /proc/self/exe is a link to the running program, so the parent of its target is the
// program's folder. If the link can't be read, the current directory stands in.
std::string executableDirectory() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? currentDirectory() : p.parent_path().string();
}

// With `data` the vector wraps the caller's buffer; without it the vector allocates its own
// storage and gets the null flag afterwards. The cast from void* is unchecked, so T must be the
// element type that `type` is stored as; the cases of createVector keep the two in step.
template <class T>
VectorPtr fixedVector(int type, INDEX size, INDEX capacity, int scale, void* data, bool containNull) {
  if (data) return new FixedVector<T>(type, static_cast<T*>(data), size, capacity, scale, containNull);
  auto* v = new FixedVector<T>(type, size, capacity, scale);
  v->setNullFlag(containNull);
  return v;
}

// The shared void values: created once, marked STATIC so that no one changes them
// in place, and never destroyed (they outlive every holder).
ConstantPtr sharedVoid(bool explicitNull, bool isDefault) {
  Void* v = new Void(explicitNull, isDefault);
  v->setStatic(true);
  v->setTemporary(false);
  v->addRef();  // the process keeps one reference for ever
  return v;
}

}  // namespace util_detail

// These three are initialized in the order written, so WORKING_DIR must stay above HOME_DIR, which
// copies it. Being a copy, HOME_DIR doesn't follow later changes to WORKING_DIR.
std::string Util::WORKING_DIR = util_detail::currentDirectory();
std::string Util::HOME_DIR = Util::WORKING_DIR;
std::string Util::EXEC_DIR = util_detail::executableDirectory();

// ---- type helpers ------------------------------------------------------------------------------
bool Util::isVariableCandidate(const std::string& name) {
  // The empty test comes first because name[0] is no letter to judge in an empty name. The casts
  // to unsigned char are needed because the character functions are undefined for negative values,
  // which a plain char may hold.
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// ---- scalars ------------------------------------------------------------------------------------
ConstantPtr Util::createConstant(int type, int scale) {
  // Only the decimal cases use `scale`; the others ignore it.
  switch (type) {
    case DT_VOID: return new Void(true);
    case DT_BOOL: return new Bool(0);
    case DT_CHAR: return new Char(0);
    case DT_SHORT: return new Short(0);
    case DT_INT: return new Int(0);
    case DT_LONG: return new Long(0);
    case DT_FLOAT: return new Float(0);
    case DT_DOUBLE: return new Double(0);
    case DT_DECIMAL32: return new Decimal32(scale, 0);
    case DT_DECIMAL64: return new Decimal64(scale, 0);
    case DT_DECIMAL128: return new Decimal128(scale, 0);
    case DT_STRING:
    case DT_BLOB:
    case DT_SYMBOL: return new String(type, std::string());
    case DT_UUID:
    case DT_IP:
    case DT_INT128: return new Int128(type, nullptr);
    case DT_POINT:
    case DT_COMPLEX: return new Double2(type, 0.0, 0.0);
    case DT_DURATION: return new Duration(text::DU_NS, 0);
    default:
      // Temporal types aren't listed above, so they are recognised here. A type that is neither
      // listed nor temporal, such as DT_FUNCTIONDEF, gives an empty pointer.
      if (isTemporalType(type)) return createTemporalScalar(type, 0);
      return ConstantPtr();
  }
}

ConstantPtr Util::createNullConstant(int type, int scale) {
  if (type == DT_VOID) return new Void(true);
  // Builds the zero scalar and then turns it into a null, so each class applies its own null
  // representation. The object is new and has no other holder, so changing it in place affects no
  // one.
  ConstantPtr c = createConstant(type, scale);
  if (c) c->setNull();
  return c;
}

ConstantPtr Util::createNullValue(int type, int scale) {
  ConstantPtr c = createNullConstant(type, scale);
  // Swaps an empty pointer for an untyped null, so that callers can use the result without testing
  // it.
  return c ? c : ConstantPtr(new Void(true));
}

ConstantPtr Util::createBool(char v) { return ConstantPtr::fromNew(new Bool(v)); }
ConstantPtr Util::createChar(char v) { return ConstantPtr::fromNew(new Char(v)); }
ConstantPtr Util::createShort(short v) { return ConstantPtr::fromNew(new Short(v)); }
ConstantPtr Util::createInt(int v) { return ConstantPtr::fromNew(new Int(v)); }
ConstantPtr Util::createLong(long long v) { return ConstantPtr::fromNew(new Long(v)); }
ConstantPtr Util::createFloat(float v) { return ConstantPtr::fromNew(new Float(v)); }
ConstantPtr Util::createDouble(double v) { return ConstantPtr::fromNew(new Double(v)); }
ConstantPtr Util::createString(const std::string& v) { return new String(v); }
ConstantPtr Util::createBlob(const std::string& v) { return new String(v, true); }
ConstantPtr Util::createSymbol(const std::string& v) { return new String(DT_SYMBOL, v); }
ConstantPtr Util::createTemporal(int type, long long v) { return createTemporalScalar(type, v); }
// The three decimal factories take the unscaled number first, but the constructors take the scale
// first. Both are integers, so a mix-up would compile without complaint. Unscaled 125 at scale 2
// stands for 1.25.
ConstantPtr Util::createDecimal32(int unscaled, int scale) { return new Decimal32(scale, unscaled); }
ConstantPtr Util::createDecimal64(long long unscaled, int scale) { return new Decimal64(scale, unscaled); }
ConstantPtr Util::createDecimal128(int128 unscaled, int scale) { return new Decimal128(scale, unscaled); }
// Here too the constructor's order is reversed: unit first, then count.
ConstantPtr Util::createDuration(int count, int unit) { return new Duration(unit, count); }

ConstantPtr Util::createBinary16(int type, const unsigned char bytes[16]) {
  // The type groups match those in createConstant, here filled from the caller's bytes. The [16]
  // in the parameter is not enforced by the language, so the caller must supply a pointer to at
  // least 16 readable bytes.
  switch (type) {
    case DT_UUID:
    case DT_IP:
    case DT_INT128: return new Int128(type, bytes);
    case DT_POINT:
    case DT_COMPLEX: return new Double2(type, bytes);
    default: return ConstantPtr();
  }
}

ConstantPtr Util::voidConstant() {
  // A function-local static is created on the first call, even when threads race for it, and
  // doesn't depend on the initialization order of other source files. Each later call returns the
  // same object. nullConstant and defaultConstant work the same way and differ only in the flags
  // they pass.
  static const ConstantPtr value = util_detail::sharedVoid(false, false);
  return value;
}

ConstantPtr Util::nullConstant() {
  static const ConstantPtr value = util_detail::sharedVoid(true, false);
  return value;
}

ConstantPtr Util::defaultConstant() {
  static const ConstantPtr value = util_detail::sharedVoid(false, true);
  return value;
}

// ---- vectors --------------------------------------------------------------------------------------
VectorPtr Util::createVector(int type, INDEX size, INDEX capacity, bool fast, int extraParam, void* data,
                             void** dataSegment, int segmentSizeInBit, bool containNull) {
  if (size < 0 || capacity < 0) return VectorPtr();
  // Types are grouped by how their elements are stored, not by meaning: dates and minutes share
  // int, while timestamps share long long. A new type must join the group of its storage width, or
  // a caller's buffer would be read at the wrong width.
  switch (type) {
    case DT_BOOL:
    case DT_CHAR: return util_detail::fixedVector<char>(type, size, capacity, 0, data, containNull);
    case DT_SHORT: return util_detail::fixedVector<short>(type, size, capacity, 0, data, containNull);
    case DT_INT:
    case DT_DATE:
    case DT_MONTH:
    case DT_TIME:
    case DT_MINUTE:
    case DT_SECOND:
    case DT_DATETIME:
    case DT_DATEHOUR: return util_detail::fixedVector<int>(type, size, capacity, 0, data, containNull);
    case DT_LONG:
    case DT_TIMESTAMP:
    case DT_NANOTIME:
    case DT_NANOTIMESTAMP:
    case DT_DURATION: return util_detail::fixedVector<long long>(type, size, capacity, 0, data, containNull);
    case DT_FLOAT: return util_detail::fixedVector<float>(type, size, capacity, 0, data, containNull);
    case DT_DOUBLE: return util_detail::fixedVector<double>(type, size, capacity, 0, data, containNull);
    // Decimals are stored as plain integers of matching width, with extraParam as their scale. The
    // fixed-width types above pass 0 instead, so extraParam has no effect on them.
    case DT_DECIMAL32: return util_detail::fixedVector<int>(type, size, capacity, extraParam, data, containNull);
    case DT_DECIMAL64: return util_detail::fixedVector<long long>(type, size, capacity, extraParam, data, containNull);
    case DT_DECIMAL128: return util_detail::fixedVector<int128>(type, size, capacity, extraParam, data, containNull);
    case DT_UUID:
    case DT_IP:
    case DT_INT128:
    case DT_POINT:
    case DT_COMPLEX:
      if (data) return new Binary16Vector(type, data, size, capacity, containNull);
      return new Binary16Vector(type, size, capacity);
    case DT_STRING:
    case DT_BLOB: return new StringVector(type, size, capacity);
    case DT_SYMBOL: return new SymbolVector(type, size, capacity);
    case DT_ANY: return new AnyVector(size, capacity);
    default:
      // Zero flat values are requested, so each of the `size` rows starts out empty.
      // createArrayVector calls back into this method for the flat values and the row ends.
      if (isArrayType(type)) return createArrayVector(type, size, capacity, 0, 0, fast, extraParam);
      return VectorPtr();
  }
}

VectorPtr Util::createArrayVector(int type, INDEX size, INDEX capacity, INDEX valueSize, INDEX valueCapacity, bool fast,
                                  int extraParam) {
  int element = elementType(type);
  // Flat values without any row to belong to are refused, as are negative sizes.
  if (size < 0 || capacity < 0 || valueSize < 0 || valueCapacity < 0 || (valueSize > 0 && size == 0)) return VectorPtr();
  VectorPtr values = createVector(element, valueSize, std::max(valueSize, valueCapacity), fast, extraParam);
  // The element type is checked as well as the pointer, because ANY does have a vector and would
  // otherwise be accepted as flat values.
  if (!values || isArrayType(element) || element == DT_ANY) return VectorPtr();
  // The values are spread evenly over the rows: row i ends at (i + 1) * valueSize / size.
  VectorPtr ends = createVector(DT_INT, size, std::max(size, capacity));
  int* p = static_cast<int*>(ends->getDataArray());
  // The product is formed in long long because it can exceed 32 bits even though the quotient
  // never exceeds valueSize. Five values over two rows give the ends 2 and 5, so the rows hold 2
  // and 3 values, and the last row always ends at valueSize.
  for (INDEX i = 0; i < size; ++i) p[i] = static_cast<int>((static_cast<long long>(i) + 1) * valueSize / size);
  return new ArrayVector(ends, values);
}

VectorPtr Util::createIndexVector(INDEX start, INDEX length) {
  if (length < 0) return VectorPtr();
  auto* v = new FixedVector<int>(DT_INT, length, length);
  int* p = v->data();
  for (INDEX i = 0; i < length; ++i) p[i] = start + i;
  return v;
}

// The bool serves only to select this overload: (3, true) gives 0, 1, 2, while (3, 1) calls the
// other one and gives the single element 3.
VectorPtr Util::createIndexVector(INDEX length, bool) { return createIndexVector(0, length); }

VectorPtr Util::createMatrix(int type, INDEX columns, INDEX rows, INDEX columnCapacity, int extraParam) {
  if (columns < 0 || rows < 0) return VectorPtr();
  // Widened before multiplying so that the limit test sees the true product: 50000 columns by
  // 50000 rows is 2500000000, which is refused instead of wrapping.
  long long size = static_cast<long long>(columns) * rows;
  if (size > 2147483647LL) return VectorPtr();
  long long capacity = static_cast<long long>(std::max(columns, columnCapacity)) * rows;
  // A capacity over the limit is cut down rather than refused, since it is only spare room. It
  // can't drop below `size`, which has already passed the same limit.
  VectorPtr v = createVector(type, static_cast<INDEX>(size), static_cast<INDEX>(std::min(capacity, 2147483647LL)), true,
                             extraParam);
  // The storage is one flat vector; reshape is what gives it columns and rows.
  if (v) v->reshape(columns, rows);
  return v;
}

VectorPtr Util::createPair(int type, int extraParam) {
  VectorPtr v = createVector(type, 2, 2, true, extraParam);
  // A pair is an ordinary two-element vector whose form is changed, so its elements start as zero
  // or empty.
  if (v) v->setForm(DF_PAIR);
  return v;
}

VectorPtr Util::createRepeatingVector(const ConstantPtr& value, INDEX count) {
  // `value` is dereferenced at once, so it must not be an empty pointer. The vector starts with
  // size 0 and uses `count` only as capacity; the copies are appended below. The value's own scale
  // goes along, so decimals keep their digits.
  VectorPtr v = createVector(value->getType(), 0, count, true, value->getExtraParamForType());
  // Values of types without vectors of their own (void, functions, code, durations)
  // repeat in an ANY vector.
  if (!v && count >= 0) v = createVector(DT_ANY, 0, count);
  // Still empty here means that `count` was negative, since an ANY vector exists for any other
  // count.
  if (!v) return v;
  // A refused append gives an empty pointer here, where createVectorFrom throws.
  if (!v->appendRepeat(value, count)) return VectorPtr();
  return v;
}

VectorPtr Util::createVectorFrom(int type, const std::vector<ConstantPtr>& values, int extraParam) {
  // Created with size 0 and full capacity, since append adds behind the existing elements;
  // starting at values.size() would leave zeros in front.
  VectorPtr v = createVector(type, 0, static_cast<INDEX>(values.size()), true, extraParam);
  // Values of types without vectors of their own (void, functions, code, durations)
  // go into an ANY vector.
  if (!v) v = createVector(DT_ANY, 0, static_cast<INDEX>(values.size()));
  for (const ConstantPtr& value : values)
    if (!v->append(value))
      throw RuntimeException("Can't append a " + getDataTypeName(value->getType()) + " value to a " +
                             getDataTypeName(type) + " vector.");
  return v;
}

// ---- sets and dictionaries ----------------------------------------------------------------------
SetPtr Util::createSet(int keyType, const SymbolBasePtr& symbolBase, INDEX capacity, int extraParam) {
  try {
    // The constructor signals an unusable key type by throwing; only RuntimeException is turned
    // into an empty pointer, and other exceptions pass through.
    return new HashSet(keyType, extraParam, symbolBase, capacity);
  } catch (const RuntimeException&) {
    return SetPtr();  // a key type that cannot be hashed
  }
}

DictionaryPtr Util::createDictionary(int keyType, const SymbolBasePtr& keySymbolBase, int valueType,
                                     const SymbolBasePtr& valueSymbolBase, int keyExtraParam, int valueExtraParam,
                                     bool ordered) {
  try {
    // The constructor wants type, scale and symbol base together for the key and then for the
    // value, while this method takes both scales near the end. Keep the order in mind when
    // changing either list.
    return new HashDictionary(keyType, keyExtraParam, keySymbolBase, valueType, valueExtraParam, valueSymbolBase,
                              ordered);
  } catch (const RuntimeException&) {
    return DictionaryPtr();  // a key type that cannot be hashed, or a bad scale
  }
}

// ---- text helpers ------------------------------------------------------------------------------------
std::string Util::upper(const std::string& s) {
  std::string out(s);
  // Works byte by byte, so a letter stored in several bytes isn't treated as one letter. The cast
  // keeps negative char values away from toupper, as in lower below.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Util::lower(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Util::endWith(const std::string& s, const std::string& suffix) {
  // The length test must come first: the subtraction is unsigned and would wrap for a suffix
  // longer than the text. An empty suffix matches any text.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool Util::startWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> Util::split(const std::string& s, char delimiter) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(delimiter, start);
    // There is always one part more than there are delimiters, so an empty text gives one empty
    // part. After a trailing delimiter `start` equals the text's length, which substr accepts and
    // answers with an empty string.
    parts.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return parts;
}

std::string Util::trim(const std::string& s) {
  size_t begin = 0, end = s.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(s[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
  // For a text of nothing but white space `begin` has reached `end`, so the result is empty.
  return s.substr(begin, end - begin);
}

std::string Util::toHex(const unsigned char* data, int length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Without the max, a negative length would become a huge unsigned size. The loop then runs zero
  // times and the result is empty.
  out.reserve(static_cast<size_t>(std::max(length, 0)) * 2);
  for (int i = 0; i < length; ++i) {
    // The high four bits are written first, so 0xab becomes "ab".
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string Util::toHex(const unsigned char* data, int length, bool littleEndian) {
  if (!littleEndian) return toHex(data, length);
  // Reverses a copy, leaving the caller's bytes untouched: 01 ab ff is written as "ffab01".
  std::string reversed(data, data + std::max(length, 0));
  std::reverse(reversed.begin(), reversed.end());
  return toHex(reinterpret_cast<const unsigned char*>(reversed.data()), length);
}

int Util::countDays(int year, int month, int day) { return text::countDays(year, month, day); }

// ---- time ---------------------------------------------------------------------------------------------------
long long Util::getEpochTime() {
  using namespace std::chrono;
  // system_clock follows the wall clock and may jump when that is set, so differences between two
  // calls are no reliable measure of elapsed time.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

long long Util::getNanoEpochTime() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

long long Util::toLocalNanoTimestamp(long long utcNanos) {
  // The offset is looked up for the given moment, not for now, in whole seconds, and is scaled
  // back to nanoseconds. An offset of one hour adds 3600 * 1000000000.
  return utcNanos + local_time::offsetAt(utcNanos / 1000000000LL) * 1000000000LL;
}

}  // namespace vlm
