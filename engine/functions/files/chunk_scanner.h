// One chunk of delimited text read in a single pass: each record is split into its
// fields and each field goes straight to its column, parsed into the column's final
// storage at the record's row, or kept as a view for text columns. The record rules are
// those of CsvRecords (csv_records.h).
//
// Text with quotes is cut into chunks by the parity of the quotes before each line
// break: a line break after an even number of quotes ends a record as long as every
// quote of the text opens a quoted field, closes one or is half of a doubled quote. The
// scan of a chunk with quotes checks that: a quote anywhere else (inside an unquoted
// field, after a closing quote) marks the chunk irregular, and the caller then reads
// the text in one pass as before.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "engine/types/data_type.h"

namespace vlm {
struct StringStore;
template <class Store>
class TextVector;
using StringVector = TextVector<StringStore>;
namespace kernels {
class TemporalPattern;
}
}  // namespace vlm

namespace vlm::csv {

// Where the fields of one column of the text go. VALUE: a type inference gives, read
// by readFieldAs; PARSED: any other fixed-width type, each field parsed as parseColumn
// parses it (ops::parseTexts); PATTERN: a temporal type read by a schema's format.
struct FieldTarget {
  enum Kind : unsigned char { SKIP, TEXT, VALUE, PARSED, PATTERN };
  Kind kind = SKIP;
  int type = DT_STRING;     // the type the fields are parsed as
  int scale = 0;            // PARSED: a decimal type's scale
  bool checked = false;     // VALUE: a field that does not read as `type` (fieldMatches)
                            // fails the column; unchecked, it is parsed as `type` anyway
  size_t width = 0;         // bytes of an element
  unsigned char null[16] = {};  // VALUE: the null element
  char* data = nullptr;     // the element of row 0
  const kernels::TemporalPattern* pattern = nullptr;  // PATTERN: the format
  StringVector* strings = nullptr;  // TEXT: the STRING or BLOB vector the fields are
                                    // written to at their rows (null: appended to texts)
};

struct ChunkScan {
  size_t badLine = 0, badFields = 0;  // the first record with more fields than targets
  std::vector<char> failed;           // per column: a checked field did not read as its type
  // Text with quotes:
  bool irregular = false;     // a quote the cut of the chunks does not account for, or
                              // a record count the scan does not find: read it in one pass
  size_t unclosedLine = 0;    // the line of a quoted field the text does not close (0: none)
  std::unique_ptr<char[]> owned;  // the texts of quoted fields whose doubled quotes were undone
};

// Reads the records of `text`, after skipping its first `skipRecords` records, into
// rows `firstRow`, `firstRow` + 1, ... of the targets (one per field of a record); the
// fields of TEXT targets without a vector are appended to texts[column], a short
// record's missing fields as empty texts. Lines are numbered from `firstLine`. `rows` is the count of
// data rows countLines found. Stops at the first record with more fields than targets.
// With `quoted`, fields may be quoted (the text must start outside quotes); without,
// quotes are text like any other byte.
void scanChunk(std::string_view text, char delimiter, bool quoted, size_t firstLine, size_t skipRecords, INDEX firstRow,
               INDEX rows, const std::vector<FieldTarget>& targets, std::vector<std::vector<std::string_view>>& texts,
               ChunkScan& scan);

// The lines of `text` and its records (the lines that are not blank); with `quoted`,
// line breaks inside quotes (by the parity of the quotes before them, from outside
// quotes at the start) end no record.
void countLines(std::string_view text, bool quoted, size_t& lines, size_t& records);

// Whether `text` holds an odd number of double quotes.
bool oddQuotes(std::string_view text);

// The position after the first line break at or after `from` that is outside quotes by
// the parity of the quotes (`inQuotes`: the state at `from`); npos when there is none.
size_t nextRecordStart(std::string_view text, size_t from, bool inQuotes);

// The position after the last line break of `text` outside quotes by the parity of the
// quotes (`inQuotes`: the state at its start); npos when there is none.
size_t lastRecordEnd(std::string_view text, bool inQuotes);

}  // namespace vlm::csv
