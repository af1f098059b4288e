/*
 * Splits a text into rows in one forward pass, done entirely in the constructor; the accessors
 * afterwards only look up what it stored. The fields of all rows go into one flat list, and a
 * second list notes where each row begins, so "a,b\nc" gives the fields a, b, c and the row starts
 * 0 and 2. A row therefore ends where the next one begins, or at the end of the field list.
 */
#include "engine/functions/files/csv_records.h"

#include "engine_support/exceptions.h"

namespace vlm::csv {

CsvRecords::CsvRecords(const std::string& function, std::string_view text, char delimiter, long long skipRows,
                       size_t firstLine, CsvStorage storage)
    : fields_(std::move(storage.fields)), rowStarts_(std::move(storage.rowStarts)), lines_(std::move(storage.lines)) {
  // Vectors taken over may still hold views into an earlier text; clearing drops those and keeps
  // the capacity.
  fields_.clear();
  rowStarts_.clear();
  lines_.clear();
  size_t pos = 0, line = firstLine;
  const size_t n = text.size();
  if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  for (long long skipped = 0; skipped < skipRows && pos < n; ++skipped) {
    size_t eol = text.find('\n', pos);
    pos = eol == std::string_view::npos ? n : eol + 1;
    ++line;
  }
  while (pos < n) {
    // A blank line (only a line break, possibly after "\r") holds no record.
    if (text[pos] == '\n' || (text[pos] == '\r' && pos + 1 < n && text[pos + 1] == '\n') ||
        (text[pos] == '\r' && pos + 1 == n)) {
      pos = text[pos] == '\r' ? pos + 2 : pos + 1;
      ++line;
      continue;
    }
    rowStarts_.push_back(fields_.size());
    lines_.push_back(line);
    for (;;) {
      std::string_view field;
      if (pos < n && text[pos] == '"') {
        size_t startLine = line;
        size_t start = ++pos;
        bool doubled = false;
        for (;;) {
          if (pos >= n)
            throw RuntimeException(function + ": the quoted field that starts on line " + std::to_string(startLine) +
                                   " is not closed.");
          if (text[pos] == '"') {
            if (pos + 1 < n && text[pos + 1] == '"') {
              doubled = true;
              pos += 2;
              continue;
            }
            break;
          }
          if (text[pos] == '\n') ++line;
          ++pos;
        }
        field = text.substr(start, pos - start);
        ++pos;  // the closing quote
        if (doubled) {
          std::string plain;
          plain.reserve(field.size());
          // Each quote met here is the first of a pair, since the scan above stopped at the first
          // single one: a""b becomes a"b.
          for (size_t i = 0; i < field.size(); ++i) {
            plain += field[i];
            if (field[i] == '"') ++i;  // the second quote of a pair
          }
          // A deque leaves its elements in place when it grows at the end, so earlier views stay
          // valid, even those into short strings kept inside the string object.
          field = unescaped_.emplace_back(std::move(plain));
        }
        // Characters between the closing quote and the delimiter belong to no field.
        while (pos < n && text[pos] != delimiter && text[pos] != '\n' && text[pos] != '\r') ++pos;
      } else {
        size_t start = pos;
        while (pos < n && text[pos] != delimiter && text[pos] != '\n' && !(text[pos] == '\r' && (pos + 1 == n || text[pos + 1] == '\n')))
          ++pos;
        field = text.substr(start, pos - start);
      }
      fields_.push_back(field);
      // A delimiter means that one more field is read, even at the end of the text: "a," gives a
      // and an empty field.
      if (pos < n && text[pos] == delimiter) {
        ++pos;
        continue;
      }
      if (pos < n && text[pos] == '\r') ++pos;
      if (pos < n && text[pos] == '\n') ++pos;
      ++line;
      break;
    }
  }
  endLine_ = line;
}

}  // namespace vlm::csv
