/*
 * Compression sizes the buffer with compressBound, fills it through compressInto and trims it to
 * the bytes written. Decompression first rejects impossible sizes, then allocates and lets
 * decompressInto check the exact length. Unusable arguments and failing compressors throw, while a
 * block that can't be decoded gives false. The size checks come before the casts to the int and
 * 32-bit lengths that liblz4 and zlib take.
 */
#include "engine/codecs/compression.h"

#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <climits>

#include "engine_support/exceptions.h"

namespace vlm::codecs {

namespace compression_detail {

// The most each codec can expand its input: LZ4 about 255 times, deflate 1032 times,
// a Zstandard block of 128 KiB takes at least 4 bytes.
size_t maxExpansion(Codec codec) {
  switch (codec) {
    case Codec::LZ4: return 256;
    case Codec::DEFLATE: return 1032;
    case Codec::ZSTD: return 32768;
  }
  // Reached only by a value outside the enum; 1 keeps the division in decompress valid.
  return 1;
}

// Being noreturn, it can also end the functions below whose switch has returned for each codec.
[[noreturn]] void tooLarge(Codec codec) {
  throw RuntimeException(std::string("The data is too large for one ") + codecName(codec) + " block.");
}

// zlib's stream lengths are 32-bit.
constexpr size_t ZLIB_MAX = UINT_MAX;

size_t deflateRaw(std::string_view raw, char* dst, size_t capacity, int level) {
  z_stream s{};
  // Negative window bits select raw deflate, without zlib's header and trailer. Level 0 is mapped
  // to the default because zlib itself takes 0 as "store without compressing".
  if (deflateInit2(&s, level == 0 ? Z_DEFAULT_COMPRESSION : level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw RuntimeException("The deflate compressor could not start.");
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  s.avail_in = static_cast<uInt>(raw.size());
  s.next_out = reinterpret_cast<Bytef*>(dst);
  // A plain cast would wrap: a capacity of exactly 4 GiB would become 0.
  s.avail_out = static_cast<uInt>(capacity > ZLIB_MAX ? ZLIB_MAX : capacity);
  // With Z_FINISH in a single call, Z_STREAM_END means that all input was consumed and all output
  // fitted; any other status leaves an incomplete block.
  int status = deflate(&s, Z_FINISH);
  size_t written = s.total_out;
  deflateEnd(&s);
  if (status != Z_STREAM_END) throw RuntimeException("The deflate compressor failed.");
  return written;
}

bool inflateRaw(std::string_view packed, char* dst, size_t rawSize) {
  z_stream s{};
  if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return false;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  s.avail_in = static_cast<uInt>(packed.size());
  s.next_out = reinterpret_cast<Bytef*>(dst);
  s.avail_out = static_cast<uInt>(rawSize);
  int status = inflate(&s, Z_FINISH);
  // Both tests are needed: a stream may end properly after too few bytes, and one that holds more
  // than rawSize bytes runs out of room before its end.
  bool whole = status == Z_STREAM_END && s.total_out == rawSize;
  inflateEnd(&s);
  return whole;
}

}  // namespace compression_detail

using namespace compression_detail;

const char* codecName(Codec codec) {
  switch (codec) {
    case Codec::LZ4: return "lz4";
    case Codec::ZSTD: return "zstd";
    case Codec::DEFLATE: return "deflate";
  }
  return "";
}

size_t compressBound(Codec codec, size_t rawSize) {
  switch (codec) {
    case Codec::LZ4:
      if (rawSize > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) tooLarge(codec);
      return static_cast<size_t>(LZ4_compressBound(static_cast<int>(rawSize)));
    case Codec::ZSTD: {
      size_t bound = ZSTD_compressBound(rawSize);
      if (ZSTD_isError(bound)) tooLarge(codec);
      return bound;
    }
    case Codec::DEFLATE: {
      if (rawSize > ZLIB_MAX) tooLarge(codec);
      // Without a stream, zlib gives a conservative bound that does not depend on the level chosen
      // later.
      size_t bound = deflateBound(nullptr, static_cast<uLong>(rawSize));
      // The bound is larger than the input, so it can pass the 32-bit limit even when rawSize does
      // not.
      if (bound > ZLIB_MAX) tooLarge(codec);
      return bound;
    }
  }
  tooLarge(codec);
}

size_t compressInto(Codec codec, std::string_view raw, char* dst, size_t capacity, int level) {
  // This call also throws for inputs beyond the codec's limit, which keeps the narrowing casts
  // below in range.
  if (capacity < compressBound(codec, raw.size()))
    throw RuntimeException(std::string("The buffer for the ") + codecName(codec) + " block is too small.");
  switch (codec) {
    case Codec::LZ4: {
      int capped = capacity > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(capacity);
      int written = LZ4_compress_default(raw.data(), dst, static_cast<int>(raw.size()), capped);
      if (written <= 0) throw RuntimeException("The lz4 compressor failed.");
      return static_cast<size_t>(written);
    }
    case Codec::ZSTD: {
      size_t written = ZSTD_compress(dst, capacity, raw.data(), raw.size(), level == 0 ? ZSTD_CLEVEL_DEFAULT : level);
      if (ZSTD_isError(written)) throw RuntimeException(std::string("The zstd compressor failed: ") + ZSTD_getErrorName(written));
      return written;
    }
    case Codec::DEFLATE: return deflateRaw(raw, dst, capacity, level);
  }
  tooLarge(codec);
}

std::string compress(Codec codec, std::string_view raw, int level) {
  std::string out(compressBound(codec, raw.size()), '\0');
  out.resize(compressInto(codec, raw, out.data(), out.size(), level));
  return out;
}

bool decompressInto(Codec codec, std::string_view packed, char* dst, size_t rawSize) {
  switch (codec) {
    case Codec::LZ4: {
      if (packed.size() > static_cast<size_t>(INT_MAX) || rawSize > static_cast<size_t>(INT_MAX)) return false;
      int n = LZ4_decompress_safe(packed.data(), dst, static_cast<int>(packed.size()), static_cast<int>(rawSize));
      return n >= 0 && static_cast<size_t>(n) == rawSize;
    }
    case Codec::ZSTD: {
      // A frame may leave out its size, and then only the check after decoding decides. The value
      // for an unreadable header is a huge number, so it fails the comparison with an ordinary
      // rawSize.
      unsigned long long announced = ZSTD_getFrameContentSize(packed.data(), packed.size());
      if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced != rawSize) return false;
      size_t n = ZSTD_decompress(dst, rawSize, packed.data(), packed.size());
      return !ZSTD_isError(n) && n == rawSize;
    }
    case Codec::DEFLATE:
      if (packed.size() > ZLIB_MAX || rawSize > ZLIB_MAX) return false;
      return inflateRaw(packed, dst, rawSize);
  }
  return false;
}

bool decompress(Codec codec, std::string_view packed, size_t rawSize, std::string& out) {
  out.clear();
  // Dividing avoids the overflow that multiplying packed.size() could cause. With 10 packed LZ4
  // bytes the limit is 26: a rawSize of 6911 gives 26 and goes on, 6912 gives 27 and is refused.
  // The 16 is slack for very short blocks.
  if (rawSize / maxExpansion(codec) > packed.size() + 16) return false;
  out.resize(rawSize);
  if (decompressInto(codec, packed, out.data(), rawSize)) return true;
  // A failed decoder may have written part of the output, so it is dropped.
  out.clear();
  return false;
}

}  // namespace vlm::codecs
