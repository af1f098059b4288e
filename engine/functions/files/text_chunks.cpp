/*
 * Cuts a delimited file into pieces that end at record boundaries, reading it through one open
 * handle. next() fills carry_ through readMore(), finds the last boundary in it, hands over the
 * part before and keeps the rest for the following call. position_ is where carry_ starts in the
 * file and readTo_ where reading stopped, so between calls they differ by carry_.size().
 * textChunkRanges() runs the same loop for the offsets, which can be passed back as begin and end.
 */
#include "engine/functions/files/text_chunks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "engine/functions/files/chunk_scanner.h"
#include "engine_support/cancellation.h"
#include "engine_support/exceptions.h"

namespace vlm::csv {

size_t lastRecordBoundary(std::string_view text) {
  const size_t end = lastRecordEnd(text, false);  // a doubled quote toggles twice
  return end == std::string_view::npos ? 0 : end;
}

TextChunks::TextChunks(const std::string& function, const std::filesystem::path& path, size_t chunkBytes, long long begin,
                       long long end)
    : function_(function), path_(path), chunkBytes_(chunkBytes < 1 ? 1 : chunkBytes), end_(end), lines_(function, path) {
  file_ = std::fopen(path.c_str(), "rbe");
  if (!file_) throw RuntimeException(function + ": can't read " + path.string() + ": " + std::strerror(errno));
  if (begin > 0 && std::fseek(file_, begin, SEEK_SET) != 0)
    throw RuntimeException(function + ": can't read " + path.string() + ": " + std::strerror(errno));
  position_ = readTo_ = begin;
}

TextChunks::~TextChunks() {
  if (file_) std::fclose(file_);
}

bool TextChunks::readMore(size_t bytes) {
  // A negative end_ means no limit. With end_ 250 and readTo_ 200, a request for 100 bytes is cut
  // to 50, and the next one to 0, which reports the end.
  if (end_ >= 0) bytes = static_cast<size_t>(std::min<long long>(static_cast<long long>(bytes), end_ - readTo_));
  if (bytes == 0) return false;
  cancellation::check();
  size_t old = carry_.size();
  // The larger buffer is counted before the string grows to it.
  counted_.resize(static_cast<long long>(std::max(carry_.capacity(), old + bytes)));
  carry_.resize(old + bytes);
  size_t got = std::fread(carry_.data() + old, 1, bytes, file_);
  if (got < bytes && std::ferror(file_))
    throw RuntimeException(function_ + ": can't read " + path_.string() + ": " + std::strerror(errno));
  // A short read leaves unused zero bytes at the tail, which would otherwise be taken for text.
  carry_.resize(old + got);
  lines_.see(std::string_view(carry_.data() + old, got));
  readTo_ += static_cast<long long>(got);
  return got > 0;
}

bool TextChunks::next(std::string& piece, long long* offset) {
  bool more = true;
  // With chunkBytes 5 and a file starting "a,b\n1,", the first read holds "a,b\n1". The cut is 4,
  // and the "1" left over means that the next call asks for 4 bytes.
  if (carry_.size() < chunkBytes_) more = readMore(chunkBytes_ - carry_.size());
  size_t cut = 0;
  // Grow until the piece ends at a record boundary or the file ends.
  while ((cut = lastRecordBoundary(carry_)) == 0 && more) more = readMore(chunkBytes_);
  if (carry_.empty()) return false;
  if (!more) cut = carry_.size();  // the file ended: the rest is the last piece
  if (offset) *offset = position_;
  // The piece takes the buffer; only the rest after the cut is copied back.
  std::string rest = carry_.substr(cut);
  piece = std::move(carry_);
  piece.resize(cut);
  carry_ = std::move(rest);
  // The piece now belongs to the caller, so just the buffer of the rest stays counted.
  counted_.resize(static_cast<long long>(carry_.capacity()));
  position_ += static_cast<long long>(cut);
  return true;
}

std::vector<std::pair<long long, long long>> textChunkRanges(const std::string& function, const std::filesystem::path& path,
                                                             size_t chunkBytes) {
  std::vector<std::pair<long long, long long>> out;
  TextChunks chunks(function, path, chunkBytes);
  std::string piece;
  long long offset = 0;
  while (chunks.next(piece, &offset)) out.emplace_back(offset, offset + static_cast<long long>(piece.size()));
  return out;
}

}  // namespace vlm::csv
