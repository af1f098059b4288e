/*
 * Compresses and restores page bodies by mapping the format's codec ids to the engine's block
 * codecs, while uncompressed pages are plain copies that bypass the mapping.
 */
#include "engine/storage/parquet/page_compression.h"

#include <cstring>

#include "engine/codecs/compression.h"
#include "engine/storage/parquet/parquet_errors.h"

namespace vlm::parquet {

namespace page_compression_detail {

// Fast enough to keep appends close to the speed of writing raw bytes, with most of
// zstd's gain on typical market data.
constexpr int kZstdLevel = 1;

// Uncompressed also ends in the throwing default, so both callers handle it before they come here.
codecs::Codec blockCodec(Codec codec) {
  switch (codec) {
    case Codec::Lz4Raw: return codecs::Codec::LZ4;
    case Codec::Zstd: return codecs::Codec::ZSTD;
    default: throw RuntimeException("Unsupported Parquet compression codec " + std::to_string(static_cast<int>(codec)) + ".");
  }
}

}  // namespace page_compression_detail

using namespace page_compression_detail;

void compressPage(Codec codec, std::string_view input, std::string& out) {
  if (codec == Codec::Uncompressed) {
    out.append(input.data(), input.size());
    return;
  }
  codecs::Codec c = blockCodec(codec);
  // What `out` already holds is kept. With 100 bytes in it and a bound of 60 it grows to 160, and
  // if the codec then uses 35 it is cut back to 135.
  size_t base = out.size();
  out.resize(base + codecs::compressBound(c, input.size()));
  size_t n = codecs::compressInto(c, input, &out[base], out.size() - base, codec == Codec::Zstd ? kZstdLevel : 0);
  out.resize(base + n);
}

void decompressPage(Codec codec, const uint8_t* src, size_t size, uint8_t* dst, size_t dstSize) {
  if (codec == Codec::Uncompressed) {
    // Must precede the copy, which would otherwise write past `dst` or leave part of it unset.
    if (size != dstSize) throwCorruptPage("it does not decompress to its stated size");
    std::memcpy(dst, src, size);
    return;
  }
  std::string_view packed(reinterpret_cast<const char*>(src), size);
  if (!codecs::decompressInto(blockCodec(codec), packed, reinterpret_cast<char*>(dst), dstSize))
    throwCorruptPage("it does not decompress to its stated size");
}

}  // namespace vlm::parquet
