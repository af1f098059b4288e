// Checksums and fast non-cryptographic hashes of byte strings: CRC-32 (the zlib / PNG /
// zip polynomial, from zlib) and XXH64 (from xxHash), which decides where data lies on
// disk wherever a stable hash of bytes is needed.
#pragma once

#include <cstdint>
#include <string_view>

namespace vlm::codecs {

// CRC-32 of `bytes`, continuing from `crc` (0 to start).
uint32_t crc32(std::string_view bytes, uint32_t crc = 0);

// XXH64 of `bytes` with `seed`; the same on every platform and release.
uint64_t xxhash64(std::string_view bytes, uint64_t seed = 0);

}  // namespace vlm::codecs
