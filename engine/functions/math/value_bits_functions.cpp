// Builtins over the stored bits of values: the sign bit, the halves of 16-byte values
// (highLong, lowLong, highDouble, lowDouble), POINT and COMPLEX values from two
// numbers, hash buckets, binary keys of rows (makeKey, makeSortedKey) and a checksum
// of a whole value (objectChecksum).
#include <cmath>
#include <cstring>

#include "engine/codecs/checksums.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/marshal/constant_marshal.h"
#include "engine/values/vector.h"

namespace vlm::value_bits_functions {

using namespace fnargs;

// signbit(X): BOOL per element: whether the sign is negative (-0.0 included).
ConstantPtr signbitFn(Heap*, std::vector<ConstantPtr>& a) {
  int type = numericInput("signbit", a[0]);
  return withStorage(type, "signbit", [&](auto tag) {
    using T = decltype(tag);
    TypedArray<T> in(a[0]);
    return transformColumns<char>(a[0], in, DT_BOOL, [](const T* src, INDEX n, char* dst) {
      for (INDEX i = 0; i < n; ++i) {
        if (isNullValue(src[i])) dst[i] = CHAR_NULL;
        else if constexpr (std::is_floating_point_v<T>) dst[i] = std::signbit(src[i]);
        else dst[i] = src[i] < 0;
      }
    });
  });
}

// The 16-byte elements of X (one per element; a scalar gives one).
std::vector<unsigned char> units16(const char* name, const ConstantPtr& x, std::initializer_list<int> types) {
  if (!(x->isScalar() || x->isVector()) || std::find(types.begin(), types.end(), x->getType()) == types.end())
    throwArgument(name, std::string(name) + " does not support an argument of type " + getDataTypeName(x->getType()) + ".");
  std::vector<unsigned char> bytes(static_cast<size_t>(x->size()) * 16);
  if (x->isScalar()) std::memcpy(bytes.data(), x->getBinary(), 16);
  else if (x->size() > 0 && !x->getBinary(0, x->size(), 16, bytes.data()))
    throw RuntimeException(std::string(name) + " failed to read its argument.");
  return bytes;
}

// One 8-byte half of every 16-byte element as T (LONG or DOUBLE); null elements give null.
template <class T>
ConstantPtr halfOf(const char* name, const ConstantPtr& x, bool high, int resultType, std::initializer_list<int> types) {
  std::vector<unsigned char> bytes = units16(name, x, types);
  VectorPtr out = newVector(resultType, x->size());
  T* dst = dataOf<T>(out);
  for (INDEX i = 0; i < x->size(); ++i) {
    if (x->isNull(i)) dst[i] = nullValueOf<T>();
    else std::memcpy(dst + i, bytes.data() + static_cast<size_t>(i) * 16 + (high ? 8 : 0), 8);
  }
  return x->isScalar() ? out->get(0) : ConstantPtr(out);
}

// highLong / lowLong(X): the high / low 64 bits of INT128, UUID or IPADDR values.
template <bool High>
ConstantPtr longHalfFn(Heap*, std::vector<ConstantPtr>& a) {
  return halfOf<long long>(High ? "highLong" : "lowLong", a[0], High, DT_LONG, {DT_INT128, DT_UUID, DT_IP});
}

// highDouble / lowDouble(X): the second (y, imaginary part) / first (x, real part)
// double of POINT or COMPLEX values.
template <bool High>
ConstantPtr doubleHalfFn(Heap*, std::vector<ConstantPtr>& a) {
  return halfOf<double>(High ? "highDouble" : "lowDouble", a[0], High, DT_DOUBLE, {DT_POINT, DT_COMPLEX});
}

// point(X, Y) / complex(X, Y): POINT or COMPLEX values of two numbers each (scalars
// broadcast); a null on either side gives the null.
template <int Type>
ConstantPtr twoDoublesFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = Type == DT_POINT ? "point" : "complex";
  numericInput(name, a[0]);
  numericInput(name, a[1]);
  if (!(a[0]->isScalar() || a[0]->isVector()) || !(a[1]->isScalar() || a[1]->isVector()))
    throwArgument(name, std::string(name) + " expects scalars or vectors.");
  if (!a[0]->isScalar() && !a[1]->isScalar() && a[0]->size() != a[1]->size())
    throwArgument(name, std::string(name) + ": X and Y must have the same length.");
  TypedArray<double> x(a[0]), y(a[1]);
  INDEX n = a[0]->isScalar() ? y.size() : x.size();
  std::vector<unsigned char> bytes(static_cast<size_t>(n) * 16);
  for (INDEX i = 0; i < n; ++i) {
    double u = x.data()[a[0]->isScalar() ? 0 : i], v = y.data()[a[1]->isScalar() ? 0 : i];
    if (isNullValue(u) || isNullValue(v)) u = v = DOUBLE_NULL;
    std::memcpy(bytes.data() + static_cast<size_t>(i) * 16, &u, 8);
    std::memcpy(bytes.data() + static_cast<size_t>(i) * 16 + 8, &v, 8);
  }
  VectorPtr out = Util::createVector(Type, n);
  if (!out || (n > 0 && !out->setBinary(0, n, 16, bytes.data()))) throw RuntimeException(std::string(name) + " failed to build its result.");
  return a[0]->isScalar() && a[1]->isScalar() ? out->get(0) : ConstantPtr(out);
}

// ---- binary keys -------------------------------------------------------------------------------------

// The bytes that stand for element i of a scalar or vector in a key. In a sorted key
// (`sorted`) the bytes compare (as unsigned bytes, shorter first) in the order of the
// values: integers big-endian with the sign bit flipped, floating values by their
// ordered bits, texts with zero bytes escaped and a terminator; nulls come first.
void appendKeyBytes(const char* name, const ConstantPtr& v, INDEX i, bool sorted, std::string& out) {
  INDEX at = v->isScalar() ? 0 : i;
  int type = v->getType();
  bool null = v->isNull(at);
  if (type == DT_STRING || type == DT_SYMBOL || type == DT_BLOB || type == DT_VOID) {
    std::string text = type == DT_VOID ? std::string() : v->isScalar() ? v->getString() : v->getString(at);
    if (!sorted) {
      uint32_t len = static_cast<uint32_t>(text.size());
      out.append(reinterpret_cast<const char*>(&len), 4);
      out += text;
      return;
    }
    for (char c : text) {
      out += c;
      if (c == '\0') out += '\xff';
    }
    out.append("\0\0", 2);
    return;
  }
  int width = getTypeWidth(type);
  if (width == 0 || isDecimalType(type) || type == DT_ANY || (sorted && (type == DT_POINT || type == DT_COMPLEX)))
    throwArgument(name, std::string(name) + " does not support values of type " + getDataTypeName(type) + ".");
  unsigned char raw[16] = {0};
  if (width == 16) {
    if (v->isScalar()) std::memcpy(raw, v->getBinary(), 16);
    else v->getBinary(at, 1, 16, raw);
  } else {
    withStorage(type, name, [&](auto tag) {
      using T = decltype(tag);
      T value;
      if constexpr (std::is_same_v<T, char>) value = v->getChar(at);
      else if constexpr (std::is_same_v<T, short>) value = v->getShort(at);
      else if constexpr (std::is_same_v<T, int>) value = v->getInt(at);
      else if constexpr (std::is_same_v<T, long long>) value = v->getLong(at);
      else if constexpr (std::is_same_v<T, float>) value = v->getFloat(at);
      else value = v->getDouble(at);
      if (null) value = nullValueOf<T>();                                  // NaN is the null
      if constexpr (std::is_floating_point_v<T>) value = value == 0 ? T(0) : value;  // -0.0 is 0.0
      std::memcpy(raw, &value, sizeof(T));
      return 0;
    });
  }
  if (!sorted) {
    out.append(reinterpret_cast<const char*>(raw), width);
    return;
  }
  if (null) {
    out.append(static_cast<size_t>(width) + 1, '\0');
    return;
  }
  bool floating = type == DT_FLOAT || type == DT_DOUBLE;
  bool negative = (raw[width - 1] & 0x80) != 0;
  out += '\x01';  // after every null
  for (int b = width - 1; b >= 0; --b) {
    unsigned char c = raw[b];
    if (floating) c = negative ? static_cast<unsigned char>(~c) : (b == width - 1 ? c ^ 0x80 : c);
    else if (b == width - 1 && (type == DT_INT128 || (type != DT_UUID && type != DT_IP && width < 16))) c ^= 0x80;
    out += static_cast<char>(c);
  }
}

// makeKey(args...) / makeSortedKey(args...): a BLOB per row joining the bytes of every
// argument's element (scalars broadcast); equal rows give equal keys. makeSortedKey's
// keys also sort (as bytes) in the order of the rows.
template <bool Sorted>
ConstantPtr makeKeyFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = Sorted ? "makeSortedKey" : "makeKey";
  INDEX n = -1;
  for (const ConstantPtr& v : a) {
    if (!(v->isScalar() || v->isVector())) throwArgument(name, std::string(name) + " takes scalars and vectors.");
    if (v->isScalar()) continue;
    if (n >= 0 && v->size() != n) throwArgument(name, std::string(name) + ": the vector arguments must have one length.");
    n = v->size();
  }
  INDEX rows = n < 0 ? 1 : n;
  std::vector<std::string> keys(rows);
  for (INDEX i = 0; i < rows; ++i)
    for (const ConstantPtr& v : a) appendKeyBytes(name, v, i, Sorted, keys[i]);
  if (n < 0) return Util::createBlob(keys[0]);
  VectorPtr out = Util::createVector(DT_BLOB, 0, rows);
  if (rows > 0) out->appendString(keys.data(), rows);
  return out;
}

// ---- hashing ------------------------------------------------------------------------------------------

// hashBucket(X, buckets): each element's stable hash modulo `buckets` (INT in
// 0 .. buckets - 1), by the value model's hashes, which are stable across runs and
// platforms. Equal values always land in the same bucket; integers hash by value,
// whatever their width.
ConstantPtr hashBucketFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  long long buckets = integerParam("hashBucket", "buckets", a[1]);
  if (buckets < 1 || buckets > INT32_MAX) throwArgument("hashBucket", "hashBucket: buckets must be a positive integer.");
  if (!(x->isScalar() || x->isVector())) throwArgument("hashBucket", "hashBucket expects a scalar or a vector.");
  INDEX n = x->size();
  VectorPtr out = newVector(DT_INT, n);
  int* dst = dataOf<int>(out);
  int type = x->getType();
  auto bucketOf = [buckets](uint64_t h) { return static_cast<int>(h % static_cast<uint64_t>(buckets)); };
  if (type == DT_STRING || type == DT_SYMBOL || type == DT_BLOB || getTypeWidth(type) == 16 || isDecimalType(type)) {
    std::string key;
    for (INDEX i = 0; i < n; ++i) {
      key.clear();
      if (isDecimalType(type)) key = x->isScalar() ? x->getString() : x->getString(i);
      else appendKeyBytes("hashBucket", x, i, false, key);
      dst[i] = bucketOf(hashBytes(key.data(), key.size()));
    }
  } else {
    withStorage(type == DT_VOID ? DT_DOUBLE : type, "hashBucket", [&](auto tag) {
      using T = decltype(tag);
      TypedArray<T> in(x);
      for (INDEX i = 0; i < n; ++i) {
        uint64_t bits = 0;
        if constexpr (std::is_floating_point_v<T>) {
          double d = isNullValue(in.data()[i]) ? DOUBLE_NULL : in.data()[i] == 0 ? 0.0 : static_cast<double>(in.data()[i]);
          std::memcpy(&bits, &d, 8);
        } else {
          bits = static_cast<uint64_t>(static_cast<long long>(in.data()[i]));
        }
        dst[i] = bucketOf(mixHash(bits));
      }
      return 0;
    });
  }
  out->setNullFlag(false);
  return x->isScalar() ? out->get(0) : ConstantPtr(out);
}

// objectChecksum(obj): the CRC-32 of the value's marshalled bytes (LONG): equal values
// of one type and form give equal checksums.
ConstantPtr objectChecksumFn(Heap*, std::vector<ConstantPtr>& a) {
  DataOutputStream out;
  marshalConstant(a[0], out);
  return Util::createLong(codecs::crc32(std::string_view(out.data(), out.size())));
}

const FunctionRegistrar registrars[] = {
    {"complex", twoDoublesFn<DT_COMPLEX>, 2, 2, {"real", "imaginary"}},
    {"hashBucket", hashBucketFn, 2, 2, {"X", "buckets"}},
    {"highDouble", doubleHalfFn<true>, 1, 1, {"X"}},
    {"highLong", longHalfFn<true>, 1, 1, {"X"}},
    {"lowDouble", doubleHalfFn<false>, 1, 1, {"X"}},
    {"lowLong", longHalfFn<false>, 1, 1, {"X"}},
    {"makeKey", makeKeyFn<false>, 1, INT32_MAX, {"args"}},
    {"makeSortedKey", makeKeyFn<true>, 1, INT32_MAX, {"args"}},
    {"objectChecksum", objectChecksumFn, 1, 1, {"obj"}},
    {"point", twoDoublesFn<DT_POINT>, 2, 2, {"X", "Y"}},
    {"signbit", signbitFn, 1, 1, {"X"}},
};

}  // namespace vlm::value_bits_functions
