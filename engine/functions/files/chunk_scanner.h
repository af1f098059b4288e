// One chunk of delimited text without quotes read in a single pass: each record is
// split into its fields and each field goes straight to its column, parsed into the
// column's final storage at the record's row, or kept as a view for text columns.
// The record rules are those of CsvRecords (csv_records.h) for text without quotes.
#pragma once

#include <string_view>
#include <vector>

#include "engine/types/data_type.h"

namespace vlm::csv {

// Where the fields of one column of the text go.
struct FieldTarget {
  enum Kind : unsigned char { SKIP, TEXT, VALUE };
  Kind kind = SKIP;
  int type = DT_STRING;     // VALUE: the type the fields are parsed as
  bool checked = false;     // VALUE: a field that does not read as `type` (fieldMatches)
                            // fails the column; unchecked, it is parsed as `type` anyway
  size_t width = 0;         // VALUE: bytes of an element
  unsigned char null[16] = {};  // VALUE: the null element
  char* data = nullptr;     // VALUE: the element of row 0
};

struct ChunkScan {
  size_t badLine = 0, badFields = 0;  // the first record with more fields than targets
  std::vector<char> failed;           // per column: a checked field did not read as its type
};

// Reads the records of `text`, after skipping its first `skipRecords` records, into
// rows `firstRow`, `firstRow` + 1, ... of the targets (one per field of a record); the
// fields of TEXT targets are appended to texts[column], a short record's missing
// fields as empty texts. Lines are numbered from `firstLine`. Stops at the first
// record with more fields than targets.
void scanChunk(std::string_view text, char delimiter, size_t firstLine, size_t skipRecords, INDEX firstRow,
               const std::vector<FieldTarget>& targets, std::vector<std::vector<std::string_view>>& texts,
               ChunkScan& scan);

// The lines of `text` and its records (the lines that are not blank).
void countLines(std::string_view text, size_t& lines, size_t& records);

}  // namespace vlm::csv
