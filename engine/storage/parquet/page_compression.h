// Page compression of the Parquet files: UNCOMPRESSED, LZ4_RAW (an LZ4 block) and ZSTD
// (a zstd frame), through the engine's block codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/parquet/parquet_format.h"

namespace vlm::parquet {

// Appends `input` compressed with `codec` to `out`.
void compressPage(Codec codec, std::string_view input, std::string& out);
// Decompresses exactly `size` bytes into `dst` (`dstSize` bytes). Throws
// RuntimeException on an unknown codec or data that does not decompress to that size.
void decompressPage(Codec codec, const uint8_t* src, size_t size, uint8_t* dst, size_t dstSize);

}  // namespace vlm::parquet
