// Large delimited text loaded on every core. The text is cut at line breaks into
// chunks of a fixed size. The first records tell each column's type (what their fields
// read as); then every chunk is scanned on its own in one pass, its fields parsed
// straight into the table's columns at the chunk's rows (counted beforehand), each
// checked to read as its column's type as inference checks it. A column that a field
// disagrees with, or whose first records are all blank, is read again chunk by chunk from
// the records, its type being what all its fields read as. The table is the one the
// one-pass reader (text_table_reader.h) gives.
#pragma once

#include <string>
#include <string_view>

#include "engine/functions/files/file_access.h"
#include "engine/functions/files/text_table_reader.h"

namespace vlm::csv {

// The table of `text` (after options.skipRows lines and a byte-order mark) read in
// chunks, or null when the text does not suit (short, quotes that are not all around
// whole fields, array columns): the caller then reads it in one pass.
ConstantPtr loadTableInChunks(const std::string& function, std::string_view text, const TextReadOptions& options,
                              const ConstantPtr& schema);

// The table of a large regular file read a wave of chunks at a time straight into the
// table's columns, so the file is never held whole in memory; the same table
// loadTableInChunks gives for the file's text. A column whose first records are blank
// is read as text and typed and parsed at the end. Null when the file does not suit (not
// regular, short, quotes that are not all around whole fields, columns the scan does not
// read, a field that disagrees with a column's guessed type): the caller then reads the
// file whole.
ConstantPtr loadFileInChunks(const std::string& function, const file_access::OpenFile& file,
                             const TextReadOptions& options, const ConstantPtr& schema);

}  // namespace vlm::csv
