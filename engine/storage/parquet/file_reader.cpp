/*
 * Opens a Parquet file held in memory or behind a descriptor, checks its footer and decodes column
 * chunks into a ColumnBuilder. The constructors obtain the footer, by parsing it or from the
 * caller, and the read methods rely on its metadata and columns. For each row group, readColumn
 * fetches the chunk's bytes and a ChunkReader walks its pages: checksum, decompression, levels,
 * then values. Bytes from a descriptor and decompressed pages lie in two thread-local scratch
 * buffers, so a pointer into either lasts only until that buffer's next use. statisticsRange
 * stands apart and turns a chunk's stored statistics into a ValueRange.
 */
#include "engine/storage/parquet/file_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/parallel/parallel.h"
#include "engine/storage/fs/crc32c.h"
#include "engine/storage/parquet/delta_binary_packed.h"
#include "engine/storage/parquet/page_compression.h"
#include "engine/storage/parquet/rle_hybrid.h"
#include "engine/storage/parquet/schema_text.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

namespace vlm::parquet {

namespace file_reader_detail {

// Copies the value out because page data has no alignment guarantee. `index` counts values, not
// bytes: index 3 of an int32_t reads bytes 12 to 15.
template <class P>
P loadAt(const uint8_t* p, size_t index) {
  P v;
  std::memcpy(&v, p + index * sizeof(P), sizeof(P));
  return v;
}

uint32_t readU32(const uint8_t* p) { return loadAt<uint32_t>(p, 0); }

// A buffer reused by every page this thread decodes, never cleared, so that a page
// costs no allocation and no zeroing. It has room for a few megabytes: the system backs
// the pages of so large an allocation only as they are first written. More (a column
// chunk of many megabytes) is a buffer of the memory budget, counted against the
// limit while it is held and given back there once the chunk is read (shrink), where
// it stays for the next chunk of about its size, on any thread.
class Scratch {
 public:
  static constexpr size_t kFirstRoom = size_t(4) << 20;
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { shrink(); }

  // The pointer holds until the next get or shrink, and the contents are whatever was left there.
  // A request of 3 MiB is served from room_; one of 10 MiB takes a large buffer, which a following
  // request of 6 MiB reuses.
  uint8_t* get(size_t n) {
    if (n <= kFirstRoom) {
      if (!room_) room_.reset(new uint8_t[kFirstRoom]);
      return room_.get();
    }
    if (n > largeBytes_) {
      // Releasing first keeps the old and new buffers from counting against the budget together,
      // and leaves the object empty but consistent if the allocation throws.
      shrink();
      large_ = static_cast<uint8_t*>(memory_budget::allocate(n));
      largeBytes_ = n;
    }
    return large_;
  }
  void shrink() noexcept {
    memory_budget::release(large_);
    large_ = nullptr;
    largeBytes_ = 0;
  }

 private:
  std::unique_ptr<uint8_t[]> room_;
  uint8_t* large_ = nullptr;
  size_t largeBytes_ = 0;
};

// Kept apart from readScratch because a chunk's compressed bytes still lie there while its pages
// are decompressed into this one.
thread_local Scratch pageScratch;
// Column chunks and footers read from a descriptor.
thread_local Scratch readScratch;

// The decoding buffers of a chunk (levels, indices, decoded values): those of the
// thread, kept from chunk to chunk, unless a reader of this thread holds them already.
// Every element a reader uses is written first.
struct ChunkBuffers {
  std::vector<uint8_t> decoded;
  std::vector<uint32_t> def, rep, indices;
  std::vector<char> nulls;
  // Engine symbol ids, indexed by position in the chunk's dictionary page.
  std::vector<int> dictionary;
};
thread_local ChunkBuffers threadBuffers;
// Set while a ChunkReader on this thread uses threadBuffers; a second one created meanwhile works
// in its own buffers instead of overwriting them.
thread_local bool threadBuffersHeld = false;

// A page of values holds about a megabyte (a writer's pages of more are read all the same).
constexpr size_t kPageValueBytes = size_t(1) << 20;

// Makes this thread's buffers (their pages are backed only when first written).
void readyThreadBuffers() {
  pageScratch.get(Scratch::kFirstRoom);
  readScratch.get(Scratch::kFirstRoom);
  // The 8 extra bytes match what ChunkReader::numbers asks for, so a page of exactly 1 MiB of
  // values fits without growing the vector.
  threadBuffers.decoded.reserve(kPageValueBytes + 8);
  threadBuffers.indices.reserve(kPageValueBytes / sizeof(uint32_t));
}

// The comma expression turns the registration into an initializer, so it runs when the statics of
// this unit are set up.
[[maybe_unused]] const bool kThreadBuffersReadied = (parallel::addWorkerSetup(&readyThreadBuffers), true);

// Decoding state of one column chunk.
class ChunkReader {
 public:
  ChunkReader(const std::string& file, const ColumnSpec& spec, const ColumnMetaData& meta, ColumnBuilder& out)
      : file_(file), spec_(spec), meta_(meta), out_(out), list_(isArrayType(spec.type)),
        held_(!threadBuffersHeld), buffers_(held_ ? threadBuffers : own_), decoded_(buffers_.decoded),
        def_(buffers_.def), rep_(buffers_.rep), indices_(buffers_.indices), nulls_(buffers_.nulls),
        dictionary_(buffers_.dictionary) {
    if (held_) threadBuffersHeld = true;
    dictionary_.clear();  // a chunk's own dictionary page comes first
  }
  // Only the reader that took the thread's buffers gives them back; a nested one must leave the
  // flag set for the outer reader.
  ~ChunkReader() {
    if (held_) threadBuffersHeld = false;
  }
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // Decodes the chunk's bytes [p, stop).
  void read(const uint8_t* p, const uint8_t* stop) {
    // Counts level entries, nulls included, and not rows: a LIST row with three elements adds
    // three. Dictionary pages add nothing.
    int64_t values = 0;
    while (values < meta_.numValues) {
      if (p >= stop) fail("a column chunk ends before its values");
      size_t headerSize = 0;
      PageHeader h = decodePageHeader(p, static_cast<size_t>(stop - p), headerSize);
      p += headerSize;
      if (h.compressedSize > stop - p) fail("a page runs past its column chunk");
      // The checksum covers the bytes as stored, so it is tested before decompression. A page
      // without one is accepted.
      if (h.crc && *h.crc != storage::crc32Gzip(p, static_cast<size_t>(h.compressedSize)))
        fail("a page checksum does not match");
      const uint8_t* body = p;  // an uncompressed page is read where it lies
      if (meta_.codec != Codec::Uncompressed) {
        // Each page overwrites the one before, which works because a page is fully decoded before
        // the loop goes on.
        uint8_t* page = pageScratch.get(static_cast<size_t>(h.uncompressedSize));
        decompressPage(meta_.codec, p, static_cast<size_t>(h.compressedSize), page, static_cast<size_t>(h.uncompressedSize));
        body = page;
      } else if (h.compressedSize != h.uncompressedSize) {
        fail("an uncompressed page has two sizes");
      }
      const uint8_t* bodyEnd = body + h.uncompressedSize;
      p += h.compressedSize;
      if (h.type == PageType::DictionaryPage) {
        readDictionary(body, bodyEnd, h.numValues);
      } else if (h.type == PageType::DataPage) {
        if (list_) readListPage(body, bodyEnd, h);
        else readScalarPage(body, bodyEnd, h);
        values += h.numValues;
      } else {
        fail("a page of an unsupported kind");
      }
    }
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw RuntimeException("Corrupt Parquet file '" + file_ + "': " + what + " (column " + spec_.name + ").");
  }

  // Levels with their 4-byte length. Answers true (and leaves `levels` alone) when all
  // `count` levels are `whole`, the common case of a page without nulls.
  bool readLevels(const uint8_t*& p, const uint8_t* end, int bitWidth, size_t count, uint32_t whole, std::vector<uint32_t>& levels) {
    if (end - p < 4) fail("a page ends inside its levels");
    uint32_t len = readU32(p);
    p += 4;
    if (len > static_cast<size_t>(end - p)) fail("levels run past their page");
    const uint8_t* q = p;
    // Moves past the levels before they are looked at, so the caller finds the next part of the
    // page whichever way this method returns.
    p += len;
    // One RLE run covering the page.
    const uint8_t* r = q;
    // An even header announces a run of header >> 1 equal levels, followed by the level in whole
    // bytes. A page of 1000 levels of 1 has the header 2000 and then the byte 1.
    uint64_t header = readVarint(r, q + len);
    if (!(header & 1) && (header >> 1) >= count) {
      uint32_t v = 0;
      for (int b = 0; b < (bitWidth + 7) / 8; ++b) v |= static_cast<uint32_t>(r[b]) << (8 * b);
      if (v == whole) return true;
    }
    levels.resize(count);
    decodeRleHybrid(q, len, bitWidth, levels.data(), count);
    return false;
  }

  // One PLAIN byte array (length and bytes) at p, which moves past it.
  std::string_view byteArray(const uint8_t*& p, const uint8_t* end) const {
    if (end - p < 4) fail("a page holds fewer values than its levels say");
    uint32_t len = readU32(p);
    p += 4;
    if (len > static_cast<size_t>(end - p)) fail("a text runs past its page");
    // The view points into the page, so it must be used up before the page buffer is filled again.
    std::string_view text(reinterpret_cast<const char*>(p), len);
    p += len;
    return text;
  }

  // Resolves each text to its symbol id once, so that data pages need only a table lookup per row.
  // The views in `texts` point into the page and are not kept beyond this call.
  void readDictionary(const uint8_t* p, const uint8_t* end, int32_t count) {
    if (spec_.type != DT_SYMBOL) fail("a dictionary page in a column that is not SYMBOL");
    std::vector<std::string_view> texts(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) texts[i] = byteArray(p, end);
    dictionary_.resize(static_cast<size_t>(count));
    if (count > 0) out_.symbolIds(texts.data(), count, dictionary_.data());
  }

  // A scalar column has definition levels of one bit: 1 for a value, 0 for a null. Levels 1, 0, 1
  // give three slots but two present values, and only those two are stored in the page.
  void readScalarPage(const uint8_t* p, const uint8_t* end, const PageHeader& h) {
    size_t n = static_cast<size_t>(h.numValues);
    bool allPresent = readLevels(p, end, 1, n, 1, def_);
    if (allPresent) {
      writeValues(out_, spec_.type, p, end, h.encoding, n, nullptr, n);
      return;
    }
    nulls_.resize(n);
    size_t present = 0;
    for (size_t i = 0; i < n; ++i) {
      nulls_[i] = def_[i] == 0;
      present += def_[i] != 0;
    }
    writeValues(out_, spec_.type, p, end, h.encoding, n, nulls_.data(), present);
  }

  // Rebuilds rows from the two kinds of level. Rows [5, null], [], [7] have repetition levels 0,
  // 1, 0, 0 and definition levels 3, 2, below 2, 3. That yields row ends 2, 2, 3, null flags 0, 1,
  // 0 and two present values. Elements are decoded into a builder of their own and then joined
  // with the row ends.
  void readListPage(const uint8_t* p, const uint8_t* end, const PageHeader& h) {
    size_t n = static_cast<size_t>(h.numValues);
    // readLevels does not fill the vector when it answers true, yet the loop below reads every
    // entry, so the common level is filled in here.
    if (readLevels(p, end, 1, n, 0, rep_)) rep_.assign(n, 0);
    if (readLevels(p, end, 2, n, 3, def_)) def_.assign(n, 3);
    // Rows start at repetition level 0; entries of level 2 or more are elements.
    std::vector<int> ends;
    nulls_.clear();
    size_t present = 0;
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
      if (rep_[i] == 0) {
        // A new row closes the one before it, so the first entry closes nothing and the last row
        // is closed after the loop.
        if (i > 0) ends.push_back(count);
      } else if (i == 0) {
        // Rows may not span pages, because each page is appended as complete rows.
        fail("a LIST page starts inside a row");
      }
      if (def_[i] >= 2) {
        nulls_.push_back(def_[i] == 2);
        present += def_[i] == 3;
        ++count;
      }
    }
    if (n > 0) ends.push_back(count);
    ColumnSpec elementSpec{spec_.name, elementType(spec_.type), spec_.scale};
    ColumnBuilder elements(elementSpec, count);
    // Without nulls a null pointer is passed, which lets scatter take its path without a test per
    // slot.
    bool anyNull = present < nulls_.size();
    writeValues(elements, elementSpec.type, p, end, h.encoding, nulls_.size(), anyNull ? nulls_.data() : nullptr, present);
    VectorPtr rowEnds = Util::createVector(DT_INT, 0, static_cast<INDEX>(ends.size()));
    if (!ends.empty()) rowEnds->appendInt(ends.data(), static_cast<int>(ends.size()));
    out_.appendRows(new ArrayVector(rowEnds, elements.finish()));
  }

  // Writes `slots` values (nulls where `nulls` says) from the present ones; answers
  // where they went.
  template <class T, class P, class F>
  T* scatter(ColumnBuilder& out, const uint8_t* values, size_t slots, const char* nulls, F convert) {
    T* dst = static_cast<T*>(out.reserve(static_cast<INDEX>(slots)));
    if (!nulls) {
      // A plain copy when the stored and in-memory types are the same. `convert` is not called
      // then, so a conversion between equal types must change nothing.
      if constexpr (std::is_same_v<T, P>) {
        std::memcpy(dst, values, slots * sizeof(T));
      } else {
        for (size_t i = 0; i < slots; ++i) dst[i] = convert(loadAt<P>(values, i));
      }
      return dst;
    }
    T null;
    std::memcpy(&null, out.nullValue(), sizeof(T));
    // Advances only on present slots: values 8, 9 with null flags 0, 1, 0 become 8, null, 9. The
    // number of zero flags must therefore equal the count of present values that the caller
    // checked against the page.
    size_t k = 0;
    for (size_t i = 0; i < slots; ++i) dst[i] = nulls[i] ? null : convert(loadAt<P>(values, k++));
    out.noteNull();
    return dst;
  }

  // The `present` values of the page, as P, at a byte position: in place for PLAIN,
  // decoded into `decoded_` for DELTA_BINARY_PACKED.
  template <class P>
  const uint8_t* numbers(const uint8_t* p, const uint8_t* end, Encoding encoding, size_t present) {
    if (encoding == Encoding::Plain) {
      if (present * sizeof(P) > static_cast<size_t>(end - p)) fail("a page holds fewer values than its levels say");
      return p;
    }
    // Delta encoding is defined here for the two integer types only, so a FLOAT or DOUBLE page
    // that claims it is refused.
    if (encoding != Encoding::DeltaBinaryPacked || !(std::is_same_v<P, int32_t> || std::is_same_v<P, int64_t>))
      fail("a page of an unsupported encoding");
    decoded_.resize(present * sizeof(P) + 8);
    // Keeps the call from being compiled for types such as float, for which the decoder has no
    // overload.
    if constexpr (std::is_same_v<P, int32_t> || std::is_same_v<P, int64_t>)
      decodeDeltaBinaryPacked(p, static_cast<size_t>(end - p), reinterpret_cast<P*>(decoded_.data()), present);
    return decoded_.data();
  }

  // P is the type on disk and T the one in memory: a DT_SHORT is stored as int32_t and narrowed
  // while it is scattered.
  template <class T, class P>
  void numeric(ColumnBuilder& out, const uint8_t* p, const uint8_t* end, Encoding encoding, size_t slots,
               const char* nulls, size_t present) {
    const uint8_t* values = numbers<P>(p, end, encoding, present);
    scatter<T, P>(out, values, slots, nulls, [](P v) { return static_cast<T>(v); });
  }

  // Decodes the value part of a page by engine type. `slots` counts the rows or elements to write
  // and `present` the values stored; a null `nulls` means that the two are equal. The builder and
  // type are parameters, not taken from the members, because LIST pages pass those of their
  // elements.
  void writeValues(ColumnBuilder& out, int type, const uint8_t* p, const uint8_t* end, Encoding encoding, size_t slots,
                   const char* nulls, size_t present) {
    switch (type) {
      case DT_BOOL: {
        if (encoding != Encoding::Plain) fail("a page of an unsupported encoding");
        if ((present + 7) / 8 > static_cast<size_t>(end - p)) fail("a page holds fewer values than its levels say");
        std::vector<uint8_t> bits(present);
        // Booleans are packed from the lowest bit up: the byte 5 with three present values gives
        // 1, 0, 1. They are spread to one byte each so that scatter can index them.
        for (size_t i = 0; i < present; ++i) bits[i] = (p[i / 8] >> (i % 8)) & 1;
        scatter<char, uint8_t>(out, bits.data(), slots, nulls, [](uint8_t b) { return static_cast<char>(b); });
        return;
      }
      case DT_CHAR: numeric<char, int32_t>(out, p, end, encoding, slots, nulls, present); return;
      case DT_SHORT: numeric<short, int32_t>(out, p, end, encoding, slots, nulls, present); return;
      case DT_INT: case DT_DATE: case DT_MONTH: case DT_TIME: case DT_MINUTE: case DT_SECOND:
      case DT_DATETIME: case DT_DATEHOUR: case DT_DECIMAL32:
        numeric<int, int32_t>(out, p, end, encoding, slots, nulls, present);
        return;
      case DT_LONG: case DT_TIMESTAMP: case DT_NANOTIME: case DT_NANOTIMESTAMP: case DT_DECIMAL64:
        numeric<long long, int64_t>(out, p, end, encoding, slots, nulls, present);
        return;
      case DT_FLOAT: numeric<float, float>(out, p, end, encoding, slots, nulls, present); return;
      case DT_DOUBLE: numeric<double, double>(out, p, end, encoding, slots, nulls, present); return;
      case DT_STRING:
      case DT_BLOB: {
        if (encoding != Encoding::Plain) fail("a page of an unsupported encoding");
        // Null slots keep a default view and take no bytes from the page.
        std::vector<std::string_view> texts(slots);
        for (size_t i = 0; i < slots; ++i)
          if (!nulls || !nulls[i]) texts[i] = byteArray(p, end);
        out.appendTexts(texts.data(), static_cast<INDEX>(slots));
        return;
      }
      case DT_SYMBOL: {
        if (encoding != Encoding::RleDictionary && encoding != Encoding::PlainDictionary) fail("a SYMBOL page is not dictionary-encoded");
        if (p >= end) fail("a dictionary page lacks its bit width");
        // The page starts with one byte giving the index width, and the encoded indices fill the
        // rest. That byte is required even when every slot is null.
        int bitWidth = *p++;
        if (bitWidth > 32) fail("dictionary indices are too wide");
        indices_.resize(present);
        decodeRleHybrid(p, static_cast<size_t>(end - p), bitWidth, indices_.data(), present);
        int* dst = static_cast<int*>(out.reserve(static_cast<INDEX>(slots)));
        size_t k = 0;
        for (size_t i = 0; i < slots; ++i) {
          if (nulls && nulls[i]) {
            // Nulls are written as symbol id 0 and use up no index.
            dst[i] = 0;
            continue;
          }
          uint32_t index = indices_[k++];
          // Checked for each index before the lookup. It also catches a chunk without a dictionary
          // page, as the constructor emptied the table.
          if (index >= dictionary_.size()) fail("a dictionary index is out of range");
          dst[i] = dictionary_[index];
        }
        if (nulls) out.noteNull();
        return;
      }
      case DT_DECIMAL128: {
        if (encoding != Encoding::Plain) fail("a page of an unsupported encoding");
        if (present * 16 > static_cast<size_t>(end - p)) fail("a page holds fewer values than its levels say");
        // A struct of bytes can be loaded from any position, 16 bytes at a time.
        struct Be16 { unsigned char b[16]; };
        scatter<int128, Be16>(out, p, slots, nulls, [](const Be16& v) {
          // The bytes run from the most significant down: fourteen zeros, 1 and 2 make 258.
          // Building the number unsigned and casting last gives negatives their two's complement
          // value, so sixteen bytes of 0xFF make -1.
          uint128 u = 0;
          for (int i = 0; i < 16; ++i) u = (u << 8) | v.b[i];
          return static_cast<int128>(u);
        });
        return;
      }
      case DT_UUID: case DT_IP: case DT_INT128: case DT_COMPLEX: case DT_POINT: {
        if (encoding != Encoding::Plain) fail("a page of an unsupported encoding");
        if (present * 16 > static_cast<size_t>(end - p)) fail("a page holds fewer values than its levels say");
        struct U16 { unsigned char b[16]; };
        // scatter answers the first slot of this page, so the reversal below touches no earlier
        // rows. Null slots are skipped there because they were filled from the builder's null
        // value, already in memory order.
        U16* dst = scatter<U16, U16>(out, p, slots, nulls, [](const U16& v) { return v; });
        // A UUID lies in text order on disk and as its number's little-endian bytes in memory.
        if (type == DT_UUID)
          for (size_t i = 0; i < slots; ++i)
            if (!nulls || !nulls[i]) std::reverse(dst[i].b, dst[i].b + 16);
        return;
      }
      default: fail("a column of an unsupported type");
    }
  }

  // The file name, spec, metadata and builder are held by reference and must outlive the reader.
  const std::string& file_;
  const ColumnSpec& spec_;
  const ColumnMetaData& meta_;
  ColumnBuilder& out_;
  bool list_;
  bool held_;  // whether buffers_ are the thread's
  ChunkBuffers own_;
  // Must stay declared after held_ and own_ and before the references below: members are
  // initialized in this order, and each binding uses the ones above it.
  ChunkBuffers& buffers_;
  std::vector<uint8_t>& decoded_;
  std::vector<uint32_t>& def_;
  std::vector<uint32_t>& rep_;
  std::vector<uint32_t>& indices_;
  std::vector<char>& nulls_;
  std::vector<int>& dictionary_;
};

}  // namespace file_reader_detail

using namespace file_reader_detail;

// Keeps the pointer and copies nothing, so `data` must stay valid while the object reads from it.
// Twelve bytes is the least a file can have: magic, footer length, magic.
ParquetFile::ParquetFile(const uint8_t* data, size_t size, std::string name) : data_(data), size_(size), name_(std::move(name)) {
  checkLeadingMagic(size_ >= 12 ? data_ : nullptr);
  parseFooter(data_, size_);
}

ParquetFile::ParquetFile(storage::FileHandle file, std::string name) : file_(std::move(file)), name_(std::move(name)) {
  struct stat st;
  if (::fstat(file_.get(), &st) != 0) storage::throwFileError("Reading the Parquet file", name_);
  size_ = static_cast<size_t>(st.st_size);
  // From a descriptor, bytes() fills the thread's read buffer, so the magic is checked before the
  // next read replaces it.
  checkLeadingMagic(size_ >= 12 ? bytes(0, 4) : nullptr);
  // The end of the file, which usually holds the whole footer, in one read.
  size_t tail = std::min<size_t>(size_, 16384);
  parseFooter(bytes(size_ - tail, tail), tail);
}

// Takes a footer parsed earlier and repeats none of the checks, so it must belong to this same
// file. The size is still needed, as later reads are bounded by it.
ParquetFile::ParquetFile(storage::FileHandle file, std::string name, ParquetFooterPtr footer)
    : file_(std::move(file)), name_(std::move(name)), footer_(std::move(footer)) {
  struct stat st;
  if (::fstat(file_.get(), &st) != 0) storage::throwFileError("Reading the Parquet file", name_);
  size_ = static_cast<size_t>(st.st_size);
}

RuntimeException ParquetFile::named(const RuntimeException& e, const std::string& where) const {
  // Errors of the decoders know no file: they get its name, once.
  const std::string& message = e.message();
  for (const char* prefix : {"Corrupt Parquet metadata: ", "Corrupt Parquet page: "}) {
    size_t n = std::strlen(prefix);
    if (message.compare(0, n, prefix) != 0) continue;
    std::string why = message.substr(n);
    // The final period goes because corrupt() adds one after `where`: "Corrupt Parquet page: too
    // short." with " (column a)" ends as "too short (column a)." Messages with other prefixes,
    // such as those of ChunkReader::fail, pass through unchanged.
    if (!why.empty() && why.back() == '.') why.pop_back();
    return corrupt(why + where);
  }
  return e;
}

RuntimeException ParquetFile::corrupt(const std::string& why) const {
  return RuntimeException("Corrupt Parquet file '" + name_ + "': " + why + ".");
}

void ParquetFile::checkLeadingMagic(const uint8_t* start) const {
  if (!start || std::memcmp(start, kMagic, 4) != 0) throw corrupt("it lacks the Parquet magic");
}

const uint8_t* ParquetFile::bytes(size_t offset, size_t length) const {
  // Written as a subtraction so that a huge offset plus length cannot wrap round and pass.
  if (offset > size_ || length > size_ - offset) throw corrupt("a part of it lies outside the file");
  if (data_) return data_ + offset;
  uint8_t* into = readScratch.get(std::max<size_t>(length, 1));
  if (storage::readAt(file_.get(), into, length, static_cast<long long>(offset), name_) != length) throw corrupt("it ends early");
  return into;
}

// Finds the footer, decodes it, and checks it against the engine's own schema text. footer_ is
// assigned only at the end, once everything has passed.
void ParquetFile::parseFooter(const uint8_t* tail, size_t tailLength) {
  auto bad = [&](const std::string& why) { return corrupt(why); };
  // `tail` holds the last `tailLength` (at least 12) bytes of the file: the footer, its
  // length and the closing magic.
  const uint8_t* end = tail + tailLength;
  if (std::memcmp(end - 4, kMagic, 4) != 0) throw bad("it lacks the Parquet magic");
  uint32_t footer = readU32(end - 8);
  // The subtraction cannot go below zero, as the constructors have already refused files under 12
  // bytes.
  if (footer > size_ - 12) throw bad("its footer length is out of range");
  // With a tail of 16384 bytes, a footer of up to 16376 is already at hand. A longer one is read
  // again in full, which may overwrite the tail, so `end` is not used after this.
  const uint8_t* start = footer + 8 <= tailLength ? end - 8 - footer : bytes(size_ - 8 - footer, footer);
  auto parsed = std::make_shared<ParquetFooter>();
  FileMetaData& meta = parsed->meta;
  try {
    meta = decodeFileMetaData(start, footer);
  } catch (const RuntimeException& e) {
    readScratch.shrink();
    throw named(e, "");
  }
  // Gives back a large read buffer on success as on failure; `start` must not be used from here
  // on.
  readScratch.shrink();
  const std::string* schemaText = nullptr;
  // If the key occurs more than once, the last one counts.
  for (const KeyValue& kv : meta.keyValues)
    if (kv.key == kSchemaKey) schemaText = &kv.value;
  if (!schemaText) throw bad("it was not written by this engine (no " + std::string(kSchemaKey) + " key)");
  std::vector<ColumnSpec>& columns = parsed->columns;
  try {
    columns = decodeSchemaText(*schemaText, &parsed->tableName);
  } catch (const RuntimeException& e) {
    throw named(e, "");
  }
  // Checking each row group here lets readColumn use one index for both the schema's columns and a
  // group's chunks. Only the first part of the path is compared, since that is where the column's
  // name stands.
  for (const RowGroup& g : meta.rowGroups) {
    if (g.columns.size() != columns.size()) throw bad("a row group has the wrong number of columns");
    for (size_t c = 0; c < columns.size(); ++c) {
      const ColumnMetaData& chunk = g.columns[c];
      SchemaElement leaf = leafElement(elementType(columns[c].type), columns[c].scale);
      if (chunk.pathInSchema.empty() || chunk.pathInSchema[0] != columns[c].name || chunk.type != *leaf.type)
        throw bad("column " + columns[c].name + " does not match its schema");
    }
  }
  footer_ = std::move(parsed);
}

// Answers the first column of that name, or -1 if there is none.
int ParquetFile::findColumn(const std::string& name) const {
  const std::vector<ColumnSpec>& columns = footer_->columns;
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == name) return static_cast<int>(i);
  return -1;
}

// The builder must have the very type and scale of the stored column, because pages are decoded
// straight into its storage in that type's form.
void ParquetFile::checkColumn(int index, const ColumnBuilder& out) const {
  if (index < 0 || index >= static_cast<int>(columns().size())) throw RuntimeException("No such column in Parquet file '" + name_ + "'.");
  const ColumnSpec& spec = columns()[index];
  if (spec.type != out.spec().type || spec.scale != out.spec().scale)
    throw RuntimeException("Column " + spec.name + " of Parquet file '" + name_ + "' has type " + getDataTypeName(spec.type) +
                           ", not " + getDataTypeName(out.spec().type) + ".");
}

void ParquetFile::readColumn(int index, ColumnBuilder& out) const {
  // Checked here as well as in the overload below, so that a file without row groups still refuses
  // a wrong index or type.
  checkColumn(index, out);
  for (size_t g = 0; g < metadata().rowGroups.size(); ++g) readColumn(index, g, out);
}

void ParquetFile::readColumn(int index, size_t group, ColumnBuilder& out) const {
  checkColumn(index, out);
  if (group >= metadata().rowGroups.size()) throw RuntimeException("No such row group in Parquet file '" + name_ + "'.");
  const ColumnSpec& spec = columns()[index];
  const RowGroup& g = metadata().rowGroups[group];
  // The builder may already hold rows of earlier groups, so the row check at the end compares
  // growth, not size.
  INDEX before = out.size();
  const ColumnMetaData& chunk = g.columns[index];
  // The dictionary page, if there is one, lies ahead of the data pages, so the chunk starts there.
  int64_t start = chunk.dictionaryPageOffset ? *chunk.dictionaryPageOffset : chunk.dataPageOffset;
  // An offset below 4 would lie in the leading magic. In a file of 100 bytes, a chunk at 90 may
  // have at most 10; a start past the end makes the difference negative and fails too.
  if (start < 4 || chunk.totalCompressedSize < 0 || chunk.totalCompressedSize > static_cast<int64_t>(size_) - start)
    throw RuntimeException("Corrupt Parquet file '" + name_ + "': a column chunk lies outside the file (column " + spec.name + ").");
  const uint8_t* p = bytes(static_cast<size_t>(start), static_cast<size_t>(chunk.totalCompressedSize));
  // A chunk's bytes and pages beyond the thread's room are given back once it is read.
  struct Shrink {
    ~Shrink() {
      readScratch.shrink();
      pageScratch.shrink();
    }
  } shrink;
  // The reader is a temporary, so it frees the thread's buffers before the handler runs, and the
  // guard above shrinks the scratch buffers however this method is left.
  try {
    ChunkReader(name_, spec, chunk, out).read(p, p + chunk.totalCompressedSize);
  } catch (const RuntimeException& e) {
    throw named(e, " (column " + spec.name + ")");
  }
  // The reader counted level entries, which for a LIST differ from rows, so the number of rows is
  // verified only here.
  if (out.size() - before != g.numRows)
    throw RuntimeException("Corrupt Parquet file '" + name_ + "': column " + spec.name + " has the wrong number of rows.");
}

// Builds the range from the null count and the stored minimum and maximum, read according to the
// chunk's physical type. Where the statistics cannot be used, a text one byte over kMaxTextBytes
// is added to mark the range as unknown.
ValueRange statisticsRange(const ColumnMetaData& chunk, int type) {
  ValueRange range;
  const Statistics& st = chunk.statistics;
  // Relies on the integral types being consecutive from DT_CHAR to DT_LONG.
  bool integral = (type >= DT_CHAR && type <= DT_LONG) || isTemporalType(type);
  bool floating = type == DT_FLOAT || type == DT_DOUBLE;
  bool text = type == DT_STRING || type == DT_SYMBOL;
  if (!integral && !floating && !text) {
    range.addText(std::string(ValueRange::kMaxTextBytes + 1, ' '));  // unknown
    return range;
  }
  if (!st.nullCount) {
    if (st.minValue && st.maxValue) range.addText(std::string(ValueRange::kMaxTextBytes + 1, ' '));
    return range;  // no null count: unknown unless min and max say otherwise
  }
  range.addNulls(*st.nullCount);
  if (!st.minValue || !st.maxValue) return range;
  const std::string &lo = *st.minValue, &hi = *st.maxValue;
  // Bounds are stored as raw bytes, so both must have exactly the type's width before a number is
  // loaded from them; otherwise the load could run past the string.
  auto fixed = [&](size_t width) { return lo.size() == width && hi.size() == width; };
  // The physical type decides how the bytes are read: a DT_SHORT column is stored as Int32 and has
  // bounds of 4 bytes. A case that does not fit the engine type or width breaks out to the unknown
  // range at the end.
  switch (chunk.type) {
    case PhysicalType::Int32:
      if (integral && fixed(4)) {
        range.addInteger(loadAt<int32_t>(reinterpret_cast<const uint8_t*>(lo.data()), 0));
        range.addInteger(loadAt<int32_t>(reinterpret_cast<const uint8_t*>(hi.data()), 0));
        return range;
      }
      break;
    case PhysicalType::Int64:
      if (integral && fixed(8)) {
        range.addInteger(loadAt<int64_t>(reinterpret_cast<const uint8_t*>(lo.data()), 0));
        range.addInteger(loadAt<int64_t>(reinterpret_cast<const uint8_t*>(hi.data()), 0));
        return range;
      }
      break;
    case PhysicalType::Float:
      if (floating && fixed(4)) {
        range.addFloating(loadAt<float>(reinterpret_cast<const uint8_t*>(lo.data()), 0));
        range.addFloating(loadAt<float>(reinterpret_cast<const uint8_t*>(hi.data()), 0));
        return range;
      }
      break;
    case PhysicalType::Double:
      if (floating && fixed(8)) {
        range.addFloating(loadAt<double>(reinterpret_cast<const uint8_t*>(lo.data()), 0));
        range.addFloating(loadAt<double>(reinterpret_cast<const uint8_t*>(hi.data()), 0));
        return range;
      }
      break;
    case PhysicalType::ByteArray:
      if (text) {
        range.addText(lo);
        range.addText(hi);
        return range;
      }
      break;
    default: break;
  }
  range.addText(std::string(ValueRange::kMaxTextBytes + 1, ' '));  // statistics of an unexpected form
  return range;
}

}  // namespace vlm::parquet
