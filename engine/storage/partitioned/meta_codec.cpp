/*
 * Turns metadata fields into a checksummed byte string and back. Writes append to one stream,
 * which framed() wraps between a magic and a CRC32C; on the way back the frame is verified before
 * a field is read. Plain numbers carry no tag, so fields must be read in the order they were
 * written. Stream errors end in a RuntimeException in both directions.
 */
#include "engine/storage/partitioned/meta_codec.h"

#include <cstring>

#include "engine/marshal/constant_marshal.h"
#include "engine/storage/fs/crc32c.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::storage {

void MetaWriter::check(IO_ERR status) {
  if (status != OK) throw RuntimeException(std::string("Can't encode storage metadata: ") + ioErrorText(status) + ".");
}

void MetaWriter::value(const ConstantPtr& v) { marshalConstant(v ? v : Util::voidConstant(), out_); }

std::string MetaWriter::framed(std::string_view magic) const {
  std::string out(magic);
  out.append(out_.data(), out_.size());
  // The checksum covers the magic as well as the payload, so the reader must compute it over
  // everything except the last four bytes.
  uint32_t crc = crc32c(out.data(), out.size());
  char b[4];
  std::memcpy(b, &crc, 4);
  out.append(b, 4);
  return out;
}

MetaReader::MetaReader(std::string_view bytes, std::string what)
    : bytes_(std::make_unique<std::string>(bytes)), what_(std::move(what)) {
  // The stream takes its length as an int, so a larger size has to be refused before the cast
  // below.
  if (bytes_->size() > static_cast<size_t>(INT32_MAX)) fail("it is too large");
  in_ = std::make_unique<DataInputStream>(bytes_->data(), static_cast<int>(bytes_->size()));
}

MetaReader MetaReader::framed(std::string_view file, std::string_view magic, std::string what) {
  // The length test guards the subtractions below against wrapping. A file of exactly the magic
  // and four checksum bytes passes and has an empty payload.
  if (file.size() < magic.size() + 4 || file.substr(0, magic.size()) != magic)
    throw RuntimeException("Corrupt " + what + ": it is not a file of this kind.");
  uint32_t crc;
  std::memcpy(&crc, file.data() + file.size() - 4, 4);
  if (crc32c(file.data(), file.size() - 4) != crc) throw RuntimeException("Corrupt " + what + ": its checksum does not match.");
  return MetaReader(file.substr(magic.size(), file.size() - magic.size() - 4), std::move(what));
}

void MetaReader::fail(const std::string& why) const { throw RuntimeException("Corrupt " + what_ + ": " + why + "."); }

void MetaReader::check(IO_ERR status) const {
  if (status != OK) fail("it ends early");
}

uint8_t MetaReader::u8() {
  char c = 0;
  check(in_->readChar(c));
  return static_cast<uint8_t>(c);
}
int MetaReader::i32() {
  int v = 0;
  check(in_->readInt(v));
  return v;
}
long long MetaReader::i64() {
  long long v = 0;
  check(in_->readLong(v));
  return v;
}
double MetaReader::f64() {
  double v = 0;
  check(in_->readDouble(v));
  return v;
}
std::string MetaReader::text() {
  std::string v;
  check(in_->readString(v));
  return v;
}
ConstantPtr MetaReader::value() {
  try {
    return unmarshalConstant(*in_);
  } catch (const RuntimeException& e) {
    fail(e.what());
  }
}

}  // namespace vlm::storage
