// Delimited text read a piece at a time, so that files larger than memory can be loaded:
// each piece holds whole records (a quoted field with line breaks is never cut) and is
// about as large as asked. Input that never ends a record stops the read: a line
// longer than the maximum (file_access::LineWatch) or bytes past the memory limit
// (the text held while a piece is cut is counted) fail it, and a cancelled run ends it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/functions/files/file_access.h"
#include "engine_support/memory_budget.h"

namespace vlm::csv {

class TextChunks {
 public:
  // Opens `path` (already checked by the caller); "<function>: can't read ..." on failure.
  // Pieces cover [begin, end) of the file.
  TextChunks(const std::string& function, const std::filesystem::path& path, size_t chunkBytes, long long begin = 0,
             long long end = -1);
  ~TextChunks();
  TextChunks(const TextChunks&) = delete;
  TextChunks& operator=(const TextChunks&) = delete;

  // The next piece: whole records, about chunkBytes long (longer when one record is);
  // false at the end. The file offset where the piece starts goes to `offset`.
  bool next(std::string& piece, long long* offset = nullptr);

 private:
  // Reads up to `bytes` more of the file into carry_; false at the end of the range.
  bool readMore(size_t bytes);

  std::string function_;
  std::filesystem::path path_;
  size_t chunkBytes_;
  std::FILE* file_ = nullptr;
  long long position_ = 0;  // file offset of the first byte of carry_
  long long readTo_ = 0;    // file offset after the last byte read
  long long end_ = -1;
  std::string carry_;
  file_access::LineWatch lines_;
  memory_budget::CountedShare counted_;  // carry_'s buffer
};

// The byte range of each piece of a file cut as TextChunks cuts it, read with bounded
// memory.
std::vector<std::pair<long long, long long>> textChunkRanges(const std::string& function, const std::filesystem::path& path,
                                                             size_t chunkBytes);

// The length of the longest prefix of `text` that ends at a record boundary (after a
// line break outside quotes); 0 when there is none. `text` starts at a boundary.
size_t lastRecordBoundary(std::string_view text);

}  // namespace vlm::csv
