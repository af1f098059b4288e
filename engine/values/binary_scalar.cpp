/*
 * Gives 16-byte scalars their null tests, text, order, parsing and code form, all working on raw
 * bytes plus a type code. The free functions branch on the type: POINT and COMPLEX are read as two
 * doubles, the rest as one block whose most significant byte is byte 15. The scalar classes keep
 * their value in one shared 16-byte array and pass it with their type to those functions, so a
 * rule changed there reaches the scalars too. Text comes in through the parsers, either directly
 * or through assign, which also takes nulls and values of the same type.
 */
#include "engine/values/binary_scalar.h"

#include <cstring>

#include "engine/codecs/crypto.h"
#include "engine/types/text_format.h"
#include "engine/values/code_buffer.h"
#include "engine/values/literal_text.h"

namespace vlm {

namespace binary_scalar_detail {

// Random UUIDs may name things other sessions must not guess, so their bytes come
// from the system's cryptographic random source rather than a seeded generator.
inline void randomUuidBytes(unsigned char out[16]) {
  crypto::randomBytes(out, 16);
  // Version 4 (the 13th hex digit) and the RFC 4122 variant (the 17th): bytes 9 and 7
  // hold those digits, byte 15 being the first.
  out[9] = static_cast<unsigned char>((out[9] & 0x0f) | 0x40);
  // Only the top two bits are forced, so 0xff becomes 0xbf and the 17th digit is 8, 9, a or b. The
  // 4 set in byte 9 also keeps a generated UUID from being the all-zero null.
  out[7] = static_cast<unsigned char>((out[7] & 0x3f) | 0x80);
}

inline bool allZero(const unsigned char* bytes) {
  for (int i = 0; i < 16; ++i)
    if (bytes[i]) return false;
  return true;
}

// Copies instead of casting the pointer, because the bytes need not be aligned for a double.
inline void readDoubles(const unsigned char* bytes, double& x, double& y) {
  std::memcpy(&x, bytes, 8);
  std::memcpy(&y, bytes + 8, 8);
}

inline bool isTwoDoubles(int type) { return type == DT_POINT || type == DT_COMPLEX; }

}  // namespace binary_scalar_detail

// ---- helpers by type ---------------------------------------------------------------------------
bool isBinary16Null(int type, const unsigned char* bytes) {
  // Zero bytes are the ordinary value (0, 0) here, so these types need their own null. A pair with
  // just one null half still counts as a value.
  if (binary_scalar_detail::isTwoDoubles(type)) {
    double x, y;
    binary_scalar_detail::readDoubles(bytes, x, y);
    return x == DOUBLE_NULL && y == DOUBLE_NULL;
  }
  return binary_scalar_detail::allZero(bytes);
}

std::string binary16Text(int type, const unsigned char* bytes) {
  switch (type) {
    case DT_UUID: return text::formatUuid(bytes);
    case DT_IP: return text::formatIPAddr(bytes);
    case DT_POINT: return Point::toString(bytes);
    case DT_COMPLEX: return Complex::toString(bytes);
    default: return text::formatInt128(bytes);
  }
}

std::string binary16Script(int type, const unsigned char* bytes) {
  if (binary_scalar_detail::isTwoDoubles(type)) {
    // The null is spelled out as two NULLs because the text of a null point or complex is empty
    // and would give no arguments.
    if (isBinary16Null(type, bytes)) return lowerCaseTypeName(type) + "(NULL, NULL)";
    double x, y;
    binary_scalar_detail::readDoubles(bytes, x, y);
    return lowerCaseTypeName(type) + "(" + text::formatDouble(x) + ", " + text::formatDouble(y) + ")";
  }
  return lowerCaseTypeName(type) + "(" + quoteScriptString(binary16Text(type, bytes)) + ")";
}

int compareBinary16(int type, const unsigned char* a, const unsigned char* b) {
  if (binary_scalar_detail::isTwoDoubles(type)) {
    double ax, ay, bx, by;
    binary_scalar_detail::readDoubles(a, ax, ay);
    binary_scalar_detail::readDoubles(b, bx, by);
    if (ax != bx) return ax < bx ? -1 : 1;
    if (ay != by) return ay < by ? -1 : 1;
    return 0;
  }
  // Sixteen 0xff bytes are -1 as INT128 and sort before 1, while the same bytes as a UUID sort
  // after every other value.
  if (type == DT_INT128) {
    int128 x, y;
    std::memcpy(&x, a, 16);
    std::memcpy(&y, b, 16);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Starts at byte 15, the most significant one, so the first difference decides and the order
  // matches that of the printed hex digits.
  for (int i = 15; i >= 0; --i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

bool parseBinary16(int type, std::string_view text, unsigned char out[16]) {
  switch (type) {
    case DT_UUID: return text::parseUuid(text, out);
    case DT_IP: return text::parseIPAddr(text, out);
    case DT_INT128: return text::parseInt128(text, out);
    // POINT and COMPLEX have no text form to parse, so assigning non-null text to them fails.
    default: return false;
  }
}

// ---- Guid -------------------------------------------------------------------------------------------
Guid::Guid(bool newGuid) {
  if (newGuid) binary_scalar_detail::randomUuidBytes(bytes_);
  else std::memset(bytes_, 0, 16);
}

Guid::Guid(const unsigned char bytes[16]) { std::memcpy(bytes_, bytes, 16); }

bool Guid::isZero() const noexcept { return binary_scalar_detail::allZero(bytes_); }

std::string Guid::getString(const unsigned char bytes[16]) { return text::formatUuid(bytes); }

void Guid::toGuid(const unsigned char bytes[16], char* out) {
  static const char digits[] = "0123456789abcdef";
  int pos = 0;
  // Each byte gives two digits, high half first. Four bytes bring pos to 8, where the first dash
  // goes; 32 digits and 4 dashes fill exactly 36 characters, which out must have room for.
  for (int i = 15; i >= 0; --i) {
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) out[pos++] = '-';
    out[pos++] = digits[bytes[i] >> 4];
    out[pos++] = digits[bytes[i] & 15];
  }
}

bool Guid::fromGuid(const char* text, unsigned char out[16]) {
  return text::parseUuid(text ? std::string_view(text) : std::string_view(), out);
}

// ---- Int128 -----------------------------------------------------------------------------------------
Int128::Int128() : Int128(DT_INT128, nullptr) {}

Int128::Int128(const unsigned char bytes[16]) : Int128(DT_INT128, bytes) {}

// Without bytes the value is all zeros, which is the null for INT128, UUID and IPADDR but the
// value (0, 0) for the two-double types.
Int128::Int128(int type, const unsigned char* bytes) : Constant(DF_SCALAR, type) {
  if (bytes) std::memcpy(val_, bytes, 16);
  else std::memset(val_, 0, 16);
}

bool Int128::isNull() const { return isBinary16Null(getType(), val_); }

void Int128::setNull() { std::memset(val_, 0, 16); }

int128 Int128::getInt128() const {
  int128 v;
  std::memcpy(&v, val_, 16);
  return v;
}

// The start index is ignored in these bulk reads: a scalar repeats its one value for all len rows.
bool Int128::isNull(INDEX, int len, char* buf) const {
  char n = isNull() ? 1 : 0;
  for (int i = 0; i < len; ++i) buf[i] = n;
  return true;
}

bool Int128::isValid(INDEX, int len, char* buf) const {
  char v = isNull() ? 0 : 1;
  for (int i = 0; i < len; ++i) buf[i] = v;
  return true;
}

bool Int128::getBinary(INDEX, int len, int unitLength, unsigned char* buf) const {
  if (unitLength != 16) return false;
  for (int i = 0; i < len; ++i) std::memcpy(buf + 16 * i, val_, 16);
  return true;
}

const unsigned char* Int128::getBinaryConst(INDEX start, int len, int unitLength, unsigned char* buf) const {
  // A returned pointer has no way to report a wrong unit length as getBinary's false does, hence
  // the exception.
  if (!getBinary(start, len, unitLength, buf)) throw RuntimeException("A 16-byte scalar is read in units of 16 bytes.");
  return buf;
}

bool Int128::getString(INDEX, int len, std::string* buf) const {
  std::string text = getString();
  for (int i = 0; i < len; ++i) buf[i] = text;
  return true;
}

bool Int128::setBinary(const unsigned char* val, int unitLength) {
  if (unitLength != 16) return false;
  std::memcpy(val_, val, 16);
  return true;
}

bool Int128::set(INDEX, const ConstantPtr& value, INDEX valueIndex) { return assign(value->get(valueIndex)); }

bool Int128::assign(const ConstantPtr& value) {
  // Nulls are handled before any parsing, so a null text stores the null of this type, even for a
  // point, which can't be parsed.
  if (value->getType() == DT_VOID || (value->isNull() && value->getCategory() == LITERAL)) {
    setNull();
    return true;
  }
  if (value->getCategory() == LITERAL) {
    // Parsed into a local first, so bad text returns false and leaves the old value as it was.
    unsigned char parsed[16];
    if (!parseBinary16(getType(), value->getString(), parsed)) return false;
    std::memcpy(val_, parsed, 16);
    return true;
  }
  // An equal size is not enough: a UUID is refused by an INT128 although both have 16 bytes.
  if (value->getType() != getType()) return false;
  std::memcpy(val_, value->getBinary(), 16);
  return true;
}

void Int128::fillIfNull(const ConstantPtr& value) {
  if (isNull()) assign(value);
}

// Nulls sort before all values and equal each other. They must be settled first, since
// compareBinary16 expects two non-null values. The target's bytes are read as this scalar's type,
// so the caller must pass a matching one.
int Int128::compare(INDEX, const ConstantPtr& target) const {
  if (isNull()) return target->isNull() ? 0 : -1;
  if (target->isNull()) return 1;
  return compareBinary16(getType(), val_, target->getBinary());
}

// Covers the same bytes that equal compares, so equal values hash alike. The type is not mixed in.
uint64_t Int128::hash() const { return hashBytes(val_, 16); }

bool Int128::equal(const ConstantPtr& other) const {
  if (!other || !other->isScalar() || other->getType() != getType()) return false;
  if (isNull() || other->isNull()) return isNull() && other->isNull();
  return std::memcmp(val_, other->getBinary(), 16) == 0;
}

std::string Int128::getString() const { return isNull() ? std::string() : binary16Text(getType(), val_); }

std::string Int128::getScript() const { return binary16Script(getType(), val_); }

ConstantPtr Int128::parseInt128(const char* text, int length) {
  unsigned char bytes[16];
  if (!parseInt128(text, length, bytes)) return ConstantPtr();
  return new Int128(bytes);
}

bool Int128::parseInt128(const char* text, int length, unsigned char out[16]) {
  // A negative length counts as empty text; converted to an unsigned size it would become huge.
  return text::parseInt128(std::string_view(text, length > 0 ? length : 0), out);
}

// ---- Uuid and IPAddr -------------------------------------------------------------------------------
Uuid::Uuid(bool newUuid) : Int128(DT_UUID, nullptr) {
  // The base constructor has already zeroed the bytes, so without newUuid this stays the null.
  if (newUuid) binary_scalar_detail::randomUuidBytes(val_);
}

ConstantPtr Uuid::parseUuid(const char* text, int length) {
  unsigned char bytes[16];
  if (!text::parseUuid(std::string_view(text, length > 0 ? length : 0), bytes)) return ConstantPtr();
  return new Uuid(bytes);
}

IPAddr::IPAddr(const char* text, int length) : Int128(DT_IP, nullptr) {
  // A failed parse resets the bytes, so nothing it may have written remains. parseIPAddr returns
  // an empty pointer instead, which lets a caller tell bad text from a null address.
  if (!text::parseIPAddr(std::string_view(text, length > 0 ? length : 0), val_)) setNull();
}

ConstantPtr IPAddr::parseIPAddr(const char* text, int length) {
  unsigned char bytes[16];
  if (!text::parseIPAddr(std::string_view(text, length > 0 ? length : 0), bytes)) return ConstantPtr();
  return new IPAddr(bytes);
}

std::string IPAddr::toString(const unsigned char bytes[16]) { return text::formatIPAddr(bytes); }

// ---- Double2, Point, Complex -----------------------------------------------------------------------
Double2::Double2(int type, double x, double y) : Int128(type, nullptr) {
  std::memcpy(val_, &x, 8);
  std::memcpy(val_ + 8, &y, 8);
}

double Double2::x() const {
  double v;
  std::memcpy(&v, val_, 8);
  return v;
}

double Double2::y() const {
  double v;
  std::memcpy(&v, val_ + 8, 8);
  return v;
}

bool Double2::isNull() const { return isBinary16Null(getType(), val_); }

// Replaces the zero fill of the base class, which would store the point (0, 0) instead of a null.
void Double2::setNull() {
  double n = DOUBLE_NULL;
  std::memcpy(val_, &n, 8);
  std::memcpy(val_ + 8, &n, 8);
}

// Needs no null test of its own, since the toString of Point and Complex returns empty text for
// the null.
std::string Double2::getString() const { return binary16Text(getType(), val_); }

std::string Double2::getScript() const { return binary16Script(getType(), val_); }

std::string Point::toString(const unsigned char bytes[16]) {
  if (isBinary16Null(DT_POINT, bytes)) return "";
  double x, y;
  binary_scalar_detail::readDoubles(bytes, x, y);
  return "(" + text::formatDouble(x) + ", " + text::formatDouble(y) + ")";
}

std::string Complex::toString(const unsigned char bytes[16]) {
  if (isBinary16Null(DT_COMPLEX, bytes)) return "";
  double re, im;
  binary_scalar_detail::readDoubles(bytes, re, im);
  std::string imText = text::formatDouble(im);
  // A negative imaginary part brings its own sign, so 1.5 and -2 give "1.5-2i"; otherwise a plus
  // must separate the two numbers.
  if (imText[0] != '-') imText = "+" + imText;
  return text::formatDouble(re) + imText + "i";
}

// Writes 19 bytes, 3 of header and 16 of value. A null has no marker and goes out as its own
// bytes, so a reader needs the type to recognise it.
void Int128::serialize(ByteArrayCodeBuffer& buffer) const {
  writeScalarCodeHeader(buffer, getType());
  buffer.write(reinterpret_cast<const char*>(val_), 16);
}

}  // namespace vlm
