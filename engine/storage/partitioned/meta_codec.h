// The binary form of the storage metadata (database and table metadata, commit records
// and checkpoints): little-endian numbers, length-prefixed texts and engine values in
// the marshal format, framed by a magic and a CRC32C so that a damaged or foreign file
// is refused instead of misread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/marshal/data_stream.h"
#include "engine/values/constant.h"

namespace vlm::storage {

class MetaWriter {
 public:
  void u8(uint8_t v) { check(out_.writeChar(static_cast<char>(v))); }
  void i32(int v) { check(out_.writeInt(v)); }
  void i64(long long v) { check(out_.writeLong(v)); }
  void f64(double v) { check(out_.writeDouble(v)); }
  void text(std::string_view v) { check(out_.writeString(v)); }
  // An engine value (or VOID for an empty pointer).
  void value(const ConstantPtr& v);
  std::string_view bytes() const { return std::string_view(out_.data(), out_.size()); }
  // `magic`, the bytes written, and their CRC32C: the content of a metadata file.
  std::string framed(std::string_view magic) const;

 private:
  static void check(IO_ERR status);
  DataOutputStream out_;
};

class MetaReader {
 public:
  // Reads `bytes`; `what` names them in errors ("Corrupt <what>: ...").
  MetaReader(std::string_view bytes, std::string what);
  // Checks the magic and the CRC of a framed file and reads what lies between.
  static MetaReader framed(std::string_view file, std::string_view magic, std::string what);

  uint8_t u8();
  int i32();
  long long i64();
  double f64();
  std::string text();
  ConstantPtr value();
  // Whether every byte has been read.
  bool atEnd() const { return in_->remaining() == 0; }
  [[noreturn]] void fail(const std::string& why) const;

 private:
  void check(IO_ERR status) const;
  std::unique_ptr<std::string> bytes_;  // on the heap: the stream points into it, moves or not
  std::string what_;
  std::unique_ptr<DataInputStream> in_;
};

}  // namespace vlm::storage
