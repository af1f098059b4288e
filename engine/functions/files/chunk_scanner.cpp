#include "engine/functions/files/chunk_scanner.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/functions/files/field_reading.h"
#include "engine/ops/text_convert.h"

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

// Puts one field (or the empty text of a missing one) into its column.
[[gnu::always_inline]] inline void putField(const FieldTarget& t, std::string_view field, INDEX row, std::vector<std::string_view>& texts,
                     char& failed) {
  if (t.kind == FieldTarget::TEXT) {
    texts.push_back(field);
    return;
  }
  if (t.kind != FieldTarget::VALUE) return;
  char* out = t.data + static_cast<size_t>(row) * t.width;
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

// The first delimiter, '\n' or '\r' at or after `p` (`end` when none), sixteen bytes
// at a time where the machine has the instructions.
inline const char* nextStop(const char* p, const char* end, char delimiter) {
#if defined(__SSE2__)
  const __m128i delimiters = _mm_set1_epi8(delimiter), newlines = _mm_set1_epi8('\n'), returns = _mm_set1_epi8('\r');
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, delimiters), _mm_cmpeq_epi8(bytes, newlines)),
                                       _mm_cmpeq_epi8(bytes, returns));
    if (const int mask = _mm_movemask_epi8(stops)) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && *p != delimiter && *p != '\n' && *p != '\r') ++p;
  return p;
}

// Whether the line break or end of text at `p` ends the line ("\r" counts only before
// "\n" or at the end).
inline bool endsLine(const char* p, const char* end) {
  return *p == '\n' || (*p == '\r' && (p + 1 == end || p[1] == '\n'));
}

}  // namespace chunk_scanner_detail

using namespace chunk_scanner_detail;

void countLines(std::string_view text, size_t& lines, size_t& records) {
  lines = records = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* lineEnd = eol ? eol : end;
    const bool blank = lineEnd == p || (lineEnd == p + 1 && *p == '\r');
    records += blank ? 0 : 1;
    ++lines;
    p = eol ? eol + 1 : end;
  }
}

void scanChunk(std::string_view text, char delimiter, size_t firstLine, size_t skipRecords, INDEX firstRow,
               const std::vector<FieldTarget>& targets, std::vector<std::vector<std::string_view>>& texts,
               ChunkScan& scan) {
  const size_t width = targets.size();
  scan.failed.assign(width, 0);
  texts.resize(width);
  for (auto& t : texts) t.clear();
  const char* p = text.data();
  const char* const end = p + text.size();
  size_t line = firstLine, skipped = 0;
  INDEX row = firstRow;
  while (p < end) {
    if (endsLine(p, end)) {  // a blank line holds no record
      p += *p == '\r' && p + 1 < end ? 2 : 1;
      ++line;
      continue;
    }
    const bool skip = skipped < skipRecords;
    size_t column = 0;
    for (;;) {
      const char* start = p;
      // A '\r' that ends no line belongs to the field.
      while ((p = nextStop(p, end, delimiter)) < end && *p == '\r' && !endsLine(p, end)) ++p;
      if (!skip && column < width)
        putField(targets[column], std::string_view(start, static_cast<size_t>(p - start)), row, texts[column],
                 scan.failed[column]);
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
}

}  // namespace vlm::csv
