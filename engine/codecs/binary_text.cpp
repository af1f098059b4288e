#include "engine/codecs/binary_text.h"

#include <openssl/evp.h>

#include <algorithm>

#include "engine_support/exceptions.h"

namespace vlm::codecs {

namespace binary_text_detail {

// Bytes per call to OpenSSL's block coders, which take int lengths: whole groups of
// three bytes (encoding) and four characters (decoding).
constexpr size_t ENCODE_CHUNK = 3 << 20;
constexpr size_t DECODE_CHUNK = 4 << 20;

// The value of a base64 character in either alphabet, -1 for any other character.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace binary_text_detail

using namespace binary_text_detail;

std::string base64Encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  size_t written = 0;
  for (size_t at = 0; at < bytes.size(); at += ENCODE_CHUNK) {
    size_t n = std::min(ENCODE_CHUNK, bytes.size() - at);
    written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                   reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                   static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

bool base64Decode(std::string_view text, std::string& out) {
  out.clear();
  // The characters in the standard alphabet, without blanks and padding; padding may
  // only end the text, and at most two of it.
  std::string digits;
  digits.reserve(text.size());
  size_t padding = 0;
  for (char c : text) {
    if (isBlank(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    int v = base64Value(c);
    if (v < 0 || padding > 0) return false;
    digits += c == '-' ? '+' : c == '_' ? '/' : c;
  }
  size_t tail = digits.size() % 4;
  if (padding > 2 || tail == 1) return false;
  // The bits a short last group leaves over must be the zero fill.
  if (tail > 0 && (base64Value(digits.back()) & (tail == 2 ? 0x0F : 0x03)) != 0) return false;
  // OpenSSL decodes whole groups: fill the last one with zero digits and drop the
  // bytes they stand for.
  size_t filler = tail == 0 ? 0 : 4 - tail;
  digits.append(filler, 'A');
  out.resize(digits.size() / 4 * 3);
  size_t written = 0;
  for (size_t at = 0; at < digits.size(); at += DECODE_CHUNK) {
    size_t n = std::min(DECODE_CHUNK, digits.size() - at);
    int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                              reinterpret_cast<const unsigned char*>(digits.data() + at), static_cast<int>(n));
    if (got < 0) {
      out.clear();
      return false;
    }
    written += static_cast<size_t>(got);
  }
  out.resize(written - filler);
  return true;
}

std::string hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) throw RuntimeException("Hex text must have an even number of digits.");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hexValue(text[i]), low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) throw RuntimeException("Hex text may hold only the digits 0-9 and a-f.");
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace vlm::codecs
