// Bytes written as text and read back: base64 (RFC 4648, from OpenSSL) and hex.
#pragma once

#include <string>
#include <string_view>

namespace vlm::codecs {

// Base64 with padding.
std::string base64Encode(std::string_view bytes);
// The bytes of base64 text; false when `text` is not base64. Blanks and line breaks
// are skipped, padding is optional, and the URL-safe alphabet ('-', '_') is read too.
bool base64Decode(std::string_view text, std::string& out);

// The bytes of hex text (either case); RuntimeException on text that is not an even
// number of hex digits.
std::string hexDecode(std::string_view text);

}  // namespace vlm::codecs
