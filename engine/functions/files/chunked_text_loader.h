// Large delimited text loaded on every core. The text is cut at line breaks into
// chunks of a fixed size; each chunk is split into records, its columns' types inferred
// and its fields parsed on its own, and the chunks' results are combined in order. The
// table is the one the one-pass reader (text_table_reader.h) gives: the type of a
// column is what all its fields read as, whichever chunk they are in; a chunk parsed
// with a type that turns out not to hold for the whole column is parsed again.
#pragma once

#include <string>
#include <string_view>

#include "engine/functions/files/text_table_reader.h"

namespace vlm::csv {

// The table of `text` (after options.skipRows lines and a byte-order mark) read in
// chunks, or null when the text does not suit (short, quoted fields, array columns):
// the caller then reads it in one pass.
ConstantPtr loadTableInChunks(const std::string& function, std::string_view text, const TextReadOptions& options,
                              const ConstantPtr& schema);

}  // namespace vlm::csv
