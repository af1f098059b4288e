// The records and fields of delimited text (CSV and the like).
//
// Records end at "\n" or "\r\n"; a field that starts with a double quote runs to the
// closing quote, may hold delimiters and line breaks, and writes a quote as two
// quotes. Blank lines are skipped, a UTF-8 byte-order mark at the start is ignored.
// Fields are views into the text (or into the records' own copies of fields whose
// doubled quotes had to be undone), so the text must outlive the records.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vlm::csv {

// Storage whose capacity records take over and give back, so that the parts of a large
// text split one after another reuse it instead of allocating (and faulting in) anew.
struct CsvStorage {
  std::vector<std::string_view> fields;
  std::vector<size_t> rowStarts, lines;
};

class CsvRecords {
 public:
  // Splits `text` after skipping its first `skipRows` lines. Throws "<function>: ..."
  // for a quoted field that is never closed. `firstLine` is the line number of the
  // text's first line (a part of a larger text starts further on).
  CsvRecords(const std::string& function, std::string_view text, char delimiter, long long skipRows,
             size_t firstLine = 1, CsvStorage storage = {});
  // The storage, for the next records.
  CsvStorage takeStorage() && { return CsvStorage{std::move(fields_), std::move(rowStarts_), std::move(lines_)}; }

  size_t rowCount() const noexcept { return rowStarts_.size(); }
  size_t fieldCount(size_t row) const noexcept { return rowEnd(row) - rowStarts_[row]; }
  // The field, or the empty text when the row has fewer fields.
  std::string_view field(size_t row, size_t column) const noexcept {
    size_t at = rowStarts_[row] + column;
    return at < rowEnd(row) ? fields_[at] : std::string_view();
  }
  // The 1-based line of the text on which a row starts, for messages.
  size_t lineOf(size_t row) const noexcept { return lines_[row]; }
  // The line after the text's last line (firstLine plus the lines of the text).
  size_t endLine() const noexcept { return endLine_; }

 private:
  size_t rowEnd(size_t row) const noexcept { return row + 1 < rowStarts_.size() ? rowStarts_[row + 1] : fields_.size(); }

  std::vector<std::string_view> fields_;
  std::vector<size_t> rowStarts_;
  std::vector<size_t> lines_;
  size_t endLine_ = 1;
  std::deque<std::string> unescaped_;  // fields whose doubled quotes were undone
};

}  // namespace vlm::csv
