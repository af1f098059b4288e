/*
 * Encodes a row range of one column as a Parquet column chunk in memory, with its metadata and
 * value range. encodeColumnChunk picks the list, symbol or scalar encoder, which cuts the rows
 * into pages, builds a page body of levels followed by the non-null values, and passes it to
 * PageSink. PageSink compresses the body, appends it behind its header and keeps offsets and
 * totals. The same null mask drives the levels and the values of a page, since a reader can place
 * the values only if the two agree. The range collected on the way becomes the chunk's statistics
 * at the end.
 */
#include "engine/storage/parquet/column_writer.h"

#include <cstring>
#include <vector>

#include "engine/storage/fs/crc32c.h"
#include "engine/storage/parquet/delta_binary_packed.h"
#include "engine/storage/parquet/page_compression.h"
#include "engine/storage/parquet/rle_hybrid.h"
#include "engine/values/array_vector.h"
#include "engine/values/symbol_base.h"
#include "engine_support/exceptions.h"

namespace vlm::parquet {

namespace column_writer_detail {

// Pages hold about this many bytes of values before compression.
constexpr size_t kPageBytes = 1 << 20;

// A plain 16-byte unit that lets rawValues and pointer steps treat UUIDs, points and the like
// alike; it selects the getBinary branch there.
struct Unit16 {
  unsigned char bytes[16];
};

// Writes the pages of one chunk and keeps its metadata.
class PageSink {
 public:
  // fileOffset is where the chunk will begin in the file, so the page offsets kept in the metadata
  // count from the start of the file, not of the chunk. The sink holds a reference to out, which
  // must outlive it.
  PageSink(Codec codec, EncodedChunk& out, int64_t fileOffset) : codec_(codec), out_(out), fileOffset_(fileOffset) {}

  void page(PageType type, int32_t numValues, Encoding encoding, const std::string& body) {
    compressed_.clear();
    compressPage(codec_, body, compressed_);
    // The page header carries both sizes as 32-bit signed numbers, so this check must precede the
    // casts below.
    if (body.size() > static_cast<size_t>(INT32_MAX) || compressed_.size() > static_cast<size_t>(INT32_MAX))
      throw RuntimeException("A Parquet page is larger than 2 GiB.");
    PageHeader h;
    h.type = type;
    h.uncompressedSize = static_cast<int32_t>(body.size());
    h.compressedSize = static_cast<int32_t>(compressed_.size());
    h.numValues = numValues;
    h.encoding = encoding;
    // The checksum covers the page as stored, after compression and without the header.
    h.crc = storage::crc32Gzip(compressed_.data(), compressed_.size());
    std::string header = encodePageHeader(h);
    // Taken before the header is appended, so it is the position of the header. With a chunk at 4
    // and 1000 bytes already written, the page is at 1004.
    int64_t at = fileOffset_ + static_cast<int64_t>(out_.bytes.size());
    ColumnMetaData& meta = out_.meta;
    if (type == PageType::DictionaryPage) {
      meta.dictionaryPageOffset = at;
    } else {
      // The metadata wants the first data page, so later ones leave the offset alone. Dictionary
      // entries are not counted in numValues, which is the number of values in the column.
      if (!sawData_) meta.dataPageOffset = at;
      sawData_ = true;
      meta.numValues += numValues;
    }
    out_.bytes += header;
    out_.bytes += compressed_;
    // Headers count in both totals: a 20-byte header with a 1000-byte body compressed to 400 adds
    // 1020 and 420.
    meta.totalUncompressedSize += static_cast<int64_t>(header.size() + body.size());
    meta.totalCompressedSize += static_cast<int64_t>(header.size() + compressed_.size());
  }

 private:
  Codec codec_;
  EncodedChunk& out_;
  int64_t fileOffset_;
  std::string compressed_;
  bool sawData_ = false;
};

void appendU32(uint32_t v, std::string& out) {
  // Bytes go out in memory order, which is the little-endian order Parquet needs when the machine
  // is little-endian. appendRaw rests on the same condition.
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

template <class T>
void appendRaw(const T* values, size_t n, std::string& out) {
  out.append(reinterpret_cast<const char*>(values), n * sizeof(T));
}

// Levels with their 4-byte length, as data pages v1 carry them.
void appendLevels(const uint32_t* levels, size_t n, int bitWidth, std::string& body) {
  size_t at = body.size();
  // The length is not known until the levels are encoded, so four zero bytes hold its place. The
  // position is kept as an index because body may reallocate as it grows. If it starts at 10 and
  // body ends at 17, the length written is 3, leaving out its own four bytes.
  appendU32(0, body);
  encodeRleHybrid(levels, n, bitWidth, body);
  uint32_t len = static_cast<uint32_t>(body.size() - at - 4);
  std::memcpy(&body[at], &len, 4);
}

// Definition levels of an optional top-level column: one run of ones without nulls.
void appendDefinitionLevels(const char* nulls, size_t n, std::string& body) {
  if (!nulls) {
    size_t at = body.size();
    appendU32(0, body);
    // Writes the run directly, so a page without nulls needs no array of levels.
    encodeRleRun(1, n, 1, body);
    uint32_t len = static_cast<uint32_t>(body.size() - at - 4);
    std::memcpy(&body[at], &len, 4);
    return;
  }
  std::vector<uint32_t> levels(n);
  for (size_t i = 0; i < n; ++i) levels[i] = nulls[i] ? 0 : 1;
  appendLevels(levels.data(), n, 1, body);
}

// Null flags of [start, start + n): false (and `mask` untouched) when there is none.
// Floating columns count only the null value as null: a NaN is stored as a NaN.
bool nullMask(const Vector& v, INDEX start, INDEX n, std::vector<char>& mask) {
  // A cheap way out for the common page without nulls; the callers then pass a null pointer
  // instead of the mask, which selects the shorter paths in appendDefinitionLevels and
  // appendValues.
  if (!const_cast<Vector&>(v).hasNull(start, n)) return false;
  mask.resize(static_cast<size_t>(n));
  int type = v.getType();
  if (type == DT_DOUBLE) {
    std::vector<double> values(static_cast<size_t>(n));
    const double* p = v.getDoubleConst(start, n, values.data());
    for (INDEX i = 0; i < n; ++i) mask[i] = p[i] == DOUBLE_NULL;
  } else if (type == DT_FLOAT) {
    std::vector<float> values(static_cast<size_t>(n));
    const float* p = v.getFloatConst(start, n, values.data());
    for (INDEX i = 0; i < n; ++i) mask[i] = p[i] == FLOAT_NULL;
  } else if (!v.isNull(start, n, mask.data())) {
    // When the bulk call declines to fill the mask, the rows are asked one at a time.
    for (INDEX i = 0; i < n; ++i) mask[i] = v.isNull(start + i) ? 1 : 0;
  }
  // The mask has the last word, not hasNull: the floating tests above are narrow, so the mask can
  // turn out to have no flag set. The page is then written as one without nulls.
  for (char c : mask)
    if (c) return true;
  return false;
}

// The stored values of [start, start + n): straight from the storage when it holds T,
// otherwise read into `scratch`.
template <class T>
const T* rawValues(int type, int scale, const Vector& v, INDEX start, INDEX n, std::vector<T>& scratch) {
  // Elements of matching size are used in place, without a copy. The result points into the vector
  // or into scratch, so it is valid only while both are alive and unchanged.
  if (void* p = v.getDataArray(); p && v.getUnitLength() == static_cast<int>(sizeof(T)))
    return static_cast<const T*>(p) + start;
  scratch.resize(static_cast<size_t>(n));
  bool ok = false;
  // T fixes the width, but one width serves several engine types, so BOOL is told from CHAR, and
  // decimals from integers, by the run-time type. Decimals are read at the column's scale.
  if constexpr (std::is_same_v<T, char>) ok = type == DT_BOOL ? v.getBool(start, n, scratch.data()) : v.getChar(start, n, scratch.data());
  else if constexpr (std::is_same_v<T, short>) ok = v.getShort(start, n, scratch.data());
  else if constexpr (std::is_same_v<T, int>) ok = type == DT_DECIMAL32 ? v.getDecimal32(start, n, scale, scratch.data()) : v.getInt(start, n, scratch.data());
  else if constexpr (std::is_same_v<T, long long>) ok = type == DT_DECIMAL64 ? v.getDecimal64(start, n, scale, scratch.data()) : v.getLong(start, n, scratch.data());
  else if constexpr (std::is_same_v<T, float>) ok = v.getFloat(start, n, scratch.data());
  else if constexpr (std::is_same_v<T, double>) ok = v.getDouble(start, n, scratch.data());
  else if constexpr (std::is_same_v<T, int128>) ok = v.getDecimal128(start, n, scale, scratch.data());
  else ok = v.getBinary(start, n, 16, reinterpret_cast<unsigned char*>(scratch.data()));
  if (!ok) throw RuntimeException("Can't read the values of a " + getDataTypeName(type) + " column to store them.");
  return scratch.data();
}

// The non-null values among n raw values, converted by `convert`, appended to `out`.
template <class P, class T, class F>
void gather(const T* raw, size_t n, const char* nulls, std::vector<P>& out, F convert) {
  // Parquet leaves no gap for a null, so out may be shorter than n: four values with the second
  // one null give three. The definition levels tell the reader where the gap was.
  out.clear();
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (!nulls || !nulls[i]) out.push_back(convert(raw[i]));
}

// The range is fed after nulls have been dropped; otherwise the engine's null number would become
// the minimum or maximum.
template <class P>
void appendIntegers(std::vector<P>& values, bool delta, std::string& body, ValueRange& range) {
  for (P v : values) range.addInteger(v);
  if (delta) encodeDeltaBinaryPacked(values.data(), values.size(), body);
  else appendRaw(values.data(), values.size(), body);
}

// Appends the non-null values of [start, start + n) of `v` (of element type `type`).
void appendValues(int type, int scale, const Vector& v, INDEX start, INDEX n, const char* nulls, bool delta,
                  std::string& body, ValueRange& range) {
  switch (type) {
    case DT_BOOL: {
      std::vector<char> scratch;
      const char* raw = rawValues<char>(type, scale, v, start, n, scratch);
      std::vector<uint64_t> bits;
      // A nonzero byte counts as true. The mask has to remove nulls first, as a packed bit has no
      // third state.
      gather(raw, n, nulls, bits, [](char c) { return static_cast<uint64_t>(c != 0); });
      size_t at = body.size();
      packBits(bits.data(), bits.size(), 1, body);
      body.resize(at + (bits.size() + 7) / 8);  // PLAIN booleans are not padded to groups of 8
      return;
    }
    // Parquet has no physical integer narrower than 32 bits, so these values are widened with
    // their sign: the char -5 is stored as a four-byte -5.
    case DT_CHAR:
    case DT_SHORT: {
      std::vector<int32_t> values;
      if (type == DT_CHAR) {
        std::vector<char> scratch;
        gather(rawValues<char>(type, scale, v, start, n, scratch), n, nulls, values, [](char c) { return int32_t(c); });
      } else {
        std::vector<short> scratch;
        gather(rawValues<short>(type, scale, v, start, n, scratch), n, nulls, values, [](short c) { return int32_t(c); });
      }
      appendIntegers(values, delta, body, range);
      return;
    }
    case DT_INT: case DT_DATE: case DT_MONTH: case DT_TIME: case DT_MINUTE: case DT_SECOND:
    case DT_DATETIME: case DT_DATEHOUR: case DT_DECIMAL32: {
      std::vector<int> scratch;
      const int* raw = rawValues<int>(type, scale, v, start, n, scratch);
      // With nothing to drop and no delta encoding, the vector's own memory can be appended in one
      // piece.
      if (!nulls && !delta) {
        for (INDEX i = 0; i < n; ++i) range.addInteger(raw[i]);
        appendRaw(raw, static_cast<size_t>(n), body);
        return;
      }
      std::vector<int32_t> values;
      gather(raw, n, nulls, values, [](int x) { return int32_t(x); });
      appendIntegers(values, delta, body, range);
      return;
    }
    case DT_LONG: case DT_TIMESTAMP: case DT_NANOTIME: case DT_NANOTIMESTAMP: case DT_DECIMAL64: {
      std::vector<long long> scratch;
      const long long* raw = rawValues<long long>(type, scale, v, start, n, scratch);
      if (!nulls && !delta) {
        // The extremes are found in a plain loop and the range is told just those two: for 5, 2, 9
        // it gets 2 and 9. The test for n guards the read of raw[0].
        if (n > 0) {
          long long lo = raw[0], hi = raw[0];
          for (INDEX i = 1; i < n; ++i) {
            lo = raw[i] < lo ? raw[i] : lo;
            hi = raw[i] > hi ? raw[i] : hi;
          }
          range.addInteger(lo);
          range.addInteger(hi);
        }
        appendRaw(raw, static_cast<size_t>(n), body);
        return;
      }
      std::vector<int64_t> values;
      gather(raw, n, nulls, values, [](long long x) { return int64_t(x); });
      appendIntegers(values, delta, body, range);
      return;
    }
    case DT_FLOAT: {
      std::vector<float> scratch, values;
      gather(rawValues<float>(type, scale, v, start, n, scratch), n, nulls, values, [](float x) { return x; });
      for (float x : values) range.addFloating(x);
      appendRaw(values.data(), values.size(), body);
      return;
    }
    case DT_DOUBLE: {
      std::vector<double> scratch;
      const double* raw = rawValues<double>(type, scale, v, start, n, scratch);
      // Same shortcut as for integers: without nulls, the values are appended straight from where
      // they lie.
      if (!nulls) {
        for (INDEX i = 0; i < n; ++i) range.addFloating(raw[i]);
        appendRaw(raw, static_cast<size_t>(n), body);
        return;
      }
      std::vector<double> values;
      gather(raw, n, nulls, values, [](double x) { return x; });
      for (double x : values) range.addFloating(x);
      appendRaw(values.data(), values.size(), body);
      return;
    }
    case DT_STRING:
    case DT_BLOB: {
      std::vector<std::string_view> views(static_cast<size_t>(n));
      const std::string_view* texts = v.getStringConst(start, n, views.data());
      for (INDEX i = 0; i < n; ++i) {
        if (nulls && nulls[i]) continue;
        // Plain texts are a four-byte length and then the bytes, so "ab" takes 6 bytes. pageRows
        // counts the same four bytes per text.
        appendU32(static_cast<uint32_t>(texts[i].size()), body);
        body.append(texts[i].data(), texts[i].size());
        range.addText(texts[i]);
      }
      return;
    }
    case DT_DECIMAL128: {
      std::vector<int128> scratch;
      const int128* raw = rawValues<int128>(type, scale, v, start, n, scratch);
      for (INDEX i = 0; i < n; ++i) {
        if (nulls && nulls[i]) continue;
        unsigned char be[16];
        // Parquet keeps a decimal in a fixed-length array as big-endian two's complement. Going
        // through the unsigned type keeps the bits and makes the shift well defined for negative
        // values. 258 ends in the bytes 1 and 2; -1 gives sixteen bytes of 0xFF.
        auto u = static_cast<uint128>(raw[i]);
        for (int b = 15; b >= 0; --b) {
          be[b] = static_cast<unsigned char>(u & 0xFF);
          u >>= 8;
        }
        body.append(reinterpret_cast<const char*>(be), 16);
      }
      return;
    }
    case DT_UUID: case DT_IP: case DT_INT128: case DT_COMPLEX: case DT_POINT: {
      std::vector<Unit16> scratch;
      const Unit16* raw = rawValues<Unit16>(type, scale, v, start, n, scratch);
      for (INDEX i = 0; i < n; ++i) {
        if (nulls && nulls[i]) continue;
        if (type == DT_UUID) {
          // The engine keeps a UUID as its 128-bit number, little-endian; Parquet
          // stores its bytes in text order.
          unsigned char be[16];
          for (int b = 0; b < 16; ++b) be[b] = raw[i].bytes[15 - b];
          body.append(reinterpret_cast<const char*>(be), 16);
        } else {
          body.append(reinterpret_cast<const char*>(raw[i].bytes), 16);
        }
      }
      return;
    }
    default: throw RuntimeException("A " + getDataTypeName(type) + " column cannot be stored in Parquet.");
  }
}

// Rows of the next page from `start`: about kPageBytes of values.
INDEX pageRows(int type, const Vector& v, INDEX start, INDEX end) {
  int width = getTypeWidth(type);
  if (type == DT_STRING || type == DT_BLOB) {
    size_t bytes = 0;
    INDEX i = start;
    std::string_view buf[256];
    // Adds up text sizes until the target is reached, so the row that crosses it still belongs to
    // the page. With texts of 600,000 bytes the sum is 600,004, then 1,200,008, which passes
    // 1,048,576: two rows. The views are fetched 256 at a time to keep the buffer on the stack.
    while (i < end && bytes < kPageBytes) {
      INDEX n = std::min<INDEX>(256, end - i);
      const std::string_view* texts = v.getStringConst(i, n, buf);
      for (INDEX k = 0; k < n && bytes < kPageBytes; ++k, ++i) bytes += texts[k].size() + 4;
    }
    return std::max<INDEX>(1, i - start);
  }
  // Uses the engine's width, so eight-byte values give 131,072 rows. A CHAR page is larger than
  // the target, as its values are widened when written.
  INDEX rows = static_cast<INDEX>(kPageBytes / static_cast<size_t>(width > 0 ? width : 1));
  return std::min(rows, end - start);
}

void encodeScalar(const ColumnSpec& spec, const Vector& v, INDEX start, INDEX count, const ColumnEncoding& enc,
                  PageSink& sink, EncodedChunk& out) {
  // This one flag chooses both the bytes and the encoding named in the page header and the
  // metadata; they must stay in step or the chunk cannot be read.
  bool delta = enc.delta && deltaApplies(spec.type);
  std::vector<char> mask;
  std::string body;
  for (INDEX at = start, end = start + count; at < end;) {
    INDEX n = pageRows(spec.type, v, at, end);
    // Nulls are looked for page by page, so a null in one page does not cost the others their
    // shortcut.
    bool hasNulls = nullMask(v, at, n, mask);
    const char* nulls = hasNulls ? mask.data() : nullptr;
    body.clear();
    // Levels come before values in a version 1 data page. A top-level column that does not repeat
    // has no repetition levels.
    appendDefinitionLevels(nulls, static_cast<size_t>(n), body);
    appendValues(spec.type, spec.scale, v, at, n, nulls, delta, body, out.range);
    if (hasNulls)
      for (INDEX i = 0; i < n; ++i) out.range.addNulls(mask[i]);
    // The page's value count includes nulls, although their values are missing from the body.
    sink.page(PageType::DataPage, n, delta ? Encoding::DeltaBinaryPacked : Encoding::Plain, body);
    at += n;
  }
  // RLE is listed for the definition levels.
  out.meta.encodings = {Encoding::Rle, delta ? Encoding::DeltaBinaryPacked : Encoding::Plain};
}

void encodeSymbols(const ColumnSpec& spec, const Vector& v, INDEX start, INDEX count, PageSink& sink, EncodedChunk& out) {
  SymbolBasePtr base = v.getSymbolBase();
  if (!base) throw RuntimeException("A SYMBOL column without a symbol base cannot be stored.");
  std::vector<int> scratch;
  const int* ids = static_cast<const int*>(v.getDataArray());
  if (ids) {
    ids += start;
  } else {
    scratch.resize(static_cast<size_t>(count));
    ids = v.getSymbolConst(start, count, scratch.data(), base.get(), false);
  }
  // Chunk-local dictionary in the order of first appearance; id 0 (the empty text) is null.
  std::vector<int> local(static_cast<size_t>(base->size()) + 1, -1);
  std::vector<int> dictionary;
  std::vector<uint32_t> indices(static_cast<size_t>(count));
  std::vector<char> nulls(static_cast<size_t>(count), 0);
  int64_t nullCount = 0;
  // Maps the base's ids to dense local ones. Ids 7, 0, 3, 7 give the dictionary {7, 3}, the
  // indices 0, -, 1, 0 and one null, so texts of the base that do not occur in these rows are not
  // written.
  for (INDEX i = 0; i < count; ++i) {
    int id = ids[i];
    if (id <= 0) {
      nulls[i] = 1;
      ++nullCount;
      continue;
    }
    // Ids beyond the size the base reported get room here. This has to come before the reference
    // below is taken, since a resize may move the elements.
    if (static_cast<size_t>(id) >= local.size()) local.resize(static_cast<size_t>(id) + 1, -1);
    int& slot = local[id];
    if (slot < 0) {
      slot = static_cast<int>(dictionary.size());
      dictionary.push_back(id);
    }
    indices[i] = static_cast<uint32_t>(slot);
  }
  out.range.addNulls(nullCount);
  std::string body;
  for (int id : dictionary) {
    const std::string& text = base->getSymbol(id);
    appendU32(static_cast<uint32_t>(text.size()), body);
    body += text;
    // One look at each distinct text is enough for the minimum and maximum.
    out.range.addText(text);
  }
  // The dictionary goes before the data pages that refer to it, and is written even when it is
  // empty because the rows are null.
  sink.page(PageType::DictionaryPage, static_cast<int32_t>(dictionary.size()), Encoding::Plain, body);
  // Wide enough for the largest index: five entries have 4 as the largest, which needs 3 bits. A
  // dictionary of one entry or none still gets one bit.
  int bitWidth = std::max(1, bitWidthOf(dictionary.empty() ? 0 : dictionary.size() - 1));
  constexpr INDEX kRowsPerPage = 256 * 1024;
  std::vector<uint32_t> present;
  for (INDEX at = 0; at < count; at += kRowsPerPage) {
    INDEX n = std::min(kRowsPerPage, count - at);
    bool anyNull = false;
    for (INDEX i = at; i < at + n && !anyNull; ++i) anyNull = nulls[i];
    body.clear();
    appendDefinitionLevels(anyNull ? nulls.data() + at : nullptr, static_cast<size_t>(n), body);
    // Dictionary-encoded data starts with the bit width in one byte and, unlike the levels, has no
    // length in front.
    body.push_back(static_cast<char>(bitWidth));
    present.clear();
    // The index of a null row was left at 0, which is a real entry of the dictionary, so those
    // rows have to be skipped here.
    for (INDEX i = at; i < at + n; ++i)
      if (!nulls[i]) present.push_back(indices[i]);
    encodeRleHybrid(present.data(), present.size(), bitWidth, body);
    sink.page(PageType::DataPage, n, Encoding::RleDictionary, body);
  }
  out.meta.encodings = {Encoding::Plain, Encoding::Rle, Encoding::RleDictionary};
}

void encodeList(const ColumnSpec& spec, const Vector& v, INDEX start, INDEX count, const ColumnEncoding& enc,
                PageSink& sink, EncodedChunk& out) {
  auto* av = dynamic_cast<const ArrayVector*>(&v);
  if (!av) throw RuntimeException("An array column must be an array vector to be stored.");
  int element = elementType(spec.type);
  bool delta = enc.delta && deltaApplies(element);
  VectorPtr flat = av->getValueVector();
  const INDEX width = std::max(1, getTypeWidth(element));
  // Counted in elements, as rows differ in length: four-byte elements give 262,144.
  const INDEX maxPageValues = static_cast<INDEX>(kPageBytes) / width;
  std::vector<uint32_t> rep, def;
  std::vector<char> mask;
  std::string body;
  ValueRange ignored;  // element ranges are not kept for LIST columns
  for (INDEX row = start, end = start + count; row < end;) {
    INDEX firstValue = av->rowStart(row);
    // Takes whole rows while they fit, and the first one whatever its length, so the loop moves on
    // and a row is not split between pages. With a limit of 262,144, rows of 200,000 and 50,000
    // elements share a page, and a further 20,000 would make 270,000 and starts the next.
    INDEX r = row, values = 0;
    while (r < end && (r == row || values + av->rowLength(r) <= maxPageValues)) values += av->rowLength(r++);
    // The mask starts at the page's first element, the same origin as k below. A page of empty
    // rows has no elements to ask about.
    bool hasNulls = values > 0 && nullMask(*flat, firstValue, values, mask);
    rep.clear();
    def.clear();
    INDEX k = 0;
    // Rebuilds the row structure as levels. Repetition 0 opens a row and 1 continues it;
    // definition 3 is a value, 2 a null element and 0 a null row. The rows [10, null], [] and [7]
    // give repetition 0 1 0 0 and definition 3 2 0 3. An empty row leaves k alone, because it has
    // no element in the flat vector.
    for (INDEX i = row; i < r; ++i) {
      INDEX len = av->rowLength(i);
      if (len == 0) {  // the engine's empty row is its null row
        rep.push_back(0);
        def.push_back(0);
        out.range.addNulls(1);
        continue;
      }
      for (INDEX j = 0; j < len; ++j, ++k) {
        rep.push_back(j == 0 ? 0 : 1);
        def.push_back(hasNulls && mask[k] ? 2 : 3);
      }
    }
    body.clear();
    // Repetition levels go first, then definition levels. Their largest values, 1 and 3, need one
    // and two bits.
    appendLevels(rep.data(), rep.size(), 1, body);
    appendLevels(def.data(), def.size(), 2, body);
    appendValues(element, spec.scale, *flat, firstValue, values, hasNulls ? mask.data() : nullptr, delta, body, ignored);
    // The count is that of the levels, so null rows are in it: four for the example above, though
    // two values are stored.
    sink.page(PageType::DataPage, static_cast<int32_t>(rep.size()), delta ? Encoding::DeltaBinaryPacked : Encoding::Plain, body);
    row = r;
  }
  out.meta.encodings = {Encoding::Rle, delta ? Encoding::DeltaBinaryPacked : Encoding::Plain};
}

// The plain encodings of a minimum and a maximum stored as P.
template <class P, class V>
void plainPair(V min, V max, std::string& lo, std::string& hi) {
  // The range hands over a wider or equal type; the statistics need the bytes of the physical
  // type, so the value is narrowed to P before it is copied.
  P a = static_cast<P>(min), b = static_cast<P>(max);
  lo.assign(reinterpret_cast<const char*>(&a), sizeof(P));
  hi.assign(reinterpret_cast<const char*>(&b), sizeof(P));
}

}  // namespace column_writer_detail

using namespace column_writer_detail;

// Decimals are left out even where they are stored as 32-bit or 64-bit integers, so a request for
// delta leaves them plain.
bool deltaApplies(int type) {
  return type == DT_CHAR || type == DT_SHORT || type == DT_INT || type == DT_LONG || isTemporalType(type);
}

EncodedChunk encodeColumnChunk(const ColumnSpec& spec, const Vector& column, INDEX start, INDEX count,
                               const ColumnEncoding& encoding, int64_t fileOffset) {
  EncodedChunk out;
  ColumnMetaData& meta = out.meta;
  // For an array column the leaf is the element, so the physical type recorded is that of the
  // elements.
  SchemaElement leaf = leafElement(elementType(spec.type), spec.scale);
  meta.type = *leaf.type;
  meta.codec = encoding.codec;
  meta.pathInSchema = {spec.name};
  PageSink sink(encoding.codec, out, fileOffset);
  if (isArrayType(spec.type)) {
    // The path follows Parquet's three-level list layout, and it has to match the names in the
    // file's schema.
    meta.pathInSchema = {spec.name, "list", "element"};
    encodeList(spec, column, start, count, encoding, sink, out);
  } else if (spec.type == DT_SYMBOL) {
    encodeSymbols(spec, column, start, count, sink, out);
  } else {
    encodeScalar(spec, column, start, count, encoding, sink, out);
  }
  // Statistics for numeric, temporal and text columns (the order of 16-byte values
  // and booleans is of no use to readers).
  const ValueRange& r = out.range;
  // Read after the encoder has filled the range. For an array column this counts null rows; nulls
  // among the elements are not in it.
  meta.statistics.nullCount = r.nullCount();
  if (r.known() && !isArrayType(spec.type) && spec.type != DT_BOOL) {
    std::string lo, hi;
    switch (meta.type) {
      case PhysicalType::Int32: plainPair<int32_t>(r.minInteger(), r.maxInteger(), lo, hi); break;
      case PhysicalType::Int64: plainPair<int64_t>(r.minInteger(), r.maxInteger(), lo, hi); break;
      case PhysicalType::Float: plainPair<float>(r.minFloating(), r.maxFloating(), lo, hi); break;
      case PhysicalType::Double: plainPair<double>(r.minFloating(), r.maxFloating(), lo, hi); break;
      case PhysicalType::ByteArray:
        lo = r.minText();
        hi = r.maxText();
        break;
      default: break;
    }
    // Types without a case above leave lo empty, and then no bounds are recorded. Byte arrays are
    // exempt from the test because an empty text can be a real minimum.
    if (!lo.empty() || meta.type == PhysicalType::ByteArray) {
      meta.statistics.minValue = lo;
      meta.statistics.maxValue = hi;
    }
  }
  return out;
}

}  // namespace vlm::parquet
