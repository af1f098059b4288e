// Checksums and digests of byte strings: CRC-32 (the zlib / PNG polynomial), MD5 and
// base64 (RFC 4648, with padding).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vlm::digests {

// CRC-32 of `bytes`, continuing from `crc` (0 to start).
uint32_t crc32(std::string_view bytes, uint32_t crc = 0);
// The 16 bytes of the MD5 digest.
std::string md5(std::string_view bytes);
std::string base64Encode(std::string_view bytes);
// False when `text` is not base64 (blanks and line breaks are skipped; padding optional).
bool base64Decode(std::string_view text, std::string& out);

}  // namespace vlm::digests
