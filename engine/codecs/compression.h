// Block compression of byte strings for the engine's values and files: LZ4 (the raw
// block format, fast), Zstandard (frames, smaller) and raw deflate (RFC 1951, the
// compression of zip members), from liblz4, libzstd and zlib. A compressed block does
// not record its raw size: callers store it next to the block and give it back to
// decompress, which checks that the block decodes to exactly that many bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vlm::codecs {

enum class Codec { LZ4, ZSTD, DEFLATE };

// "lz4", "zstd", "deflate".
const char* codecName(Codec codec);

// The largest compressed size of `rawSize` bytes; RuntimeException when the codec
// can't take that many bytes in one block.
size_t compressBound(Codec codec, size_t rawSize);

// Compresses `raw` into `dst`, which holds at least compressBound(codec, raw.size())
// bytes; returns the compressed size. `level` 0 is the codec's default (LZ4 has one
// level). RuntimeException when the input is too large for the codec.
size_t compressInto(Codec codec, std::string_view raw, char* dst, size_t capacity, int level = 0);
std::string compress(Codec codec, std::string_view raw, int level = 0);

// Decompresses `packed` into the `rawSize` bytes at `dst`; false when the block is
// damaged or does not decode to exactly `rawSize` bytes. Never writes beyond `dst +
// rawSize`.
bool decompressInto(Codec codec, std::string_view packed, char* dst, size_t rawSize);
// The same into `out`; also false when `rawSize` is more than the codec could ever
// expand `packed` to, so that a damaged size never makes a huge allocation.
bool decompress(Codec codec, std::string_view packed, size_t rawSize, std::string& out);

}  // namespace vlm::codecs
