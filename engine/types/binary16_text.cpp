// Text forms of the 16-byte values: UUID, INT128 (hex) and IP addresses. The bytes are
// the little-endian image of one 128-bit number (see text_format.h).
#include <cstring>

#include "engine/types/text_format.h"

namespace vlm::text::binary16_detail {

constexpr char kHexDigits[] = "0123456789abcdef";

// Returns -1 for anything that is not a hex digit; callers test for a negative value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// All zero bytes mean null, which the format functions write as empty text. Text that spells out
// zero, such as "::", therefore does not come back as it was written.
bool isNull(const unsigned char bytes[16]) {
  for (int i = 0; i < 16; ++i) {
    if (bytes[i]) return false;
  }
  return true;
}

// Reads the 32 hex digits of `text` that are not at the positions in `dashes` (which
// must hold '-') into the number's bytes, most significant first.
bool readHexNumber(std::string_view text, size_t length, const int* dashes, int dashCount, unsigned char out[16]) {
  // `out` is cleared first and filled only at the end, so malformed text leaves it null instead of
  // half written. Empty text is valid and means null.
  std::memset(out, 0, 16);
  if (text.empty()) return true;
  if (text.size() != length) return false;
  unsigned char bytes[16];
  int digit = 0, dash = 0;
  for (size_t i = 0; i < length; ++i) {
    if (dash < dashCount && static_cast<int>(i) == dashes[dash]) {
      if (text[i] != '-') return false;
      ++dash;
      continue;
    }
    int v = hexValue(text[i]);
    if (v < 0) return false;
    // Digits 0 and 1 fill byte 15, digits 30 and 31 fill byte 0. The first digit of a pair assigns
    // the whole byte, which is not initialised before; the second adds the low half. `length`
    // minus the dashes must be 32 to keep the index in range.
    unsigned char& b = bytes[15 - digit / 2];
    b = digit % 2 == 0 ? static_cast<unsigned char>(v << 4) : static_cast<unsigned char>(b | v);
    ++digit;
  }
  std::memcpy(out, bytes, 16);
  return true;
}

std::string writeHexNumber(const unsigned char bytes[16], const int* dashes, int dashCount) {
  if (isNull(bytes)) return "";
  std::string s;
  s.reserve(32 + dashCount);
  int dash = 0;
  for (int digit = 0; digit < 32; ++digit) {
    // Positions count the dashes already written: the first goes in at size 8, and four digits
    // later the size is 13, the next position.
    if (dash < dashCount && static_cast<int>(s.size()) == dashes[dash]) {
      s.push_back('-');
      ++dash;
    }
    unsigned char b = bytes[15 - digit / 2];
    s.push_back(kHexDigits[digit % 2 == 0 ? b >> 4 : b & 0xF]);
  }
  return s;
}

constexpr int kUuidDashes[] = {8, 13, 18, 23};

// ---- IP addresses -----------------------------------------------------------------------

// Dotted IPv4 text (four decimal fields 0..255) as a 32-bit number.
bool readIPv4(std::string_view text, unsigned& out) {
  unsigned value = 0;
  size_t i = 0;
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    unsigned part = 0;
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) part = part * 10 + (text[i++] - '0');
    // At most three digits are read, so `part` cannot exceed 999. A fourth digit is left over and
    // fails the next dot check or the final length check.
    if (i == start || part > 255) return false;
    value = value << 8 | part;
  }
  if (i != text.size()) return false;
  out = value;
  return true;
}

// Group 0 goes to bytes 15 and 14, group 7 to bytes 1 and 0, each with its high half at the higher
// index.
void storeGroups(const unsigned short groups[8], unsigned char out[16]) {
  for (int g = 0; g < 8; ++g) {
    out[15 - 2 * g] = static_cast<unsigned char>(groups[g] >> 8);
    out[14 - 2 * g] = static_cast<unsigned char>(groups[g] & 0xFF);
  }
}

// IPv6 text: up to eight groups of 1 to 4 hex digits, at most one "::" standing for
// one or more zero groups, optionally ending in a dotted IPv4 address.
bool readIPv6(std::string_view text, unsigned short groups[8]) {
  unsigned short parsed[8] = {};
  // `gapAt` is the index of the first group that "::" replaces, or -1 while none has been seen.
  int count = 0, gapAt = -1;
  size_t i = 0, n = text.size();
  if (text.substr(0, 2) == "::") {
    gapAt = 0;
    i = 2;
  } else if (n > 0 && text[0] == ':') {
    return false;
  }
  while (i < n) {
    size_t start = i;
    unsigned value = 0;
    while (i < n && hexValue(text[i]) >= 0 && i - start < 5) value = value << 4 | hexValue(text[i++]);
    // The hex reading of the first field is dropped and the text is read again from `start` as
    // decimal. It fills two groups, so at most six may come before it, and readIPv4 accepts
    // nothing after it.
    if (i < n && text[i] == '.') {  // the last 32 bits in dotted form
      unsigned v4;
      if (count > 6 || !readIPv4(text.substr(start), v4)) return false;
      parsed[count++] = static_cast<unsigned short>(v4 >> 16);
      parsed[count++] = static_cast<unsigned short>(v4 & 0xFFFF);
      i = n;
      break;
    }
    // The loop above takes up to five digits so that a group that is too long is caught here.
    if (i == start || i - start > 4 || count == 8) return false;
    parsed[count++] = static_cast<unsigned short>(value);
    if (i == n) break;
    if (text[i] != ':') return false;
    ++i;
    if (i < n && text[i] == ':') {
      if (gapAt >= 0) return false;
      gapAt = count;
      ++i;
    } else if (i == n) {
      // A single colon at the end is refused, while "1::" passes through the branch above.
      return false;
    }
  }
  // Without "::" all eight groups must be present; with it at most seven, so that it stands for at
  // least one.
  if (gapAt < 0 ? count != 8 : count > 7) return false;
  int fill = 8 - count;
  for (int g = 0, src = 0; g < 8; ++g) {
    // For "1::2", count is 2, gapAt 1 and fill 6: groups 1 to 6 become zero and group 7 takes the
    // 2.
    bool inGap = gapAt >= 0 && g >= gapAt && g < gapAt + fill;
    groups[g] = inGap ? 0 : parsed[src++];
  }
  return true;
}

// Recognises the form in which parseIPAddr stores dotted IPv4 text, so that such an address is
// written back with dots.
bool isMappedIPv4(const unsigned short groups[8]) {
  for (int g = 0; g < 5; ++g) {
    if (groups[g]) return false;
  }
  return groups[5] == 0xFFFF;
}

char* writeHexGroup(char* p, unsigned v) {
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    unsigned d = (v >> shift) & 0xF;
    // Leading zeros are skipped, so 0x0db8 gives "db8"; the test for shift 0 makes a zero group
    // give "0".
    if (d || started || shift == 0) {
      *p++ = kHexDigits[d];
      started = true;
    }
  }
  return p;
}

char* writeDecimalByte(char* p, unsigned v) {
  if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
  // The remainder by 10 keeps the middle digit alone: 105 gives 10, then 0.
  if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

}  // namespace vlm::text::binary16_detail

namespace vlm::text {

bool parseUuid(std::string_view text, unsigned char out[16]) {
  return binary16_detail::readHexNumber(text, 36, binary16_detail::kUuidDashes, 4, out);
}

std::string formatUuid(const unsigned char bytes[16]) {
  return binary16_detail::writeHexNumber(bytes, binary16_detail::kUuidDashes, 4);
}

bool parseInt128(std::string_view text, unsigned char out[16]) {
  return binary16_detail::readHexNumber(text, 32, nullptr, 0, out);
}

std::string formatInt128(const unsigned char bytes[16]) { return binary16_detail::writeHexNumber(bytes, nullptr, 0); }

bool parseIPAddr(std::string_view text, unsigned char out[16]) {
  namespace bd = binary16_detail;
  std::memset(out, 0, 16);
  if (text.empty()) return true;
  unsigned short groups[8] = {};
  // A colon anywhere selects IPv6; dotted text without one is stored as a mapped address.
  if (text.find(':') == std::string_view::npos) {
    unsigned v4;
    if (!bd::readIPv4(text, v4)) return false;
    groups[5] = 0xFFFF;
    groups[6] = static_cast<unsigned short>(v4 >> 16);
    groups[7] = static_cast<unsigned short>(v4 & 0xFFFF);
  } else if (!bd::readIPv6(text, groups)) {
    return false;
  }
  bd::storeGroups(groups, out);
  return true;
}

std::string formatIPAddr(const unsigned char bytes[16]) {
  namespace bd = binary16_detail;
  if (bd::isNull(bytes)) return "";
  unsigned short groups[8];
  for (int g = 0; g < 8; ++g) groups[g] = static_cast<unsigned short>(bytes[15 - 2 * g] << 8 | bytes[14 - 2 * g]);
  // The longest text is 8 groups of 4 digits with 7 colons, 39 characters. No zero byte is needed,
  // as the string is built from a pointer range.
  char buf[48];
  char* p = buf;
  if (bd::isMappedIPv4(groups)) {
    for (int i = 0; i < 4; ++i) {
      if (i) *p++ = '.';
      // The IPv4 number is in the lowest four bytes, with its first field in byte 3.
      p = bd::writeDecimalByte(p, bytes[3 - i]);
    }
    return std::string(buf, p);
  }
  // The longest run of two or more zero groups (the first of equal runs) becomes "::".
  int bestStart = -1, bestLength = 1;
  for (int g = 0; g < 8;) {
    if (groups[g]) {
      ++g;
      continue;
    }
    int start = g;
    while (g < 8 && groups[g] == 0) ++g;
    if (g - start > bestLength) {
      bestStart = start;
      bestLength = g - start;
    }
  }
  for (int g = 0; g < 8; ++g) {
    if (g == bestStart) {
      *p++ = ':';
      *p++ = ':';
      g += bestLength - 1;
      continue;
    }
    // The group right after "::" needs no colon of its own. For 2001:db8::1 the run starts at 2
    // with length 5, so group 7 follows directly. With no run, -1 + 1 is 0 and every later group
    // gets its colon.
    if (g > 0 && g != bestStart + bestLength) *p++ = ':';
    p = bd::writeHexGroup(p, groups[g]);
  }
  return std::string(buf, p);
}

}  // namespace vlm::text
