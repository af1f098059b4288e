// Scalars of 16 bytes: INT128, UUID, IPADDR (sixteen zero bytes are the null), and
// POINT and COMPLEX, which hold two doubles (both the double null make the null).
// The bytes are little-endian, as text_format.h describes.
#pragma once

#include <string>

#include "engine/values/scalar.h"

namespace vlm {

// A 16-byte value on its own, with the text conversions of UUIDs.
class Guid {
 public:
  // Sixteen zero bytes, or a new random (version 4) UUID.
  explicit Guid(bool newGuid = false);
  explicit Guid(const unsigned char bytes[16]);
  const unsigned char* bytes() const noexcept { return bytes_; }
  bool isZero() const noexcept;
  std::string getString() const { return getString(bytes_); }

  // "8-4-4-4-12" hex text of 16 bytes ("" for the null).
  static std::string getString(const unsigned char bytes[16]);
  // Writes the 36 characters of the text (no terminating zero); zeros give 36 '0's
  // in the same layout.
  static void toGuid(const unsigned char bytes[16], char* out);
  // Parses UUID text into 16 bytes; false for bad text.
  static bool fromGuid(const char* text, unsigned char out[16]);

 private:
  unsigned char bytes_[16];
};

class Int128 : public Constant {
 public:
  Int128();
  explicit Int128(const unsigned char bytes[16]);
  // A scalar of 16-byte `type` holding `bytes` (zeros when null).
  Int128(int type, const unsigned char* bytes);

  const unsigned char* bytes() const noexcept { return val_; }
  bool isNull() const override;
  void setNull() override;
  int128 getInt128() const override;
  const unsigned char* getBinary() const override { return val_; }
  using Constant::isNull;
  using Constant::getInt128;
  using Constant::getBinary;
  using Constant::setNull;
  bool isNull(INDEX start, int len, char* buf) const override;
  bool isValid(INDEX start, int len, char* buf) const override;
  bool getBinary(INDEX start, int len, int unitLength, unsigned char* buf) const override;
  const unsigned char* getBinaryConst(INDEX start, int len, int unitLength, unsigned char* buf) const override;
  bool getString(INDEX start, int len, std::string* buf) const override;
  bool setBinary(const unsigned char* val, int unitLength) override;
  using Constant::setBinary;
  bool set(INDEX index, const ConstantPtr& value, INDEX valueIndex) override;
  using Constant::set;
  // Takes the bytes of a value of the same type, the null of a void, or parses text.
  bool assign(const ConstantPtr& value) override;
  void fillIfNull(const ConstantPtr& value) override;

  int compare(INDEX index, const ConstantPtr& target) const override;
  uint64_t hash() const override;
  bool equal(const ConstantPtr& other) const override;
  std::string getString() const override;
  using Constant::getString;
  // int128("..."), uuid("..."), ipaddr("..."): the type's conversion of the text.
  std::string getScript() const override;
  ConstantPtr get(const ConstantPtr& index) const override { return scalarGetByIndex(*this, index); }
  using Constant::get;
  ConstantPtr getValue() const override { return new Int128(getType(), val_); }
  ConstantPtr getInstance() const override { return new Int128(getType(), nullptr); }
  int getRawType() const override { return DT_INT128; }
  long long getAllocatedMemory() const override { return 40; }
  // Code form: one byte 0, the type code as two little-endian bytes, the 16 value bytes.
  void serialize(ByteArrayCodeBuffer& buffer) const override;
  using Constant::serialize;

  // A new INT128 from 32 hex digits, or an empty pointer for bad text.
  static ConstantPtr parseInt128(const char* text, int length);
  static bool parseInt128(const char* text, int length, unsigned char out[16]);

 protected:
  unsigned char val_[16];
};

class Uuid : public Int128 {
 public:
  // The null UUID, or a new random one.
  explicit Uuid(bool newUuid = false);
  explicit Uuid(const unsigned char bytes[16]) : Int128(DT_UUID, bytes) {}
  static ConstantPtr parseUuid(const char* text, int length);
};

class IPAddr : public Int128 {
 public:
  IPAddr() : Int128(DT_IP, nullptr) {}
  // Parses the text; bad text gives the null address.
  IPAddr(const char* text, int length);
  explicit IPAddr(const unsigned char bytes[16]) : Int128(DT_IP, bytes) {}
  static ConstantPtr parseIPAddr(const char* text, int length);
  static std::string toString(const unsigned char bytes[16]);
};

// Two doubles: x in bytes 0-7, y in bytes 8-15.
class Double2 : public Int128 {
 public:
  Double2() : Double2(0.0, 0.0) {}
  Double2(double x, double y) : Double2(DT_POINT, x, y) {}
  Double2(int type, double x, double y);
  Double2(int type, const unsigned char bytes[16]) : Int128(type, bytes) {}

  double x() const;
  double y() const;
  bool isNull() const override;
  void setNull() override;
  using Int128::isNull;
  using Int128::setNull;
  std::string getString() const override;
  using Int128::getString;
  std::string getScript() const override;
  ConstantPtr getValue() const override { return new Double2(getType(), val_); }
  ConstantPtr getInstance() const override { return new Double2(getType(), 0.0, 0.0); }
};

class Point : public Double2 {
 public:
  Point(double x = 0.0, double y = 0.0) : Double2(DT_POINT, x, y) {}
  // "(x, y)"; the null point gives "".
  static std::string toString(const unsigned char bytes[16]);
};

class Complex : public Double2 {
 public:
  Complex(double real = 0.0, double imaginary = 0.0) : Double2(DT_COMPLEX, real, imaginary) {}
  // "1.5+2i"; the null gives "".
  static std::string toString(const unsigned char bytes[16]);
};

// Null test, text and script of 16 bytes of a 16-byte `type`.
bool isBinary16Null(int type, const unsigned char* bytes);
std::string binary16Text(int type, const unsigned char* bytes);
std::string binary16Script(int type, const unsigned char* bytes);
// Order of two non-null values of a 16-byte `type`: INT128 as signed numbers, POINT
// and COMPLEX by x then y, UUID and IPADDR as unsigned 128-bit numbers.
int compareBinary16(int type, const unsigned char* a, const unsigned char* b);
// Parses the text of a 16-byte `type` (UUID, IPADDR, INT128); false for bad text.
bool parseBinary16(int type, std::string_view text, unsigned char out[16]);

}  // namespace vlm
