/*
 * Writes and reads Thrift compact-protocol structs as a byte stream. Both classes keep a stack of
 * last field ids, one entry per open struct, because a field header stores only the distance from
 * the previous id; opening a struct pushes 0 and closing it pops. The writer appends to a string,
 * so calls must follow the order of the message. The reader moves one pointer forward, checks it
 * against the end before taking bytes, and throws on malformed input.
 */
#include "engine/storage/parquet/thrift_compact.h"

#include <cstring>

#include "engine/storage/parquet/parquet_errors.h"
#include "engine_support/exceptions.h"

namespace vlm::parquet {

namespace thrift_compact_detail {
// Limits both the structs open at once in enterStruct and the recursion of skip, so nested input
// cannot exhaust the stack.
constexpr int kMaxDepth = 64;
}  // namespace thrift_compact_detail

using namespace thrift_compact_detail;

// ---- writer --------------------------------------------------------------------------------

void ThriftWriter::varint(uint64_t v) {
  // Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes AC 02,
  // and 0 still takes one byte.
  while (v >= 0x80) {
    out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<char>(v));
}

void ThriftWriter::fieldHeader(int16_t id, ThriftType type) {
  int16_t& last = lastIds_.back();
  int delta = id - last;
  // A step of 1 to 15 shares one byte with the type: field 5 after field 3 as I32 gives 0x25.
  // Other steps leave the high half zero and write the whole id after it.
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<char>((delta << 4) | static_cast<uint8_t>(type)));
  } else {
    out_.push_back(static_cast<char>(type));
    zigzag(id);
  }
  last = id;
}

void ThriftWriter::fieldI8(int16_t id, int8_t v) {
  fieldHeader(id, ThriftType::Byte);
  out_.push_back(static_cast<char>(v));
}

void ThriftWriter::fieldI32(int16_t id, int32_t v) {
  fieldHeader(id, ThriftType::I32);
  zigzag(v);
}

void ThriftWriter::fieldI64(int16_t id, int64_t v) {
  fieldHeader(id, ThriftType::I64);
  zigzag(v);
}

// The value lives in the type code, so no byte follows the header.
void ThriftWriter::fieldBool(int16_t id, bool v) { fieldHeader(id, v ? ThriftType::BoolTrue : ThriftType::BoolFalse); }

void ThriftWriter::fieldBinary(int16_t id, std::string_view v) {
  fieldHeader(id, ThriftType::Binary);
  varint(v.size());
  out_.append(v.data(), v.size());
}

void ThriftWriter::fieldDouble(int16_t id, double v) {
  fieldHeader(id, ThriftType::Double);
  char bytes[8];
  std::memcpy(bytes, &v, 8);
  out_.append(bytes, 8);
}

void ThriftWriter::beginStruct(int16_t id) {
  fieldHeader(id, ThriftType::Struct);
  lastIds_.push_back(0);
}

void ThriftWriter::endStruct() {
  // The stop byte ends the struct; the pop brings back the outer id, from which the next outer
  // field counts.
  out_.push_back(0);
  lastIds_.pop_back();
}

void ThriftWriter::beginList(int16_t id, ThriftType elementType, uint32_t size) {
  fieldHeader(id, ThriftType::List);
  // Three I32 elements give 0x35. A high half of 15 means the count follows, so 20 elements give
  // F5 14.
  if (size < 15) {
    out_.push_back(static_cast<char>((size << 4) | static_cast<uint8_t>(elementType)));
  } else {
    out_.push_back(static_cast<char>(0xF0 | static_cast<uint8_t>(elementType)));
    varint(size);
  }
}

// List elements have no field header, only their own id count; endStruct closes them too.
void ThriftWriter::beginListStruct() { lastIds_.push_back(0); }

void ThriftWriter::elementI32(int32_t v) { zigzag(v); }

void ThriftWriter::elementBinary(std::string_view v) {
  varint(v.size());
  out_.append(v.data(), v.size());
}

void ThriftWriter::finish() { out_.push_back(0); }

// ---- reader --------------------------------------------------------------------------------

uint8_t ThriftReader::byte() {
  if (p_ >= end_) throwCorruptMetadata("it ends early");
  return *p_++;
}

uint64_t ThriftReader::varint() {
  uint64_t v = 0;
  // Ten bytes cover 64 bits; a tenth byte that still asks for more is refused.
  for (int shift = 0; shift < 64; shift += 7) {
    uint8_t b = byte();
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return v;
  }
  throwCorruptMetadata("a varint is too long");
}

bool ThriftReader::nextField(int16_t& id, ThriftType& type) {
  uint8_t b = byte();
  // The struct's id entry stays on the stack until leaveStruct pops it.
  if (b == 0) return false;
  type = static_cast<ThriftType>(b & 0x0F);
  int delta = b >> 4;
  int16_t& last = lastIds_.back();
  id = delta ? static_cast<int16_t>(last + delta) : static_cast<int16_t>(zigzag());
  last = id;
  return true;
}

int32_t ThriftReader::readI32() { return static_cast<int32_t>(zigzag()); }
int64_t ThriftReader::readI64() { return zigzag(); }

double ThriftReader::readDouble() {
  if (end_ - p_ < 8) throwCorruptMetadata("it ends early");
  double v;
  std::memcpy(&v, p_, 8);
  p_ += 8;
  return v;
}

std::string ThriftReader::readBinary() {
  uint64_t n = varint();
  // Checked before the string is allocated, so a damaged length cannot ask for more than the input
  // holds.
  if (n > static_cast<uint64_t>(end_ - p_)) throwCorruptMetadata("a string runs past its end");
  std::string s(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  return s;
}

void ThriftReader::enterStruct() {
  if (lastIds_.size() > kMaxDepth) throwCorruptMetadata("structs nest too deep");
  lastIds_.push_back(0);
}

void ThriftReader::leaveStruct() {
  // The base entry stays, because nextField needs a last id to count from.
  if (lastIds_.size() > 1) lastIds_.pop_back();
}

uint32_t ThriftReader::readListHeader(ThriftType& elementType) {
  uint8_t b = byte();
  elementType = static_cast<ThriftType>(b & 0x0F);
  uint64_t n = b >> 4;
  if (n == 15) n = varint();
  // Each element takes at least one byte, so a larger count cannot be true.
  if (n > static_cast<uint64_t>(end_ - p_)) throwCorruptMetadata("a list is longer than the metadata");
  return static_cast<uint32_t>(n);
}

void ThriftReader::skip(ThriftType type, int depth) {
  // Lists and maps nest without enterStruct, so skip counts its own depth.
  if (depth > kMaxDepth) throwCorruptMetadata("values nest too deep");
  switch (type) {
    case ThriftType::BoolTrue:
    case ThriftType::BoolFalse: return;
    case ThriftType::Byte: byte(); return;
    case ThriftType::I16:
    case ThriftType::I32:
    case ThriftType::I64: varint(); return;
    case ThriftType::Double: readDouble(); return;
    case ThriftType::Binary: {
      uint64_t n = varint();
      if (n > static_cast<uint64_t>(end_ - p_)) throwCorruptMetadata("a string runs past its end");
      p_ += n;
      return;
    }
    case ThriftType::List:
    case ThriftType::Set: {
      ThriftType element;
      uint32_t n = readListHeader(element);
      for (uint32_t i = 0; i < n; ++i) {
        // Booleans in a list take one byte each.
        if (element == ThriftType::BoolTrue || element == ThriftType::BoolFalse) byte();
        else skip(element, depth + 1);
      }
      return;
    }
    case ThriftType::Map: {
      uint64_t n = varint();
      // An empty map is the zero count alone, without the byte of key and value types.
      if (n == 0) return;
      uint8_t kv = byte();
      for (uint64_t i = 0; i < n; ++i) {
        skip(static_cast<ThriftType>(kv >> 4), depth + 1);
        skip(static_cast<ThriftType>(kv & 0x0F), depth + 1);
      }
      return;
    }
    case ThriftType::Struct: {
      enterStruct();
      int16_t id;
      ThriftType t;
      while (nextField(id, t)) skip(t, depth + 1);
      leaveStruct();
      return;
    }
    default: throwCorruptMetadata("unknown field type " + std::to_string(static_cast<int>(type)));
  }
}

}  // namespace vlm::parquet
