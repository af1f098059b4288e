#include "engine/functions/files/chunked_text_loader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/functions/files/csv_records.h"
#include "engine/ops/elem_type.h"
#include "engine/parallel/parallel.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"

namespace vlm::csv {

namespace chunked_text_loader_detail {

// Bytes of text per chunk (cut at the next line break): small enough to balance eight
// threads over a file of a few hundred megabytes, large enough that a chunk's records
// and columns are worth a task.
constexpr size_t kChunkBytes = size_t(4) << 20;

bool isText(int type) { return type == DT_STRING || type == DT_SYMBOL || type == DT_BLOB; }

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
  size_t firstLine = 1;  // lines are counted from 1 in each chunk until numberLines
  size_t lines = 0;      // lines of the chunk's text
  size_t firstRow = 0;  // 1 in the first chunk when its first record is the header
  INDEX rows = 0;
  std::vector<FieldTypes> types;                        // per column, when inferring
  std::vector<int> parsedAs;                            // per column: the type parsed, -1 for none
  std::vector<VectorPtr> values;                        // per column: fixed-width values
  std::vector<std::vector<std::string_view>> texts;     // per column: the fields of text columns
  size_t badLine = 0, badFields = 0;                    // the first record with too many fields
};

// The chunks of the body: cut at the first line break after every kChunkBytes bytes.
// Only the first chunk knows its first line; the others learn theirs once every chunk
// has counted its lines (see numberLines).
std::vector<Chunk> cutChunks(std::string_view body, size_t firstLine) {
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
  if (!chunks.empty()) chunks[0].firstLine = firstLine;
  return chunks;
}

// The working storage of one chunk being read: taken from a pool shared by the chunks
// and given back, so that each thread reuses what the chunks before took.
struct Scratch {
  CsvStorage records;
  std::vector<std::string_view> fields;  // of the column being parsed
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

// Splits, checks, infers (when `infer`) and parses one chunk.
void readChunk(const std::string& function, Chunk& chunk, const TextReadOptions& options,
               const std::vector<ColumnSpec>& columns, size_t width, bool infer, ScratchPool& pool) {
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
  chunk.lines = records.endLine() - chunk.firstLine;
  chunk.rows = static_cast<INDEX>(records.rowCount() - std::min(chunk.firstRow, records.rowCount()));
  for (size_t r = chunk.firstRow; r < records.rowCount(); ++r)
    if (records.fieldCount(r) > width) {
      chunk.badLine = records.lineOf(r);
      chunk.badFields = records.fieldCount(r);
      return;
    }
  const size_t n = columns.size();
  chunk.types.assign(infer ? n : 0, FieldTypes{});
  chunk.parsedAs.assign(n, -1);
  chunk.values.assign(n, VectorPtr());
  chunk.texts.assign(n, {});
  for (size_t c = 0; c < n; ++c) {
    int type = columns[c].type;
    if (infer) {
      chunk.types[c] = fieldTypes(records, columns[c].sourceColumn, chunk.firstRow);
      if (!chunk.types[c].any) continue;  // every field empty: nulls of whatever type the column gets
      type = typeOf(chunk.types[c]);
    }
    parseInto(function, chunk, records, c, columns[c], type, scratch);
  }
}

// Each chunk's first line from the lines of the chunks before it; the lines of a
// record that was found wrong move with it.
void numberLines(std::vector<Chunk>& chunks) {
  for (size_t i = 1; i < chunks.size(); ++i) {
    const size_t before = chunks[i - 1].firstLine + chunks[i - 1].lines;
    if (chunks[i].badLine) chunks[i].badLine += before - chunks[i].firstLine;
    chunks[i].firstLine = before;
  }
}

// One column of the table from the chunks' parts.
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
  std::vector<INDEX> offsets(chunks.size() + 1, 0);
  for (size_t i = 0; i < chunks.size(); ++i) offsets[i + 1] = offsets[i] + chunks[i].rows;
  char* data = static_cast<char*>(out->getDataArray());
  parallel::forChunks(static_cast<INDEX>(chunks.size()), 1, [&](INDEX i, INDEX, INDEX) {
    Chunk& chunk = chunks[static_cast<size_t>(i)];
    char* at = data + static_cast<size_t>(offsets[static_cast<size_t>(i)]) * width;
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

}  // namespace chunked_text_loader_detail

ConstantPtr loadTableInChunks(const std::string& function, std::string_view text, const TextReadOptions& options,
                              const ConstantPtr& schema) {
  using namespace chunked_text_loader_detail;
  if (text.size() < 2 * kChunkBytes || text.find('"') != std::string_view::npos) return ConstantPtr();
  size_t firstLine = 1;
  std::string_view body = text.substr(bodyStart(text, options.skipRows, firstLine));
  std::vector<Chunk> chunks = cutChunks(body, firstLine);
  if (chunks.size() < 2) return ConstantPtr();
  // The first chunk's first record names (or is) the columns.
  CsvRecords head(function, chunks[0].text, options.delimiter, 0, chunks[0].firstLine);
  if (head.rowCount() == 0) return ConstantPtr();
  const bool header = options.containHeader ? *options.containHeader : looksLikeHeader(head);
  const size_t width = fileColumnCount(head);
  std::vector<ColumnSpec> columns;
  if (schema) {
    columns = columnsFromSchema(function, schema, width);
    for (const ColumnSpec& spec : columns)
      if (isArrayType(spec.type)) return ConstantPtr();
  } else {
    columns = namedColumns(head, header);
  }
  chunks[0].firstRow = header ? 1 : 0;
  const bool infer = !schema;
  ScratchPool pool;
  parallel::forChunks(static_cast<INDEX>(chunks.size()), 1, [&](INDEX i, INDEX, INDEX) {
    readChunk(function, chunks[static_cast<size_t>(i)], options, columns, width, infer, pool);
  }, 2);
  numberLines(chunks);
  long long total = 0;
  for (const Chunk& chunk : chunks) {
    if (chunk.badLine)
      throw RuntimeException(function + ": line " + std::to_string(chunk.badLine) + " has " +
                             std::to_string(chunk.badFields) + " fields, more than the " + std::to_string(width) +
                             " columns of the file.");
    total += chunk.rows;
  }
  if (total > static_cast<long long>(INT_MAX)) throw RuntimeException(function + ": the file has more rows than a table can hold.");
  if (infer) {
    // Each column's type from all its fields; chunks parsed as another type are parsed again.
    for (size_t c = 0; c < columns.size(); ++c) {
      FieldTypes all{};
      for (const Chunk& chunk : chunks) all = combine(all, chunk.types[c]);
      columns[c].type = typeOf(all);
    }
    parallel::forChunks(static_cast<INDEX>(chunks.size()), 1, [&](INDEX i, INDEX, INDEX) {
      Chunk& chunk = chunks[static_cast<size_t>(i)];
      std::unique_ptr<CsvRecords> records;
      Scratch scratch;
      for (size_t c = 0; c < columns.size(); ++c) {
        // A chunk whose fields of the column are all blank parsed nothing: nulls, or its
        // texts as they are when the column is text.
        if (chunk.parsedAs[c] == columns[c].type || (chunk.parsedAs[c] < 0 && !isText(columns[c].type))) continue;
        if (!records) records = std::make_unique<CsvRecords>(function, chunk.text, options.delimiter, 0, chunk.firstLine);
        chunk.values[c] = VectorPtr();
        parseInto(function, chunk, *records, c, columns[c], columns[c].type, scratch);
      }
    }, 2);
  }
  std::vector<std::string> names;
  std::vector<ConstantPtr> values;
  for (size_t c = 0; c < columns.size(); ++c) {
    names.push_back(columns[c].name);
    values.push_back(joinColumn(function, chunks, c, columns[c], static_cast<INDEX>(total)));
  }
  return Util::createTable(names, values);
}

}  // namespace vlm::csv
