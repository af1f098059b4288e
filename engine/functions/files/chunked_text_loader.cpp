#include "engine/functions/files/chunked_text_loader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

#include "engine/functions/files/chunk_scanner.h"
#include "engine/functions/files/csv_records.h"
#include "engine/functions/temporal/temporal_pattern.h"
#include "engine/ops/elem_type.h"
#include "engine/parallel/parallel.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/text_vector.h"
#include "engine/values/vector.h"
#include "engine/values/vector_storage.h"
#include "engine_support/counted_text.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

namespace vlm::csv {

namespace chunked_text_loader_detail {

// Bytes of text per chunk (cut at the next line break): small enough to balance eight
// threads over a file of a few hundred megabytes, large enough that a chunk's records
// and columns are worth a task.
constexpr size_t kChunkBytes = size_t(4) << 20;
// Lines at the start of the text whose fields guess the type of each column.
constexpr size_t kSampleLines = 1000;

bool isText(int type) { return type == DT_STRING || type == DT_SYMBOL || type == DT_BLOB; }

// The types inference gives, which the scan reads with readFieldAs.
bool inferable(int type) {
  switch (type) {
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

// How the scan reads a column's fields (SKIP: it does not; the column is read by
// records): text, a type inference gives, another fixed-width type, or a temporal type
// whose format reads as that type. `pattern` receives the format's pattern.
FieldTarget::Kind scanKind(const ColumnSpec& spec, std::unique_ptr<kernels::TemporalPattern>& pattern) {
  if (isArrayType(spec.type)) return FieldTarget::SKIP;
  if (isText(spec.type)) return FieldTarget::TEXT;  // a format changes no text
  const ops::RawKind raw = ops::rawKindOf(spec.type);
  if (raw == ops::RawKind::NONE || raw == ops::RawKind::STR) return FieldTarget::SKIP;
  if (spec.format.empty()) return inferable(spec.type) ? FieldTarget::VALUE : FieldTarget::PARSED;
  // A format the type's vector holds as read; a bad one, or one read as another type
  // and cast, is left to the reader by records (which reports the error in its turn).
  if (!isTemporalType(spec.type)) return FieldTarget::SKIP;
  try {
    pattern = std::make_unique<kernels::TemporalPattern>(spec.format);
  } catch (const RuntimeException&) {
    return FieldTarget::SKIP;
  }
  if (pattern->parsedType() != spec.type) return FieldTarget::SKIP;
  return FieldTarget::PATTERN;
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

// Whether the text suits the scan with quoted fields (it holds a quote): a delimiter
// that is a quote or a line break would make the cut at line breaks meaningless.
bool quotesSuit(char delimiter) { return delimiter != '"' && delimiter != '\n' && delimiter != '\r'; }

// Per piece of kChunkBytes of `body` (from outside quotes): whether its start is inside
// quotes by the parity of the quotes before it.
std::vector<char> quoteStates(std::string_view body) {
  const size_t pieces = (body.size() + kChunkBytes - 1) / kChunkBytes;
  std::vector<char> odd(pieces, 0), inside(pieces, 0);
  parallel::forChunks(static_cast<INDEX>(pieces), 1, [&](INDEX i, INDEX, INDEX) {
    odd[static_cast<size_t>(i)] = oddQuotes(body.substr(static_cast<size_t>(i) * kChunkBytes, kChunkBytes));
  }, 2);
  for (size_t i = 1; i < pieces; ++i) inside[i] = static_cast<char>(inside[i - 1] ^ odd[i - 1]);
  return inside;
}

// The chunks of the body: cut at the first line break after every kChunkBytes bytes;
// with `quoted`, at the first one outside quotes.
std::vector<Chunk> cutChunks(std::string_view body, bool quoted) {
  std::vector<size_t> cuts;
  if (quoted) {
    const std::vector<char> inside = quoteStates(body);
    cuts.assign(inside.size(), std::string_view::npos);
    parallel::forChunks(static_cast<INDEX>(inside.size()), 1, [&](INDEX i, INDEX, INDEX) {
      if (i > 0) cuts[static_cast<size_t>(i)] = nextRecordStart(body, static_cast<size_t>(i) * kChunkBytes, inside[static_cast<size_t>(i)]);
    }, 2);
  } else {
    for (size_t start = 0; start + kChunkBytes < body.size();) {
      const size_t eol = body.find('\n', start + kChunkBytes);
      if (eol == std::string_view::npos) break;
      cuts.push_back(start = eol + 1);
    }
  }
  std::vector<Chunk> chunks;
  size_t start = 0;
  cuts.push_back(body.size());
  for (size_t cut : cuts) {
    if (cut == std::string_view::npos || cut <= start || cut > body.size()) continue;  // within the chunk before
    Chunk c;
    c.text = body.substr(start, cut - start);
    chunks.push_back(std::move(c));
    start = cut;
  }
  return chunks;
}

// The first lines of the text (at most kSampleLines); with `quoted`, ending outside quotes.
std::string_view sampleOf(std::string_view text, bool quoted) {
  size_t pos = 0;
  for (size_t lines = 0; lines < kSampleLines && pos < text.size(); ++lines) {
    size_t next = quoted ? nextRecordStart(text, pos, false) : text.find('\n', pos);
    pos = next == std::string_view::npos ? text.size() : next + (quoted ? 0 : 1);
  }
  return text.substr(0, pos);
}

// The position after the last line break of `text` outside quotes (from outside quotes
// at its start), npos when there is none; the parity of the quotes counted on every core.
size_t lastRecordEndOfWave(std::string_view text) {
  const std::vector<char> inside = quoteStates(text);
  for (size_t piece = inside.size(); piece-- > 0;) {
    const size_t start = piece * kChunkBytes;
    const size_t last = csv::lastRecordEnd(text.substr(start), inside[piece]);
    if (last != std::string_view::npos) return start + last;
  }
  return std::string_view::npos;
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

// The columns of the text and how the scan reads them, decided from its first records.
struct ScanPlan {
  size_t width = 0;  // fields of the first record
  bool infer = false;
  std::vector<ColumnSpec> columns;
  std::vector<char> known;           // per table column: its type is given or guessed
  std::vector<FieldTarget> targets;  // per file column
  std::vector<VectorPtr> scanned;    // per table column: the vector the scan fills (null: read by records)
  std::vector<std::unique_ptr<kernels::TemporalPattern>> patterns;  // the formats PATTERN targets read by
};

// The header, the columns (from the schema, or named by the header with the types their
// fields in the sample read as) of a text whose first records are `sample`; false when
// the columns do not suit chunks (array columns).
bool planColumns(const std::string& function, const CsvRecords& sample, const TextReadOptions& options,
                 const ConstantPtr& schema, ScanPlan& plan, bool& header) {
  header = options.containHeader ? *options.containHeader : looksLikeHeader(sample);
  plan.width = fileColumnCount(sample);
  plan.infer = !schema;
  if (schema) {
    plan.columns = columnsFromSchema(function, schema, plan.width);
    for (const ColumnSpec& spec : plan.columns)
      if (isArrayType(spec.type)) return false;
  } else {
    plan.columns = namedColumns(sample, header);
  }
  plan.known.assign(plan.columns.size(), 1);
  if (plan.infer) {
    for (size_t c = 0; c < plan.columns.size(); ++c) {
      FieldTypes types = fieldTypes(sample, plan.columns[c].sourceColumn, header ? 1 : 0);
      plan.known[c] = types.any;  // no field to guess from
      if (types.any) plan.columns[c].type = typeOf(types);
    }
  }
  return true;
}

// A vector of `rows` rows for a column the scan fills, and the target (of `kind`) it
// fills it through: a text column stays text whatever its other fields are; another
// inferred type holds only when every field of the column reads as it (the scan checks).
VectorPtr scannedColumn(const std::string& function, const ColumnSpec& spec, FieldTarget::Kind kind, INDEX rows,
                        bool infer, FieldTarget& target) {
  target = FieldTarget{};
  if (kind == FieldTarget::TEXT) {
    // STRING and BLOB vectors are filled by ranges; a SYMBOL vector is appended to in
    // order, so that its symbols are numbered as they come.
    VectorPtr vector = Util::createVector(spec.type, 0, spec.type == DT_SYMBOL ? rows : 0);
    if (!vector) throw RuntimeException(function + ": can't make a " + getDataTypeName(spec.type) + " column.");
    target.kind = FieldTarget::TEXT;
    if (spec.type != DT_SYMBOL) {
      target.strings = static_cast<StringVector*>(vector.get());
      target.strings->resizeForAssign(rows);
    }
    return vector;
  }
  const size_t width = static_cast<size_t>(ops::rawWidthOf(spec.type));
  void* data = vector_storage::allocateUninitialised<char>(static_cast<INDEX>(std::max<size_t>(rows * width, 1)));
  VectorPtr vector = Util::createVector(spec.type, rows, rows, true, spec.scale, data, nullptr, 0, true);
  if (!vector) {
    memory_budget::release(data);
    throw RuntimeException(function + ": a text column can't be of type " + getDataTypeName(spec.type) + ".");
  }
  target.kind = kind;
  target.type = spec.type;
  target.scale = spec.scale;
  target.checked = infer;
  target.width = width;
  ops::writeNullRaw(spec.type, target.null);
  target.data = static_cast<char*>(vector->getDataArray());
  return vector;
}

// The vectors of `rows` rows of the columns the scan reads: those of a known type it
// parses, each fed by a file column that feeds no other; with `textUnknown`, also the
// columns whose type the first records do not tell, as text (typeUnknownColumn).
void makeScannedColumns(const std::string& function, ScanPlan& plan, INDEX rows, bool textUnknown) {
  plan.targets.assign(plan.width, FieldTarget{});
  plan.scanned.assign(plan.columns.size(), VectorPtr());
  std::vector<int> feeds(plan.width, 0);
  for (const ColumnSpec& spec : plan.columns) ++feeds[spec.sourceColumn];
  for (size_t c = 0; c < plan.columns.size(); ++c) {
    const ColumnSpec& spec = plan.columns[c];
    if ((!plan.known[c] && !textUnknown) || feeds[spec.sourceColumn] != 1) continue;
    std::unique_ptr<kernels::TemporalPattern> pattern;
    const FieldTarget::Kind kind = scanKind(spec, pattern);
    if (kind == FieldTarget::SKIP) continue;
    FieldTarget& target = plan.targets[spec.sourceColumn];
    plan.scanned[c] = scannedColumn(function, spec, kind, rows, plan.infer, target);
    if (pattern) {
      target.pattern = pattern.get();
      plan.patterns.push_back(std::move(pattern));
    }
  }
}

// A column scanned as text because its first records were blank: its type is what all
// its fields read as, and they are parsed as that type, as the one-pass reader types and
// parses a column (a text column keeps its fields as they are).
void typeUnknownColumn(const std::string& function, ScanPlan& plan, size_t column) {
  const Vector& texts = *plan.scanned[column];
  std::vector<std::string_view> fields(static_cast<size_t>(texts.size()));
  for (INDEX r = 0; r < texts.size(); ++r) fields[static_cast<size_t>(r)] = texts.getStringRef(r);
  const int type = typeOf(fieldTypes(fields));
  if (isText(type)) return;
  plan.columns[column].type = type;
  plan.scanned[column] = parseColumn(function, fields, type, 0, std::string());
}

// Refuses (MemoryException) up front a load of `rows` rows whose texts would not fit
// under the memory limit: what the C heap takes for the texts of the STRING and BLOB
// columns the scan fills, per row as in the sample's records (from `firstRow`).
void checkTextRoom(const ScanPlan& plan, const CsvRecords& sample, size_t firstRow, double rows) {
  if (sample.rowCount() <= firstRow) return;
  long long sampled = 0;
  for (size_t c = 0; c < plan.columns.size(); ++c) {
    if (!plan.scanned[c] || (plan.columns[c].type != DT_STRING && plan.columns[c].type != DT_BLOB)) continue;
    for (size_t r = firstRow; r < sample.rowCount(); ++r) {
      const size_t length = sample.field(r, plan.columns[c].sourceColumn).size();
      if (length > CountedText::kInside) sampled += memory_budget::heapBlockBytes(length + 1);
    }
  }
  const double perRow = static_cast<double>(sampled) / static_cast<double>(sample.rowCount() - firstRow);
  memory_budget::checkHeadroom(static_cast<long long>(std::min(perRow * rows, 9.0e18)));
}

// Gives the scanned vectors `rows` rows (new rows null, rows past it dropped).
void growScannedColumns(ScanPlan& plan, INDEX rows) {
  for (size_t c = 0; c < plan.columns.size(); ++c) {
    if (!plan.scanned[c] || plan.columns[c].type == DT_SYMBOL) continue;  // appended to
    plan.scanned[c]->resize(rows);
    FieldTarget& target = plan.targets[plan.columns[c].sourceColumn];
    if (target.kind == FieldTarget::VALUE) target.data = static_cast<char*>(plan.scanned[c]->getDataArray());
  }
}

[[noreturn]] void throwSurplusFields(const std::string& function, const ChunkScan& scan, size_t width) {
  throw RuntimeException(function + ": line " + std::to_string(scan.badLine) + " has " + std::to_string(scan.badFields) +
                         " fields, more than the " + std::to_string(width) + " columns of the file.");
}

// Counts the lines and records of each chunk, then gives each its first line, rows and
// first row of the table after those of the chunks before it (from `line` and `row`,
// which move past them). Throws for more rows than a table holds.
void numberChunks(const std::string& function, std::vector<Chunk>& chunks, bool quoted, size_t& line, long long& row) {
  parallel::forChunks(static_cast<INDEX>(chunks.size()), 1, [&](INDEX i, INDEX, INDEX) {
    Chunk& chunk = chunks[static_cast<size_t>(i)];
    countLines(chunk.text, quoted, chunk.lines, chunk.records);
  }, 2);
  for (Chunk& chunk : chunks) {
    chunk.firstLine = line;
    line += chunk.lines;
    chunk.rows = static_cast<INDEX>(chunk.records - std::min(chunk.firstRow, chunk.records));
    if (row + chunk.rows > static_cast<long long>(INT_MAX))
      throw RuntimeException(function + ": the file has more rows than a table can hold.");
    chunk.offset = static_cast<INDEX>(row);
    row += chunk.rows;
  }
}

// Scans the chunks (numbered) into the plan's vectors on every core; throws for the
// first record with more fields than the file has columns. False when a chunk's quotes
// or records are not what its cut and count took them for (the text is then read in
// one pass).
bool scanChunks(const std::string& function, std::vector<Chunk>& chunks, ScanPlan& plan, char delimiter, bool quoted,
                ScratchPool& pool) {
  parallel::forChunks(static_cast<INDEX>(chunks.size()), 1, [&](INDEX i, INDEX, INDEX) {
    Chunk& chunk = chunks[static_cast<size_t>(i)];
    Scratch scratch = pool.take();
    std::vector<std::vector<std::string_view>>& texts = scratch.texts;
    scanChunk(chunk.text, delimiter, quoted, chunk.firstLine, chunk.firstRow, chunk.offset, chunk.rows, plan.targets,
              texts, chunk.scan);
    // SYMBOL columns are appended to below, in the order of the chunks.
    for (size_t c = 0; c < plan.columns.size() && !chunk.scan.badLine && !chunk.scan.irregular; ++c) {
      if (!plan.scanned[c] || plan.columns[c].type != DT_SYMBOL) continue;
      chunk.texts.resize(plan.columns.size());
      chunk.texts[c].swap(texts[plan.columns[c].sourceColumn]);
    }
    pool.give(std::move(scratch));
  }, 2);
  // With quotes, the one-pass reader tells the errors: a quoted field left open further
  // on is reported before a record with surplus fields.
  for (const Chunk& chunk : chunks)
    if (chunk.scan.irregular || (quoted && chunk.scan.badLine)) return false;
  for (const Chunk& chunk : chunks)
    if (chunk.scan.badLine) throwSurplusFields(function, chunk.scan, plan.width);
  for (size_t c = 0; c < plan.columns.size(); ++c) {
    if (!plan.scanned[c] || plan.columns[c].type != DT_SYMBOL) continue;
    for (Chunk& chunk : chunks) {
      if (chunk.rows > 0 && !plan.scanned[c]->appendStringViews(chunk.texts[c].data(), chunk.rows))
        throw RuntimeException(function + ": can't make a SYMBOL column.");
      std::vector<std::string_view>().swap(chunk.texts[c]);
    }
  }
  return true;
}

// Whether a field of some chunk did not read as the type the scan checked its column for.
bool scanFailed(const std::vector<Chunk>& chunks, const ScanPlan& plan, size_t column) {
  if (!plan.scanned[column]) return false;
  for (const Chunk& chunk : chunks)
    if (chunk.scan.failed[plan.columns[column].sourceColumn]) return true;
  return false;
}

// The records of the sample; null when the text is not what the cut took it for (a
// quoted field the sample does not close): the text is then read in one pass, whose
// error tells where.
std::unique_ptr<CsvRecords> sampleRecords(const std::string& function, std::string_view sample,
                                          const TextReadOptions& options, size_t line) {
  try {
    return std::make_unique<CsvRecords>(function, sample, options.delimiter, 0, line);
  } catch (const RuntimeException&) {
    return nullptr;
  }
}

}  // namespace chunked_text_loader_detail

ConstantPtr loadTableInChunks(const std::string& function, std::string_view text, const TextReadOptions& options,
                              const ConstantPtr& schema) {
  using namespace chunked_text_loader_detail;
  if (text.size() < 2 * kChunkBytes) return ConstantPtr();
  const bool quoted = std::memchr(text.data(), '"', text.size()) != nullptr;
  if (quoted && !quotesSuit(options.delimiter)) return ConstantPtr();
  size_t line = 1;
  std::string_view body = text.substr(bodyStart(text, options.skipRows, line));
  std::vector<Chunk> chunks = cutChunks(body, quoted);
  if (chunks.size() < 2) return ConstantPtr();
  // The first records name (or are) the columns and tell the type of each column's
  // fields there, which the scan takes as the column's type until a field disagrees.
  std::unique_ptr<CsvRecords> sample = sampleRecords(function, sampleOf(chunks[0].text, quoted), options, line);
  if (!sample || sample->rowCount() == 0) return ConstantPtr();
  ScanPlan plan;
  bool header = false;
  if (!planColumns(function, *sample, options, schema, plan, header)) return ConstantPtr();
  chunks[0].firstRow = header ? 1 : 0;
  long long total = 0;
  numberChunks(function, chunks, quoted, line, total);
  makeScannedColumns(function, plan, static_cast<INDEX>(total), false);
  checkTextRoom(plan, *sample, header ? 1 : 0, static_cast<double>(total));
  ScratchPool pool;
  if (!scanChunks(function, chunks, plan, options.delimiter, quoted, pool)) return ConstantPtr();
  // Columns the scan did not read, or whose guessed type a field of some chunk did not
  // read as, are read again from the chunks' records.
  std::vector<size_t> byRecords;
  for (size_t c = 0; c < plan.columns.size(); ++c) {
    if (scanFailed(chunks, plan, c)) plan.scanned[c] = VectorPtr();
    if (!plan.scanned[c]) byRecords.push_back(c);
  }
  if (!byRecords.empty()) readColumnsByRecords(function, chunks, options, plan.columns, byRecords, plan.infer);
  std::vector<std::string> names;
  std::vector<ConstantPtr> values;
  for (size_t c = 0; c < plan.columns.size(); ++c) {
    names.push_back(plan.columns[c].name);
    values.push_back(plan.scanned[c] ? plan.scanned[c]
                                     : joinColumn(function, chunks, c, plan.columns[c], static_cast<INDEX>(total)));
  }
  return Util::createTable(names, values);
}

ConstantPtr loadFileInChunks(const std::string& function, const file_access::OpenFile& file,
                             const TextReadOptions& options, const ConstantPtr& schema) {
  using namespace chunked_text_loader_detail;
  const size_t size = file.size();
  if (!file.isRegular() || size < 2 * kChunkBytes) return ConstantPtr();
  // A wave: two chunks per thread (at most the file), read into one buffer that every
  // wave reuses.
  const size_t waveBytes = std::min(size, static_cast<size_t>(std::max(1, parallel::concurrency())) * 2 * kChunkBytes);
  memory_budget::ScratchArray<char> buffer(waveBytes);
  file_access::LineWatch lines(function, file.path());
  size_t carried = 0, readTo = 0, line = 1;
  bool quotedBefore = false;  // the last wave held a quote
  long long rows = 0;
  INDEX capacity = 0;
  ScanPlan plan;
  ScratchPool pool;
  for (bool first = true; readTo < size || carried > 0; first = false) {
    // The wave's text: what the last wave left of its last line, then the next bytes.
    const size_t want = std::min(waveBytes - carried, size - readTo);
    // Each part read is looked at for quotes on its thread; the bytes carried over were
    // looked at with the wave before.
    constexpr size_t kPart = size_t(8) << 20;
    const size_t parts = (want + kPart - 1) / kPart;
    std::vector<char> partQuoted(parts, 0);
    std::vector<size_t> partBreaks(parts, 0);
    parallel::forChunks(static_cast<INDEX>(parts), 1, [&](INDEX part, INDEX, INDEX) {
      const size_t at = static_cast<size_t>(part) * kPart, bytes = std::min(want, at + kPart) - at;
      char* to = buffer.data() + carried + at;
      file.readAt(readTo + at, to, bytes);
      partQuoted[static_cast<size_t>(part)] = std::memchr(to, '"', bytes) != nullptr;
      partBreaks[static_cast<size_t>(part)] = file_access::countLineBreaks(std::string_view(to, bytes));
    }, 2);
    const bool carriedQuoted = quotedBefore && carried > 0;
    lines.see(std::string_view(buffer.data() + carried, want),
              std::accumulate(partBreaks.begin(), partBreaks.end(), size_t{0}));
    readTo += want;
    std::string_view wave(buffer.data(), carried + want);
    // Each wave starts at a record (outside quotes): where the records begin in the first,
    // what the last one left of its last record in the others. Quoted fields can hold
    // line breaks, so in text with quotes the waves and chunks are cut at line breaks
    // outside quotes.
    const size_t begin = first ? bodyStart(wave, options.skipRows, line) : 0;
    if (first && begin == wave.size()) return ConstantPtr();  // skipped lines beyond the first wave
    // (In the first wave, a quote in the skipped lines only costs the scan with quotes.)
    const bool quoted = carriedQuoted || std::find(partQuoted.begin(), partQuoted.end(), 1) != partQuoted.end();
    quotedBefore = quoted;
    if (quoted && !quotesSuit(options.delimiter)) return ConstantPtr();
    size_t cut = wave.size();
    if (readTo < size) {
      const size_t lastBreak = quoted ? lastRecordEndOfWave(wave.substr(begin)) : wave.rfind('\n');
      if (lastBreak == std::string_view::npos) return ConstantPtr();  // a record longer than a wave
      cut = quoted ? begin + lastBreak : lastBreak + 1;
      if (cut <= begin) return ConstantPtr();
    }
    std::string_view text = wave.substr(begin, cut - begin);
    std::vector<Chunk> chunks = cutChunks(text, quoted);
    if (first) {
      std::unique_ptr<CsvRecords> sample = sampleRecords(function, sampleOf(text, quoted), options, line);
      if (!sample || sample->rowCount() == 0) return ConstantPtr();
      bool header = false;
      if (!planColumns(function, *sample, options, schema, plan, header)) return ConstantPtr();
      chunks[0].firstRow = header ? 1 : 0;
      // Rows expected from the sample's bytes per record; the columns grow if more come.
      const double perRecord =
          static_cast<double>(sampleOf(text, quoted).size()) / static_cast<double>(sample->rowCount());
      capacity = static_cast<INDEX>(std::min<double>(INT_MAX, static_cast<double>(size) / perRecord * 1.1 + 1024));
      makeScannedColumns(function, plan, capacity, true);
      checkTextRoom(plan, *sample, header ? 1 : 0, static_cast<double>(size) / perRecord);
      for (size_t c = 0; c < plan.columns.size(); ++c)
        if (!plan.scanned[c]) return ConstantPtr();  // a column the scan can't read
    }
    numberChunks(function, chunks, quoted, line, rows);
    if (rows > capacity) {
      capacity = static_cast<INDEX>(std::min<long long>(INT_MAX, std::max<long long>(rows, capacity + capacity / 4)));
      growScannedColumns(plan, capacity);
    }
    if (!scanChunks(function, chunks, plan, options.delimiter, quoted, pool)) return ConstantPtr();
    for (size_t c = 0; c < plan.columns.size(); ++c)
      if (scanFailed(chunks, plan, c)) return ConstantPtr();  // a guessed type does not hold
    carried = wave.size() - cut;
    std::memmove(buffer.data(), wave.data() + cut, carried);
  }
  growScannedColumns(plan, static_cast<INDEX>(rows));
  for (size_t c = 0; c < plan.columns.size(); ++c)
    if (!plan.known[c]) typeUnknownColumn(function, plan, c);
  std::vector<std::string> names;
  std::vector<ConstantPtr> values;
  for (size_t c = 0; c < plan.columns.size(); ++c) {
    names.push_back(plan.columns[c].name);
    values.push_back(plan.scanned[c]);
  }
  return Util::createTable(names, values);
}

}  // namespace vlm::csv
