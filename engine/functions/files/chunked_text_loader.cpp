#include "engine/functions/files/chunked_text_loader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/functions/files/chunk_scanner.h"
#include "engine/functions/files/csv_records.h"
#include "engine/ops/elem_type.h"
#include "engine/parallel/parallel.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/text_vector.h"
#include "engine/values/vector.h"
#include "engine/values/vector_storage.h"
#include "engine_support/exceptions.h"

namespace vlm::csv {

namespace chunked_text_loader_detail {

// Bytes of text per chunk (cut at the next line break): small enough to balance eight
// threads over a file of a few hundred megabytes, large enough that a chunk's records
// and columns are worth a task.
constexpr size_t kChunkBytes = size_t(4) << 20;
// Lines at the start of the text whose fields guess the type of each column.
constexpr size_t kSampleLines = 1000;

bool isText(int type) { return type == DT_STRING || type == DT_SYMBOL || type == DT_BLOB; }

// The types the one-pass scan parses (the types inference gives) and the text types
// whose vectors threads can fill by ranges.
bool scannable(const ColumnSpec& spec) {
  if (!spec.format.empty() || isArrayType(spec.type)) return false;
  switch (spec.type) {
    case DT_STRING:
    case DT_BLOB:
    case DT_BOOL:
    case DT_INT:
    case DT_LONG:
    case DT_DOUBLE:
    case DT_DATE:
    case DT_MONTH:
    case DT_MINUTE:
    case DT_SECOND:
    case DT_TIME:
    case DT_NANOTIME:
    case DT_DATETIME:
    case DT_TIMESTAMP:
    case DT_NANOTIMESTAMP:
    case DT_UUID:
    case DT_IP: return true;
    default: return false;
  }
}

// Where the records begin: after a byte-order mark and `skipRows` lines, as CsvRecords
// skips them; `line` is the 1-based line there.
size_t bodyStart(std::string_view text, long long skipRows, size_t& line) {
  size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  line = 1;
  for (long long skipped = 0; skipped < skipRows && pos < text.size(); ++skipped) {
    size_t eol = text.find('\n', pos);
    pos = eol == std::string_view::npos ? text.size() : eol + 1;
    ++line;
  }
  return pos;
}

struct Chunk {
  std::string_view text;
  size_t firstLine = 1;  // known once every chunk has counted its lines (numberLines)
  size_t lines = 0;      // lines of the chunk's text
  size_t records = 0;    // records of the chunk's text (the header included)
  size_t firstRow = 0;   // 1 in the first chunk when its first record is the header
  INDEX rows = 0;        // data rows
  INDEX offset = 0;      // the table's row of the chunk's first data row
  ChunkScan scan;
  // Columns read from the chunk's records after the scan (see readByRecords):
  std::vector<FieldTypes> types;                     // per column, when inferring
  std::vector<int> parsedAs;                         // per column: the type parsed, -1 for none
  std::vector<VectorPtr> values;                     // per column: fixed-width values
  std::vector<std::vector<std::string_view>> texts;  // per column: the fields of text columns
};

// The chunks of the body: cut at the first line break after every kChunkBytes bytes.
std::vector<Chunk> cutChunks(std::string_view body) {
  std::vector<Chunk> chunks;
  size_t start = 0;
  while (start < body.size()) {
    size_t cut = start + kChunkBytes >= body.size() ? body.size() : body.find('\n', start + kChunkBytes);
    cut = cut == std::string_view::npos ? body.size() : cut + 1;
    Chunk c;
    c.text = body.substr(start, cut - start);
    chunks.push_back(std::move(c));
    start = cut;
  }
  return chunks;
}

// The first lines of the text (at most kSampleLines).
std::string_view sampleOf(std::string_view text) {
  size_t pos = 0;
  for (size_t lines = 0; lines < kSampleLines && pos < text.size(); ++lines) {
    size_t eol = text.find('\n', pos);
    pos = eol == std::string_view::npos ? text.size() : eol + 1;
  }
  return text.substr(0, pos);
}

// Each chunk's first line, rows and first row from the counts of the chunks before it.
void numberChunks(std::vector<Chunk>& chunks, size_t firstLine, long long& total) {
  total = 0;
  for (Chunk& chunk : chunks) {
    chunk.firstLine = firstLine;
    firstLine += chunk.lines;
    chunk.rows = static_cast<INDEX>(chunk.records - std::min(chunk.firstRow, chunk.records));
    chunk.offset = static_cast<INDEX>(std::min<long long>(total, INT_MAX));
    total += chunk.rows;
  }
}

// The working storage of one chunk being read: taken from a pool shared by
// the chunks and given back, so that each thread reuses what the chunks before took.
struct Scratch {
  CsvStorage records;
  std::vector<std::string_view> fields;              // of the column being parsed
  std::vector<std::vector<std::string_view>> texts;  // per column: the fields of the scan's text columns
};

class ScratchPool {
 public:
  Scratch take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return Scratch{};
    Scratch s = std::move(free_.back());
    free_.pop_back();
    return s;
  }
  void give(Scratch s) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(s));
  }

 private:
  std::mutex mutex_;
  std::vector<Scratch> free_;
};

// Parses the fields of column `column` of `records` as `type` into the chunk.
void parseInto(const std::string& function, Chunk& chunk, const CsvRecords& records, size_t column, const ColumnSpec& spec,
               int type, Scratch& scratch) {
  chunk.parsedAs[column] = type;
  if (isText(type)) {
    chunk.texts[column] = columnFields(records, spec.sourceColumn, chunk.firstRow);
    return;
  }
  columnFields(records, spec.sourceColumn, chunk.firstRow, scratch.fields);
  chunk.values[column] = parseColumn(function, scratch.fields, type, spec.scale, spec.format);
}

// Splits the chunk into records and reads the given columns from them: with `infer`,
// the types each column's fields read as, and the fields parsed as the first of them
// (a column whose fields are all blank parses nothing yet); otherwise parsed as the
// column's type.
void readByRecords(const std::string& function, Chunk& chunk, const TextReadOptions& options,
                   const std::vector<ColumnSpec>& columns, const std::vector<size_t>& which, bool infer, ScratchPool& pool) {
  Scratch scratch = pool.take();
  CsvRecords records(function, chunk.text, options.delimiter, 0, chunk.firstLine, std::move(scratch.records));
  struct GiveBack {
    ScratchPool& pool;
    Scratch& scratch;
    CsvRecords& records;
    ~GiveBack() {
      scratch.records = std::move(records).takeStorage();
      pool.give(std::move(scratch));
    }
  } giveBack{pool, scratch, records};
  const size_t n = columns.size();
  chunk.types.assign(infer ? n : 0, FieldTypes{});
  chunk.parsedAs.assign(n, -1);
  chunk.values.assign(n, VectorPtr());
  chunk.texts.assign(n, {});
  for (size_t c : which) {
    int type = columns[c].type;
    if (infer) {
      chunk.types[c] = fieldTypes(records, columns[c].sourceColumn, chunk.firstRow);
      if (!chunk.types[c].any) continue;  // every field blank: parsed once the column's type is known
      type = typeOf(chunk.types[c]);
    }
    parseInto(function, chunk, records, c, columns[c], type, scratch);
  }
}

// The given columns read chunk by chunk from their records, for columns the scan could
// not read: with `infer`, each column's type is what all its fields read as, and the
// chunks parsed as another type are parsed again.
void readColumnsByRecords(const std::string& function, std::vector<Chunk>& chunks, const TextReadOptions& options,
                          std::vector<ColumnSpec>& columns, const std::vector<size_t>& which, bool infer) {
  ScratchPool pool;
  parallel::forChunks(static_cast<INDEX>(chunks.size()), 1, [&](INDEX i, INDEX, INDEX) {
    readByRecords(function, chunks[static_cast<size_t>(i)], options, columns, which, infer, pool);
  }, 2);
  if (!infer) return;
  for (size_t c : which) {
    FieldTypes all{};
    for (const Chunk& chunk : chunks) all = combine(all, chunk.types[c]);
    columns[c].type = typeOf(all);
  }
  parallel::forChunks(static_cast<INDEX>(chunks.size()), 1, [&](INDEX i, INDEX, INDEX) {
    Chunk& chunk = chunks[static_cast<size_t>(i)];
    std::unique_ptr<CsvRecords> records;
    Scratch scratch;
    for (size_t c : which) {
      // A chunk whose fields of the column are all blank parsed nothing: nulls, or its
      // texts as they are when the column is text.
      if (chunk.parsedAs[c] == columns[c].type || (chunk.parsedAs[c] < 0 && !isText(columns[c].type))) continue;
      if (!records) records = std::make_unique<CsvRecords>(function, chunk.text, options.delimiter, 0, chunk.firstLine);
      chunk.values[c] = VectorPtr();
      parseInto(function, chunk, *records, c, columns[c], columns[c].type, scratch);
    }
  }, 2);
}

// One column of the table from the chunks' parts read by records.
VectorPtr joinColumn(const std::string& function, std::vector<Chunk>& chunks, size_t column, const ColumnSpec& spec,
                     INDEX total) {
  if (isText(spec.type)) {
    VectorPtr out = Util::createVector(spec.type, 0, total);
    if (!out) throw RuntimeException(function + ": can't make a " + getDataTypeName(spec.type) + " column.");
    for (Chunk& chunk : chunks) {
      std::vector<std::string_view>& fields = chunk.texts[column];
      if (fields.empty()) fields.assign(static_cast<size_t>(chunk.rows), std::string_view());
      if (chunk.rows > 0 && !out->appendStringViews(fields.data(), chunk.rows))
        throw RuntimeException(function + ": can't make a " + getDataTypeName(spec.type) + " column.");
      std::vector<std::string_view>().swap(fields);
    }
    return out;
  }
  VectorPtr out = Util::createVector(spec.type, total, 0, true, spec.scale, nullptr, nullptr, 0, true);
  if (!out || !out->getDataArray())
    throw RuntimeException(function + ": a text column can't be of type " + getDataTypeName(spec.type) + ".");
  const size_t width = static_cast<size_t>(ops::rawWidthOf(spec.type));
  alignas(16) unsigned char null[16] = {};
  ops::writeNullRaw(spec.type, null);
  char* data = static_cast<char*>(out->getDataArray());
  parallel::forChunks(static_cast<INDEX>(chunks.size()), 1, [&](INDEX i, INDEX, INDEX) {
    Chunk& chunk = chunks[static_cast<size_t>(i)];
    char* at = data + static_cast<size_t>(chunk.offset) * width;
    if (const VectorPtr& part = chunk.values[column]) {
      std::memcpy(at, part->getDataArray(), static_cast<size_t>(chunk.rows) * width);
    } else {
      for (INDEX r = 0; r < chunk.rows; ++r) std::memcpy(at + static_cast<size_t>(r) * width, null, width);
    }
    chunk.values[column] = VectorPtr();
  }, 2);
  out->setNullFlag(true);
  return out;
}

// A column the scan fills: its final vector (of the guessed type when inferring) and
// the target the scan writes through.
struct ScannedColumn {
  VectorPtr vector;
  FieldTarget target;
};

ScannedColumn scannedColumn(const std::string& function, const ColumnSpec& spec, INDEX total, bool checked) {
  ScannedColumn out;
  if (isText(spec.type)) {
    out.vector = Util::createVector(spec.type, total);
    if (!out.vector) throw RuntimeException(function + ": can't make a " + getDataTypeName(spec.type) + " column.");
    out.target.kind = FieldTarget::TEXT;
    return out;
  }
  const size_t width = static_cast<size_t>(ops::rawWidthOf(spec.type));
  void* data = vector_storage::allocateUninitialised<char>(static_cast<INDEX>(std::max<size_t>(total * width, 1)));
  out.vector = Util::createVector(spec.type, total, total, true, spec.scale, data, nullptr, 0, true);
  if (!out.vector) {
    memory_budget::release(data);
    throw RuntimeException(function + ": a text column can't be of type " + getDataTypeName(spec.type) + ".");
  }
  out.target.kind = FieldTarget::VALUE;
  out.target.type = spec.type;
  out.target.checked = checked;
  out.target.width = width;
  ops::writeNullRaw(spec.type, out.target.null);
  out.target.data = static_cast<char*>(out.vector->getDataArray());
  return out;
}

}  // namespace chunked_text_loader_detail

ConstantPtr loadTableInChunks(const std::string& function, std::string_view text, const TextReadOptions& options,
                              const ConstantPtr& schema) {
  using namespace chunked_text_loader_detail;
  if (text.size() < 2 * kChunkBytes || text.find('"') != std::string_view::npos) return ConstantPtr();
  size_t firstLine = 1;
  std::string_view body = text.substr(bodyStart(text, options.skipRows, firstLine));
  std::vector<Chunk> chunks = cutChunks(body);
  if (chunks.size() < 2) return ConstantPtr();
  // The first records name (or are) the columns and tell the type of each column's
  // fields there, which the scan takes as the column's type until a field disagrees.
  CsvRecords sample(function, sampleOf(chunks[0].text), options.delimiter, 0, firstLine);
  if (sample.rowCount() == 0) return ConstantPtr();
  const bool header = options.containHeader ? *options.containHeader : looksLikeHeader(sample);
  const size_t width = fileColumnCount(sample);
  std::vector<ColumnSpec> columns;
  if (schema) {
    columns = columnsFromSchema(function, schema, width);
    for (const ColumnSpec& spec : columns)
      if (isArrayType(spec.type)) return ConstantPtr();
  } else {
    columns = namedColumns(sample, header);
  }
  const bool infer = !schema;
  chunks[0].firstRow = header ? 1 : 0;
  parallel::forChunks(static_cast<INDEX>(chunks.size()), 1, [&](INDEX i, INDEX, INDEX) {
    Chunk& chunk = chunks[static_cast<size_t>(i)];
    countLines(chunk.text, chunk.lines, chunk.records);
  }, 2);
  long long total = 0;
  numberChunks(chunks, firstLine, total);
  if (total > static_cast<long long>(INT_MAX)) throw RuntimeException(function + ": the file has more rows than a table can hold.");

  // The columns the scan reads (a file column feeding one table column at most), with
  // the type the sample's fields read as when inferring; the rest are read by records.
  std::vector<FieldTarget> targets(width);
  std::vector<VectorPtr> scanned(columns.size());
  std::vector<int> feeds(width, 0);
  for (const ColumnSpec& spec : columns) ++feeds[spec.sourceColumn];
  for (size_t c = 0; c < columns.size(); ++c) {
    ColumnSpec& spec = columns[c];
    if (infer) {
      FieldTypes types = fieldTypes(sample, spec.sourceColumn, chunks[0].firstRow);
      if (!types.any) continue;  // no field to guess from
      spec.type = typeOf(types);
    }
    if (feeds[spec.sourceColumn] != 1 || !scannable(spec)) continue;
    // A text column stays text whatever its other fields are; another inferred type
    // holds only when every field of the column reads as it.
    ScannedColumn column = scannedColumn(function, spec, static_cast<INDEX>(total), infer && !isText(spec.type));
    scanned[c] = column.vector;
    targets[spec.sourceColumn] = column.target;
  }
  ScratchPool pool;
  parallel::forChunks(static_cast<INDEX>(chunks.size()), 1, [&](INDEX i, INDEX, INDEX) {
    Chunk& chunk = chunks[static_cast<size_t>(i)];
    Scratch scratch = pool.take();
    std::vector<std::vector<std::string_view>>& texts = scratch.texts;
    scanChunk(chunk.text, options.delimiter, chunk.firstLine, chunk.firstRow, chunk.offset, targets, texts, chunk.scan);
    if (!chunk.scan.badLine) {
      for (size_t c = 0; c < columns.size(); ++c) {
        if (!scanned[c] || targets[columns[c].sourceColumn].kind != FieldTarget::TEXT) continue;
        static_cast<StringVector*>(scanned[c].get())->assignViews(chunk.offset, texts[columns[c].sourceColumn].data(),
                                                                   chunk.rows);
      }
    }
    pool.give(std::move(scratch));
  }, 2);
  for (const Chunk& chunk : chunks)
    if (chunk.scan.badLine)
      throw RuntimeException(function + ": line " + std::to_string(chunk.scan.badLine) + " has " +
                             std::to_string(chunk.scan.badFields) + " fields, more than the " + std::to_string(width) +
                             " columns of the file.");

  // Columns the scan did not read, or whose guessed type a field of some chunk did not
  // read as, are read again from the chunks' records.
  std::vector<size_t> byRecords;
  for (size_t c = 0; c < columns.size(); ++c) {
    bool failed = false;
    if (scanned[c])
      for (const Chunk& chunk : chunks) failed = failed || chunk.scan.failed[columns[c].sourceColumn];
    if (failed) scanned[c] = VectorPtr();
    if (!scanned[c]) byRecords.push_back(c);
  }
  if (!byRecords.empty()) readColumnsByRecords(function, chunks, options, columns, byRecords, infer);
  std::vector<std::string> names;
  std::vector<ConstantPtr> values;
  for (size_t c = 0; c < columns.size(); ++c) {
    names.push_back(columns[c].name);
    values.push_back(scanned[c] ? scanned[c] : joinColumn(function, chunks, c, columns[c], static_cast<INDEX>(total)));
  }
  return Util::createTable(names, values);
}

}  // namespace vlm::csv
