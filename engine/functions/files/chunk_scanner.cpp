#include "engine/functions/files/chunk_scanner.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/functions/files/field_reading.h"
#include "engine/functions/temporal/temporal_pattern.h"
#include "engine/ops/kernel_clones.h"
#include "engine/ops/text_convert.h"
#include "engine/values/text_vector.h"

namespace vlm::csv {

namespace chunk_scanner_detail {

void writeNull(const FieldTarget& t, char* out) {
  switch (t.width) {
    case 1: *out = static_cast<char>(t.null[0]); break;
    case 4: std::memcpy(out, t.null, 4); break;
    case 8: std::memcpy(out, t.null, 8); break;
    default: std::memcpy(out, t.null, t.width);
  }
}

// Parses a field of a PARSED or PATTERN target into its row, as parseColumn parses
// a column of such fields.
[[gnu::noinline]] void putParsedField(const FieldTarget& t, std::string_view field, char* out) {
  if (t.kind == FieldTarget::PARSED) {
    ops::parseTexts(&field, ops::ElemType{t.type, t.scale}, out, 1);
    return;
  }
  const std::string_view trimmed = trimBlanks(field);
  const long long value = trimmed.empty() ? LONG_NULL : t.pattern->parse(trimmed);
  if (t.width == 8) {
    std::memcpy(out, &value, 8);
  } else {
    const int narrow = value == LONG_NULL ? INT_NULL : static_cast<int>(value);
    std::memcpy(out, &narrow, 4);
  }
}

// Puts one field (or the empty text of a missing one) into its column.
[[gnu::always_inline]] inline void putField(const FieldTarget& t, std::string_view field, INDEX row,
                                            std::vector<std::string_view>& texts, char& failed) {
  if (t.kind == FieldTarget::TEXT) {
    if (t.strings)
      t.strings->assignView(row, field);
    else
      texts.push_back(field);
    return;
  }
  if (t.kind == FieldTarget::SKIP) return;
  char* out = t.data + static_cast<size_t>(row) * t.width;
  if (t.kind != FieldTarget::VALUE) {
    putParsedField(t, field, out);
    return;
  }
  std::string_view trimmed = trimBlanks(field);
  if (trimmed.empty()) {
    writeNull(t, out);
  } else if (!readFieldAs(t.type, field, trimmed, out)) {
    if (t.checked) {
      failed = 1;
      writeNull(t, out);
    } else {
      ops::parseTexts(&field, ops::ElemType{t.type, 0}, out, 1);
    }
  }
}

// One bit per byte of the 64 bytes at `p` (bit i for p[i]) that equals one of a, b, c, d.
inline uint64_t matchMask64(const char* p, char a, char b, char c, char d) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), vd = _mm_set1_epi8(d);
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, va), _mm_cmpeq_epi8(bytes, vb)),
                                      _mm_or_si128(_mm_cmpeq_epi8(bytes, vc), _mm_cmpeq_epi8(bytes, vd)));
    mask |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * i);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i)
    if (p[i] == a || p[i] == b || p[i] == c || p[i] == d) mask |= uint64_t(1) << i;
  return mask;
#endif
}

// The bytes of a block of up to 64 bytes that are '\n', '\r' and '"' (bits past the
// block clear).
struct LineMasks {
  uint64_t newlines = 0, returns = 0, quotes = 0;
};

[[gnu::always_inline]] inline LineMasks lineMasks(const char* p, size_t bytes) {
  alignas(16) char padded[64];
  if (bytes < 64) {
    std::memcpy(padded, p, bytes);
    std::memset(padded + bytes, 0, 64 - bytes);
    p = padded;
  }
  LineMasks m;
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), quote = _mm_set1_epi8('"');
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto bits = [&](__m128i c) {
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes16, c)))) << (16 * i);
    };
    m.newlines |= bits(newline);
    m.returns |= bits(cr);
    m.quotes |= bits(quote);
  }
#else
  m.newlines = matchMask64(p, '\n', '\n', '\n', '\n');
  m.returns = matchMask64(p, '\r', '\r', '\r', '\r');
  m.quotes = matchMask64(p, '"', '"', '"', '"');
#endif
  return m;
}

// Bit i of the result: the parity of bits 0..i of x (set inside quotes, from the
// opening quote up to the byte before the closing one).
inline uint64_t prefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The next byte that ends an unquoted field (the delimiter, '\n', '\r', and '"' in text
// with quotes) at or after a position, from a mask of 64 bytes at a time.
class StopFinder {
 public:
  StopFinder(const char* end, char delimiter, bool quoted)
      : end_(end), delimiter_(delimiter), quote_(quoted ? '"' : '\n') {}

  [[gnu::always_inline]] const char* next(const char* p) {
    for (;;) {
      const uintptr_t offset = reinterpret_cast<uintptr_t>(p) - base_;
      if (offset < 64) {
        if (const uint64_t mask = mask_ >> offset) return p + std::countr_zero(mask);
        p = reinterpret_cast<const char*>(base_ + 64);
      }
      if (p >= end_) return end_;
      load(p);
    }
  }

 private:
  void load(const char* p) {
    base_ = reinterpret_cast<uintptr_t>(p);
    const size_t left = static_cast<size_t>(end_ - p);
    if (left >= 64) {
      mask_ = matchMask64(p, delimiter_, '\n', '\r', quote_);
      return;
    }
    // The last bytes: past the end, every bit stops (at the end).
    alignas(16) char padded[64] = {};
    std::memcpy(padded, p, left);
    mask_ = matchMask64(padded, delimiter_, '\n', '\r', quote_) | (~uint64_t(0) << left);
  }

  const char* end_;
  char delimiter_, quote_;
  uintptr_t base_ = ~uintptr_t(0) >> 1;  // no block yet
  uint64_t mask_ = 0;
};

// Whether the line break or end of text at `p` ends the line ("\r" counts only before
// "\n" or at the end).
inline bool endsLine(const char* p, const char* end) {
  return *p == '\n' || (*p == '\r' && (p + 1 == end || p[1] == '\n'));
}

// The text of a quoted field whose quotes were doubled, with one quote of each pair,
// copied into the scan's own storage (as large as the chunk: its texts never outgrow it).
std::string_view undoubled(std::string_view quoted, std::string_view chunk, ChunkScan& scan, size_t& used) {
  if (!scan.owned) {
    scan.owned = std::make_unique<char[]>(chunk.size());
    used = 0;
  }
  char* out = scan.owned.get() + used;
  size_t n = 0;
  for (size_t i = 0; i < quoted.size(); ++i) {
    out[n++] = quoted[i];
    if (quoted[i] == '"') ++i;  // the second quote of a pair
  }
  used += n;
  return std::string_view(out, n);
}

template <bool kQuoted>
void scanRecords(std::string_view text, char delimiter, size_t firstLine, size_t skipRecords, INDEX firstRow, INDEX rows,
                 const std::vector<FieldTarget>& targets, std::vector<std::vector<std::string_view>>& texts,
                 ChunkScan& scan) {
  const size_t width = targets.size();
  const char* p = text.data();
  const char* const end = p + text.size();
  StopFinder stops(end, delimiter, kQuoted);
  size_t line = firstLine, skipped = 0, used = 0;
  INDEX row = firstRow;
  const INDEX lastRow = firstRow + rows;
  while (p < end) {
    if (endsLine(p, end)) {  // a blank line holds no record
      p += *p == '\r' && p + 1 < end ? 2 : 1;
      ++line;
      continue;
    }
    const bool skip = skipped < skipRecords;
    if (!skip && row == lastRow) {  // more records than counted
      scan.irregular = true;
      return;
    }
    size_t column = 0;
    for (;;) {
      std::string_view field;
      if (kQuoted && p < end && *p == '"') {
        const char* const start = p + 1;
        const char* close = start;
        bool doubled = false;
        for (;;) {
          close = static_cast<const char*>(std::memchr(close, '"', static_cast<size_t>(end - close)));
          if (!close) {  // never closed: the one-pass reader says where
            scan.irregular = true;
            return;
          }
          if (close + 1 < end && close[1] == '"') {
            doubled = true;
            close += 2;
            continue;
          }
          break;
        }
        field = std::string_view(start, static_cast<size_t>(close - start));
        line += static_cast<size_t>(std::count(field.begin(), field.end(), '\n'));
        if (doubled) field = undoubled(field, text, scan, used);
        // Bytes between the closing quote and the delimiter belong to no field; a quote
        // among them, or a '\r' there that ends the record without a line break, is
        // beyond what the cut of the chunks knows.
        p = stops.next(close + 1);
        if (p < end && (*p == '"' || (*p == '\r' && !endsLine(p, end)))) {
          scan.irregular = true;
          return;
        }
      } else {
        const char* const start = p;
        // A '\r' that ends no line belongs to the field.
        while ((p = stops.next(p)) < end && *p == '\r' && !endsLine(p, end)) ++p;
        if (kQuoted && p < end && *p == '"') {  // a quote inside an unquoted field
          scan.irregular = true;
          return;
        }
        field = std::string_view(start, static_cast<size_t>(p - start));
      }
      if (!skip && column < width) putField(targets[column], field, row, texts[column], scan.failed[column]);
      ++column;
      if (p < end && *p == delimiter) {
        ++p;
        continue;
      }
      if (p < end && *p == '\r') ++p;
      if (p < end && *p == '\n') ++p;
      break;
    }
    if (skip) {
      ++skipped;
      ++line;
      continue;
    }
    if (column > width) {
      scan.badLine = line;
      scan.badFields = column;
      return;
    }
    for (; column < width; ++column) putField(targets[column], std::string_view(), row, texts[column], scan.failed[column]);
    ++line;
    ++row;
  }
  if (row != lastRow) scan.irregular = true;  // fewer records than counted
}

}  // namespace chunk_scanner_detail

using namespace chunk_scanner_detail;

// countLines for text without quotes: the line breaks counted 64 bytes at a time; blank
// lines (a line break after another, or after "\r" after another) are rare, and looked
// at byte by byte only where two line breaks are one or two bytes apart.
VLM_KERNEL_CLONES void countPlainLines(std::string_view text, size_t& lines, size_t& records) {
  const size_t n = text.size();
  const char* const p = text.data();
  size_t newlines = 0, blanks = 0;
  uint64_t before = 3;  // bits 0 and 1: line breaks one and two bytes before the block (the start counts as one)
  for (size_t at = 0; at < n; at += 64) {
    const size_t bytes = std::min<size_t>(64, n - at);
    uint64_t breaks;
    if (bytes == 64) {
      breaks = matchMask64(p + at, '\n', '\n', '\n', '\n');
    } else {
      alignas(16) char padded[64] = {};
      std::memcpy(padded, p + at, bytes);
      breaks = matchMask64(padded, '\n', '\n', '\n', '\n');
    }
    newlines += static_cast<size_t>(std::popcount(breaks));
    const uint64_t oneBefore = (breaks << 1) | (before & 1), twoBefore = (breaks << 2) | (before >> 1 & 1) | (before << 1 & 2);
    if (uint64_t candidates = breaks & (oneBefore | twoBefore)) {
      for (; candidates; candidates &= candidates - 1) {
        const size_t i = at + static_cast<size_t>(std::countr_zero(candidates));
        // Empty: the byte before is a line break (or the start); "\r": it is '\r' after a
        // line break (or the start).
        if (i == 0 || p[i - 1] == '\n' || (p[i - 1] == '\r' && (i == 1 || p[i - 2] == '\n'))) ++blanks;
      }
    }
    before = breaks >> 62;
    before = (before >> 1) | (before << 1 & 2);  // bit 0: the last byte, bit 1: the one before
  }
  lines = newlines + (p[n - 1] != '\n' ? 1 : 0);
  const bool lastBlank = p[n - 1] == '\r' && (n == 1 || p[n - 2] == '\n');
  records = newlines - blanks + (p[n - 1] != '\n' && !lastBlank ? 1 : 0);
}

VLM_KERNEL_CLONES void countLines(std::string_view text, bool quoted, size_t& lines, size_t& records) {
  lines = records = 0;
  const size_t n = text.size();
  if (n == 0) return;
  if (!quoted) return countPlainLines(text, lines, records);
  const char* const p = text.data();
  size_t newlines = 0, ends = 0, blanks = 0;
  uint64_t inside = 0;      // all ones when the last block ended inside quotes
  uint64_t lineStart = 1;   // bit 0: the block's first byte starts a line
  bool returnStarts = false;  // the last block ended in a '\r' that starts a line
  for (size_t at = 0; at < n; at += 64) {
    const LineMasks m = lineMasks(p + at, std::min<size_t>(64, n - at));
    uint64_t quotedBytes = 0;
    if (quoted) {
      quotedBytes = prefixXor(m.quotes) ^ inside;
      inside = quotedBytes >> 63 ? ~uint64_t(0) : 0;
    }
    const uint64_t lineEnds = m.newlines & ~quotedBytes;
    newlines += static_cast<size_t>(std::popcount(m.newlines));
    ends += static_cast<size_t>(std::popcount(lineEnds));
    const uint64_t starts = (lineEnds << 1) | lineStart;
    // Blank lines: a line break at a line's start, or "\r\n" there.
    blanks += static_cast<size_t>(std::popcount(starts & lineEnds) + std::popcount(starts & m.returns & (lineEnds >> 1)));
    if (returnStarts && (lineEnds & 1)) ++blanks;
    returnStarts = (starts & m.returns) >> 63;
    lineStart = lineEnds >> 63;
  }
  // The last line when no line break ends it: blank when it is a lone '\r'.
  const bool open = p[n - 1] != '\n' || inside;
  lines = newlines + (p[n - 1] != '\n' ? 1 : 0);
  const bool lastBlank = !inside && p[n - 1] == '\r' && (n == 1 || p[n - 2] == '\n');
  records = ends - blanks + (open && !lastBlank ? 1 : 0);
}

VLM_KERNEL_CLONES bool oddQuotes(std::string_view text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); at += 64)
    count += static_cast<size_t>(std::popcount(lineMasks(text.data() + at, std::min<size_t>(64, text.size() - at)).quotes));
  return count & 1;
}

size_t nextRecordStart(std::string_view text, size_t from, bool inQuotes) {
  uint64_t inside = inQuotes ? ~uint64_t(0) : 0;
  for (size_t at = from; at < text.size(); at += 64) {
    const LineMasks m = lineMasks(text.data() + at, std::min<size_t>(64, text.size() - at));
    const uint64_t quotedBytes = prefixXor(m.quotes) ^ inside;
    if (const uint64_t lineEnds = m.newlines & ~quotedBytes) return at + static_cast<size_t>(std::countr_zero(lineEnds)) + 1;
    inside = quotedBytes >> 63 ? ~uint64_t(0) : 0;
  }
  return std::string_view::npos;
}

VLM_KERNEL_CLONES size_t lastRecordEnd(std::string_view text, bool inQuotes) {
  uint64_t inside = inQuotes ? ~uint64_t(0) : 0;
  size_t last = std::string_view::npos;
  for (size_t at = 0; at < text.size(); at += 64) {
    const LineMasks m = lineMasks(text.data() + at, std::min<size_t>(64, text.size() - at));
    const uint64_t quotedBytes = prefixXor(m.quotes) ^ inside;
    if (const uint64_t lineEnds = m.newlines & ~quotedBytes) last = at + 64 - static_cast<size_t>(std::countl_zero(lineEnds));
    inside = quotedBytes >> 63 ? ~uint64_t(0) : 0;
  }
  return last;
}

void scanChunk(std::string_view text, char delimiter, bool quoted, size_t firstLine, size_t skipRecords, INDEX firstRow,
               INDEX rows, const std::vector<FieldTarget>& targets, std::vector<std::vector<std::string_view>>& texts,
               ChunkScan& scan) {
  scan.failed.assign(targets.size(), 0);
  scan.badLine = scan.badFields = 0;
  scan.irregular = false;
  scan.owned.reset();
  texts.resize(targets.size());
  for (auto& t : texts) t.clear();
  if (quoted)
    scanRecords<true>(text, delimiter, firstLine, skipRecords, firstRow, rows, targets, texts, scan);
  else
    scanRecords<false>(text, delimiter, firstLine, skipRecords, firstRow, rows, targets, texts, scan);
}

}  // namespace vlm::csv
