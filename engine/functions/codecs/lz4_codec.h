// The LZ4 block format: a fast byte-oriented compressor (greedy matching through a
// hash table) and a decoder that checks every length and offset against its buffers.
#pragma once

#include <string>
#include <string_view>

namespace vlm::lz4 {

// The LZ4 block of `raw`.
std::string compressBlock(std::string_view raw);

// The `rawSize` bytes a block holds; false when the block is damaged or does not
// decode to exactly `rawSize` bytes.
bool decompressBlock(std::string_view block, size_t rawSize, std::string& out);

}  // namespace vlm::lz4
