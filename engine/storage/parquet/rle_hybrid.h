// The RLE / bit-packed hybrid encoding of Parquet, used for definition and repetition
// levels and for dictionary indices: runs of one repeated value, and groups of eight
// values packed in `bitWidth` bits each (least significant bit first).
#pragma once

#include <cstdint>
#include <string>

namespace vlm::parquet {

// Bits needed for values up to `maxValue` (0 for 0).
int bitWidthOf(uint64_t maxValue);

// Appends the hybrid encoding of `count` values to `out` (no length prefix). Runs of
// eight or more equal values become RLE runs; the rest is bit-packed.
void encodeRleHybrid(const uint32_t* values, size_t count, int bitWidth, std::string& out);
// `count` copies of one value: a single RLE run.
void encodeRleRun(uint32_t value, size_t count, int bitWidth, std::string& out);

// Decodes `count` values of the hybrid encoding at [data, data + size) into `out`.
// Returns the bytes used; throws RuntimeException on malformed or short input.
size_t decodeRleHybrid(const uint8_t* data, size_t size, int bitWidth, uint32_t* out, size_t count);

// Packs `count` values (a multiple of 8 is padded with zeros) into `bitWidth` bits each.
void packBits(const uint64_t* values, size_t count, int bitWidth, std::string& out);
// Unpacks `count` values of `bitWidth` bits (up to 64) from `data`, which must hold
// at least (count * bitWidth + 7) / 8 bytes.
void unpackBits(const uint8_t* data, size_t count, int bitWidth, uint64_t* out);
// The same where `readable` bytes (at least those) may be read from `data`: faster
// when there are 8 or more to spare.
void unpackBits(const uint8_t* data, size_t count, int bitWidth, uint64_t* out, size_t readable);

// Unsigned LEB128 varints, and zigzag-encoded signed ones.
void writeVarint(uint64_t v, std::string& out);
void writeZigzag(int64_t v, std::string& out);
// Reads a varint at `p` (advanced past it); throws on input that ends early.
uint64_t readVarint(const uint8_t*& p, const uint8_t* end);
int64_t readZigzag(const uint8_t*& p, const uint8_t* end);

}  // namespace vlm::parquet
