/*
 * Finds the directory at the tail of the buffer, then walks its entries in order, following each
 * file entry to its local header and data, which is copied or inflated and checked. Every offset
 * and length taken from the archive is read through Reader, which throws when a range leaves the
 * buffer, so the walking code does only the arithmetic. The first failure throws and drops the
 * members gathered so far.
 */
#include "engine/functions/files/zip_archive.h"

#include "engine/codecs/checksums.h"
#include "engine/codecs/compression.h"
#include "engine_support/exceptions.h"

namespace vlm::zip {

namespace zip_detail {

constexpr uint32_t END_OF_DIRECTORY = 0x06054b50;
constexpr uint32_t ZIP64_END_OF_DIRECTORY = 0x06064b50;
constexpr uint32_t ZIP64_LOCATOR = 0x07064b50;
constexpr uint32_t DIRECTORY_ENTRY = 0x02014b50;
constexpr uint32_t LOCAL_HEADER = 0x04034b50;

// Being noreturn lets findEndOfDirectory end on this call without a return value.
[[noreturn]] void fail(const std::string& function, const std::string& source, const std::string& what) {
  throw RuntimeException(function + ": " + source + " is not a valid zip archive: " + what + ".");
}

// Little-endian reads that check the archive's bounds.
struct Reader {
  // The references and the view borrow from the caller, so a Reader must not outlive the arguments
  // of readMembers.
  const std::string& function;
  const std::string& source;
  std::string_view bytes;
  uint64_t get(uint64_t at, int width) const {
    // Subtracting only after `at` is known to be in range avoids the wrap that `at + width` could
    // suffer with a huge 64-bit offset.
    if (at > bytes.size() || static_cast<uint64_t>(width) > bytes.size() - at) fail(function, source, "it is cut short");
    uint64_t v = 0;
    // Starts at the highest byte, so 50 4b 05 06 reads as 0x06054b50. The unsigned cast keeps
    // bytes from 0x80 up from sign-extending into v.
    for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  }
  std::string_view slice(uint64_t at, uint64_t length) const {
    if (at > bytes.size() || length > bytes.size() - at) fail(function, source, "it is cut short");
    return bytes.substr(at, length);
  }
};

// The position of the end-of-directory record: the last signature within the final
// 64 KiB (the record ends with a comment of at most 65535 bytes).
uint64_t findEndOfDirectory(const Reader& r) {
  // 22 bytes is the record without its comment; a smaller buffer would make the subtraction below
  // wrap.
  if (r.bytes.size() < 22) fail(r.function, r.source, "it is too short");
  uint64_t last = r.bytes.size() - 22;
  uint64_t first = last > 65535 ? last - 65535 : 0;
  // The test precedes the decrement, so a 100-byte archive tries 78 down to 0 and the unsigned
  // counter stops cleanly.
  for (uint64_t at = last + 1; at-- > first;)
    if (r.get(at, 4) == END_OF_DIRECTORY) return at;
  fail(r.function, r.source, "it has no end-of-directory record");
}

}  // namespace zip_detail

using namespace zip_detail;

std::vector<ZipMember> readMembers(const std::string& function, const std::string& source, std::string_view bytes) {
  Reader r{function, source, bytes};
  uint64_t end = findEndOfDirectory(r);
  uint64_t entries = r.get(end + 10, 2);
  uint64_t directoryOffset = r.get(end + 16, 4);
  if (entries == 0xFFFF || directoryOffset == 0xFFFFFFFF) {  // a zip64 archive
    // The 20-byte locator lies directly before the end record and holds the position of the zip64
    // record.
    if (end < 20 || r.get(end - 20, 4) != ZIP64_LOCATOR) fail(function, source, "its zip64 locator is missing");
    uint64_t record = r.get(end - 20 + 8, 8);
    if (r.get(record, 4) != ZIP64_END_OF_DIRECTORY) fail(function, source, "its zip64 directory record is missing");
    entries = r.get(record + 32, 8);
    directoryOffset = r.get(record + 48, 8);
  }
  std::vector<ZipMember> members;
  uint64_t at = directoryOffset;
  for (uint64_t i = 0; i < entries; ++i) {
    if (r.get(at, 4) != DIRECTORY_ENTRY) fail(function, source, "its central directory is damaged");
    uint64_t method = r.get(at + 10, 2);
    auto crc = static_cast<uint32_t>(r.get(at + 16, 4));
    uint64_t packedSize = r.get(at + 20, 4), size = r.get(at + 24, 4);
    uint64_t nameLength = r.get(at + 28, 2), extraLength = r.get(at + 30, 2), commentLength = r.get(at + 32, 2);
    uint64_t localOffset = r.get(at + 42, 4);
    std::string name(r.slice(at + 46, nameLength));
    // zip64 sizes and offset, in this order, for the fields that hold 0xFFFFFFFF.
    uint64_t extra = at + 46 + nameLength, extraEnd = extra + extraLength;
    while (extra + 4 <= extraEnd) {
      uint64_t id = r.get(extra, 2), length = r.get(extra + 2, 2);
      if (id == 0x0001) {
        uint64_t field = extra + 4;
        // Only saturated fields are present, so `field` advances only past those read: with size
        // and localOffset saturated, they lie at field and field + 8.
        if (size == 0xFFFFFFFF) size = r.get(field, 8), field += 8;
        if (packedSize == 0xFFFFFFFF) packedSize = r.get(field, 8), field += 8;
        if (localOffset == 0xFFFFFFFF) localOffset = r.get(field, 8);
      }
      extra += 4 + length;
    }
    // Advances before the `continue` below, so skipped directories still lead to the next entry.
    at = extraEnd + commentLength;
    if (!name.empty() && name.back() == '/') continue;  // a directory
    if (r.get(localOffset, 4) != LOCAL_HEADER) fail(function, source, "the header of member " + name + " is missing");
    // The local header has its own name and extra lengths, which may differ from the directory's.
    // With lengths 5 and 0, data starts 35 bytes after localOffset.
    uint64_t dataStart = localOffset + 30 + r.get(localOffset + 26, 2) + r.get(localOffset + 28, 2);
    std::string_view packed = r.slice(dataStart, packedSize);
    ZipMember member{name, std::string()};
    if (method == 0) {
      if (packedSize != size) fail(function, source, "the sizes of member " + name + " disagree");
      member.content.assign(packed);
    } else if (method == 8) {
      if (!codecs::decompress(codecs::Codec::DEFLATE, packed, static_cast<size_t>(size), member.content))
        fail(function, source, "member " + name + " is damaged (its deflate data does not hold the announced " +
                                   std::to_string(size) + " bytes)");
    } else {
      fail(function, source, "member " + name + " uses compression method " + std::to_string(method) +
                                 " (stored and deflate are read)");
    }
    // The checksum covers the unpacked content, so one test serves both methods.
    if (codecs::crc32(member.content) != crc) fail(function, source, "member " + name + " is damaged (CRC mismatch)");
    members.push_back(std::move(member));
  }
  return members;
}

}  // namespace vlm::zip
