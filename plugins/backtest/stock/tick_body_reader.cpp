#include "plugins/backtest/stock/tick_body_reader.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "engine/plugin_bases/quotation/message_columns.h"
#include "engine/plugin_bases/quotation/plain_fields.h"

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define TICK_BODY_VECTOR 1
#else
#define TICK_BODY_VECTOR 0
#endif

namespace vlm::BacktestPlugin {

namespace tick_body_reader_detail {

// Reads the fields of one body in order; `at` becomes nullptr at the first field that is
// not in its common form, and every later read then fails too.
class PlainFieldReader {
 public:
  explicit PlainFieldReader(std::string_view body) : at_(body.data()), end_(body.data() + body.size()) {}

  std::string_view text() {
    if (!at_) return {};
    const char* start = at_;
    const char* stop = quotation::MessageColumn::fieldEnd(at_, end_);
    advance(stop);
    return std::string_view(start, static_cast<size_t>(stop - start));
  }
  template <bool longField = false>
  long long integer() {
    long long v = 0;
    if (at_) advance(quotation::readPlainInteger<longField>(at_, end_, v));
    return v;
  }
  // An INT field: its value must fit (the layout's reader refuses the others). The INT
  // null (INT_MIN written out) stays itself, as the layout's reader gives it.
  int smallInteger() {
    // Codes (source and order types, directions) are mostly one digit before a comma.
    if (int digit; oneDigit(digit)) return digit;
    const long long v = integer();
    if (v < INT_MIN || v > INT_MAX) at_ = nullptr;
    return static_cast<int>(v);
  }
  double decimal() {
    double v = 0;
    if (at_) advance(quotation::readPlainDecimal(at_, end_, v));
    return v;
  }
  // Whether every field was read and the last one ended the body.
  bool complete() const { return at_ == end_ && ended_; }

 private:
  // A field of one digit before a comma, read without the general reading; false, with
  // nothing read, for any other field.
  bool oneDigit(int& out) {
    if (!at_ || end_ - at_ < 2 || at_[1] != ',') return false;
    const unsigned digit = static_cast<unsigned>(at_[0]) - '0';
    if (digit > 9) return false;
    at_ += 2;
    out = static_cast<int>(digit);
    return true;
  }
  void advance(const char* stop) {
    if (!stop || ended_) {
      at_ = nullptr;
      return;
    }
    if (stop == end_) {
      ended_ = true;
      at_ = end_;
    } else {
      at_ = stop + 1;
    }
  }

  const char* at_;
  const char* end_;
  bool ended_ = false;
};

#if TICK_BODY_VECTOR

// Bodies of these lengths are classified 16 bytes at a time, one bit per byte in two
// 64-bit words.
constexpr unsigned kShortestClassified = 16;
constexpr unsigned kLongestClassified = 127;
constexpr int kFields = 12;
constexpr int kFirstNumber = 2;
constexpr int kPriceField = 5;

// One bit per byte of the body (bit i of word i / 64): its commas, and its bytes that are
// neither a comma nor a digit. The last step reads the body's last 16 bytes (some of them
// already looked at), so no read leaves the body.
struct ByteClasses {
  std::uint64_t commas[2] = {0, 0};
  std::uint64_t others[2] = {0, 0};
};

// The classes of the 16 bytes at `from`, of which the first `seen` were looked at before.
inline void classify16(const char* from, unsigned seen, unsigned shift, std::uint64_t& commas,
                       std::uint64_t& others) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i isComma = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(','));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset);
  const auto comma = static_cast<unsigned>(_mm_movemask_epi8(isComma)) >> seen;
  const auto other = (~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(isComma, isDigit))) & 0xFFFFu) >> seen;
  commas |= static_cast<std::uint64_t>(comma) << shift;
  others |= static_cast<std::uint64_t>(other) << shift;
}

inline ByteClasses classify(const char* body, unsigned n) {
  ByteClasses classes;
  for (unsigned at = 0; at < n; at += 16) {
    const unsigned from = at + 16 <= n ? at : n - 16;
    if (at < 64) {
      classify16(body + from, at - from, at, classes.commas[0], classes.others[0]);
    } else {
      classify16(body + from, at - from, at - 64, classes.commas[1], classes.others[1]);
    }
  }
  return classes;
}

// The same 32 bytes at a time (AVX2), for a machine that has it (classifiesWide).
[[gnu::target("avx2")]] inline void classify32(const char* from, unsigned seen, unsigned shift,
                                               std::uint64_t& commas, std::uint64_t& others) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
  const __m256i offset = _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
  const __m256i isComma = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(','));
  const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(9)), offset);
  const auto comma = static_cast<std::uint32_t>(_mm256_movemask_epi8(isComma)) >> seen;
  const auto other = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(isComma, isDigit))) >> seen;
  commas |= static_cast<std::uint64_t>(comma) << shift;
  others |= static_cast<std::uint64_t>(other) << shift;
}

[[gnu::target("avx2")]] inline ByteClasses classifyWide(const char* body, unsigned n) {
  if (n < 32) return classify(body, n);
  ByteClasses classes;
  // A step of 32 bytes from a multiple of 32 stays within one word.
  for (unsigned at = 0; at < n; at += 32) {
    const unsigned from = at + 32 <= n ? at : n - 32;
    const int word = at < 64 ? 0 : 1;
    classify32(body + from, at - from, at - 64 * word, classes.commas[word], classes.others[word]);
  }
  return classes;
}

bool classifiesWide() {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide;
}

// The value of the `len` (0 to 8) digits at `p`: the eight bytes read end with them,
// within the body as the numbers start at its ninth byte or later.
inline std::uint64_t runValue(const char* p, unsigned len) {
  static constexpr std::uint64_t kept[] = {0,
                                           0x0F00000000000000ULL,
                                           0x0F0F000000000000ULL,
                                           0x0F0F0F0000000000ULL,
                                           0x0F0F0F0F00000000ULL,
                                           0x0F0F0F0F0F000000ULL,
                                           0x0F0F0F0F0F0F0000ULL,
                                           0x0F0F0F0F0F0F0F00ULL,
                                           0x0F0F0F0F0F0F0F0FULL};
  std::uint64_t chunk;
  std::memcpy(&chunk, p + len - 8, 8);
  return quotation::eightDigitsValue(chunk & kept[len]);
}

// A field [s, e) of 1 to 16 digits; false for another length.
inline bool longField(const char* body, unsigned s, unsigned e, long long& out) {
  const unsigned len = e - s;
  if (len - 1 >= 16) return false;
  if (len <= 8) {
    out = static_cast<long long>(runValue(body + s, len));
  } else {
    out = static_cast<long long>(runValue(body + s, len - 8) * 100000000ULL + runValue(body + e - 8, 8));
  }
  return true;
}

// A field [s, e) of 1 to 8 digits; false for another length.
inline bool shortField(const char* body, unsigned s, unsigned e, int& out) {
  const unsigned len = e - s;
  if (len == 1) {
    out = body[s] - '0';
    return true;
  }
  if (len - 1 >= 8) return false;
  out = static_cast<int>(runValue(body + s, len));
  return true;
}

// 1: the body, whose bytes are classified in `classes`, is read into `out`; 0: the scalar
// reading decides (refusing bodies not in the common form, and reading the few that have
// signs, long runs of digits or points where the classified reading does not take them).
[[gnu::always_inline]] inline int readFromClasses(std::string_view text, ByteClasses classes, TickBody& out) {
  static constexpr double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  static constexpr std::uint64_t scales[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  const char* body = text.data();
  const auto n = static_cast<unsigned>(text.size());
  // Field f is [start(f), ends[f]); room for a comma at every byte, counted after.
  unsigned ends[kLongestClassified + 1];
  unsigned found = 0;
  for (std::uint64_t w = classes.commas[0]; w; w &= w - 1) ends[found++] = static_cast<unsigned>(__builtin_ctzll(w));
  for (std::uint64_t w = classes.commas[1]; w; w &= w - 1)
    ends[found++] = 64 + static_cast<unsigned>(__builtin_ctzll(w));
  if (found != kFields - 1) return 0;
  ends[kFields - 1] = n;
  auto start = [&](int f) { return ends[f - 1] + 1; };
  // Past the texts, the numbers are digits but for one point in the price.
  const unsigned numbers = start(kFirstNumber);
  if (numbers < 8) return 0;
  if (numbers < 64) {
    classes.others[0] &= ~std::uint64_t(0) << numbers;
  } else {
    classes.others[0] = 0;
    classes.others[1] &= ~std::uint64_t(0) << (numbers - 64);
  }
  const unsigned priceStart = start(kPriceField), priceEnd = ends[kPriceField];
  unsigned point = priceEnd;
  for (int word = 0; word < 2; ++word) {
    for (std::uint64_t w = classes.others[word]; w; w &= w - 1) {
      const unsigned at = static_cast<unsigned>(64 * word + __builtin_ctzll(w));
      if (at < priceStart || at >= priceEnd || body[at] != '.' || point != priceEnd) return 0;
      point = at;
    }
  }
  const unsigned whole = point - priceStart, decimals = point == priceEnd ? 0 : priceEnd - point - 1;
  const bool plain = (whole <= 8) & (decimals <= 8) & (whole + decimals - 1 < 15) &
                     longField(body, start(2), ends[2], out.timestamp) &
                     shortField(body, start(3), ends[3], out.sourceType) &
                     shortField(body, start(4), ends[4], out.orderType) &
                     longField(body, start(6), ends[6], out.qty) & longField(body, start(7), ends[7], out.buyNo) &
                     longField(body, start(8), ends[8], out.sellNo) &
                     shortField(body, start(9), ends[9], out.direction) &
                     shortField(body, start(10), ends[10], out.channelNo) &
                     longField(body, start(11), ends[11], out.seqNum);
  if (!plain) return 0;
  // As the scalar reading: the digits as one integer over the power of ten.
  const std::uint64_t mantissa =
      runValue(body + priceStart, whole) * scales[decimals] + runValue(body + point + 1, decimals);
  out.price = static_cast<double>(static_cast<long long>(mantissa)) / powers[decimals];
  out.symbol = std::string_view(body, ends[0]);
  return 1;
}

int readClassified16(std::string_view text, TickBody& out) {
  return readFromClasses(text, classify(text.data(), static_cast<unsigned>(text.size())), out);
}

[[gnu::target("avx2")]] int readClassified32(std::string_view text, TickBody& out) {
  return readFromClasses(text, classifyWide(text.data(), static_cast<unsigned>(text.size())), out);
}

#endif

}  // namespace tick_body_reader_detail

bool readTickBodyScalar(std::string_view body, TickBody& out) {
  tick_body_reader_detail::PlainFieldReader fields(body);
  out.symbol = fields.text();
  fields.text();  // symbolSource
  out.timestamp = fields.integer<true>();
  out.sourceType = fields.smallInteger();
  out.orderType = fields.smallInteger();
  out.price = fields.decimal();
  out.qty = fields.integer();
  out.buyNo = fields.integer<true>();
  out.sellNo = fields.integer<true>();
  out.direction = fields.smallInteger();
  out.channelNo = fields.smallInteger();
  out.seqNum = fields.integer<true>();
  return fields.complete();
}

bool classifyWidthAvailable(ClassifyWidth width) {
#if TICK_BODY_VECTOR
  return width == ClassifyWidth::Bytes16 || tick_body_reader_detail::classifiesWide();
#else
  return false;
#endif
}

bool readTickBodyVector(std::string_view body, TickBody& out, ClassifyWidth width) {
#if TICK_BODY_VECTOR
  namespace detail = tick_body_reader_detail;
  if (body.size() >= detail::kShortestClassified && body.size() <= detail::kLongestClassified &&
      (width == ClassifyWidth::Bytes32 && detail::classifiesWide() ? detail::readClassified32(body, out)
                                                                   : detail::readClassified16(body, out)))
    return true;
#endif
  return readTickBodyScalar(body, out);
}

bool readTickBodyVector(std::string_view body, TickBody& out) {
  return readTickBodyVector(body, out, ClassifyWidth::Bytes32);
}

}  // namespace vlm::BacktestPlugin

#undef TICK_BODY_VECTOR
