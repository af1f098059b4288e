// The Thrift compact protocol, as far as the Parquet footer and page headers need it:
// structs of fields (integers, doubles, booleans, binary, nested structs, lists) written
// and read with varints and zigzag integers. The reader skips fields it does not know,
// so metadata written by other programs with more fields still reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vlm::parquet {

// Compact-protocol type codes of fields and list elements.
enum class ThriftType : uint8_t {
  Stop = 0,
  BoolTrue = 1,
  BoolFalse = 2,
  Byte = 3,
  I16 = 4,
  I32 = 5,
  I64 = 6,
  Double = 7,
  Binary = 8,
  List = 9,
  Set = 10,
  Map = 11,
  Struct = 12,
};

class ThriftWriter {
 public:
  // Fields of the current struct, in increasing id order.
  void fieldI8(int16_t id, int8_t v);
  void fieldI32(int16_t id, int32_t v);
  void fieldI64(int16_t id, int64_t v);
  void fieldBool(int16_t id, bool v);
  void fieldBinary(int16_t id, std::string_view v);
  void fieldDouble(int16_t id, double v);
  // A nested struct: its fields follow, then endStruct().
  void beginStruct(int16_t id);
  void endStruct();
  // A list of `size` elements of `elementType`; the elements follow (structs opened
  // with beginListStruct, scalars with the element writers below).
  void beginList(int16_t id, ThriftType elementType, uint32_t size);
  void beginListStruct();
  void elementI32(int32_t v);
  void elementBinary(std::string_view v);
  // Ends the outermost struct (the message itself).
  void finish();

  const std::string& bytes() const noexcept { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void fieldHeader(int16_t id, ThriftType type);
  void varint(uint64_t v);
  void zigzag(int64_t v) { varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }

  std::string out_;
  std::vector<int16_t> lastIds_{0};
};

// Reads one struct at a time. A malformed or truncated input throws RuntimeException
// ("Corrupt Parquet metadata: ...").
class ThriftReader {
 public:
  ThriftReader(const uint8_t* data, size_t size) : p_(data), end_(data + size), begin_(data) {}

  // The next field of the current struct: false at its end (the stop byte is consumed).
  bool nextField(int16_t& id, ThriftType& type);
  int8_t readI8() { return static_cast<int8_t>(byte()); }
  int32_t readI32();
  int64_t readI64();
  bool readBool(ThriftType type) const { return type == ThriftType::BoolTrue; }
  double readDouble();
  std::string readBinary();
  // Enters a nested struct field (the field header was read); leave it by reading
  // fields until nextField answers false.
  void enterStruct();
  // Leaves a struct entered with enterStruct or beginListStruct.
  void leaveStruct();
  // A list header: element type and count.
  uint32_t readListHeader(ThriftType& elementType);
  // Entering one struct element of a list.
  void beginListStruct() { enterStruct(); }
  // Skips one value of the given type (a field's or a list element's).
  void skip(ThriftType type, int depth = 0);
  // Bytes read so far.
  size_t position() const noexcept { return static_cast<size_t>(p_ - begin_); }

 private:
  uint8_t byte();
  uint64_t varint();
  int64_t zigzag() {
    uint64_t v = varint();
    return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
  }

  const uint8_t* p_;
  const uint8_t* end_;
  const uint8_t* begin_;
  std::vector<int16_t> lastIds_{0};
};

}  // namespace vlm::parquet
