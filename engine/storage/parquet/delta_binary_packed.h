// DELTA_BINARY_PACKED: integers as a first value and blocks of deltas, each block
// storing its smallest delta and its miniblocks bit-packed at their own widths. Suits
// sorted or slowly changing integral and temporal columns (timestamps, ids).
//
// Deltas wrap in the column's own width (32 or 64 bits), as readers expect.
#pragma once

#include <cstdint>
#include <string>

namespace vlm::parquet {

void encodeDeltaBinaryPacked(const int32_t* values, size_t count, std::string& out);
void encodeDeltaBinaryPacked(const int64_t* values, size_t count, std::string& out);

// Decodes `count` values; returns the bytes used. Throws on malformed input.
size_t decodeDeltaBinaryPacked(const uint8_t* data, size_t size, int32_t* out, size_t count);
size_t decodeDeltaBinaryPacked(const uint8_t* data, size_t size, int64_t* out, size_t count);

}  // namespace vlm::parquet
