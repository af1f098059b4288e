/*
 * Builds DATASOURCE values and produces their data. load takes rows that fetch read earlier, or
 * calls fetch itself, then evaluates the query, applies the transforms in turn and may keep the
 * result. A tuple passes both steps on to its parts, matching them by position. The mutex guards
 * the transforms, the caching flag and the cache; it is released while data is read or script code
 * runs, so slow work does not block other callers. The remaining members are set by the of...
 * functions before the source is handed out and are not changed here afterwards.
 */
#include "engine/storage/datasource/data_source.h"

#include "engine/functions/files/csv_records.h"
#include "engine/functions/files/text_chunks.h"
#include "engine/runtime/session_rights.h"
#include "engine/script/interpreter.h"
#include "engine/script/sql_nodes.h"
#include "engine/script/sql_scan.h"
#include "engine/storage/partitioned/partitioned_table.h"
#include "engine/tables/scan_request.h"
#include "engine/util/util.h"
#include "engine/values/function_def.h"
#include "engine_support/exceptions.h"

namespace vlm::storage {

namespace data_source_detail {

// The cast is unchecked, so the node must be a SELECT.
const script::SelectNode& selectOf(const script::NodePtr& node) { return static_cast<const script::SelectNode&>(*node); }

// The query with its from clause reading `from` and the extra conditions added.
script::NodePtr rebuilt(const script::SelectNode& q, const ConstantPtr& from, const std::vector<script::ExprPtr>& extra) {
  // Works on a copy because several sources can share one query node, each with its own
  // conditions.
  std::vector<script::ExprPtr> where = q.where;
  where.insert(where.end(), extra.begin(), extra.end());
  // An empty `from` keeps the query's own from clause; otherwise the table itself is put in its
  // place as a value.
  script::ExprPtr source = from ? script::ExprPtr(new script::ValueNode(q.from->position(), from)) : q.from;
  return script::NodePtr(new script::SelectNode(q.position(), q.isExec, q.top, q.columns, source, std::move(where), q.grouping,
                                                q.groupBy, q.having, q.orderBy, q.limitOffset, q.limit, q.csort));
}

std::string joined(const std::vector<std::string>& texts, const char* separator) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? separator : "") + texts[i];
  return out;
}

}  // namespace data_source_detail

using namespace data_source_detail;

DataSource::DataSource(Kind kind) : Constant(DF_SCALAR, DT_DATASOURCE, SYSTEM), kind_(kind) {}

DataSourcePtr DataSource::ofQuery(script::NodePtr query, ConstantPtr table, std::vector<script::ExprPtr> conditions) {
  DataSourcePtr ds(new DataSource(Kind::Query));
  ds->query_ = std::move(query);
  ds->table_ = std::move(table);
  ds->conditions_ = std::move(conditions);
  return ds;
}

DataSourcePtr DataSource::ofText(TextPiece piece) {
  DataSourcePtr ds(new DataSource(Kind::Text));
  ds->text_ = std::move(piece);
  return ds;
}

DataSourcePtr DataSource::ofTuple(std::vector<DataSourcePtr> parts) {
  DataSourcePtr ds(new DataSource(Kind::Tuple));
  ds->parts_ = std::move(parts);
  return ds;
}

std::string DataSource::getString() const {
  switch (kind_) {
    case Kind::Query: {
      // Passing no table keeps the from clause as it was written; the partitions the table is
      // limited to are added as a suffix instead.
      std::string text = rebuilt(selectOf(query_), ConstantPtr(), conditions_)->getScript();
      if (auto* t = dynamic_cast<const PartitionedTable*>(table_.get()); t && !t->partitions().empty())
        text += " [partition " + joined(t->partitions(), ", ") + "]";
      return "DataSource< " + text + " >";
    }
    case Kind::Text:
      return "DataSource< text " + text_.path.string() + " bytes " + std::to_string(text_.begin) + " to " +
             std::to_string(text_.end) + " >";
    case Kind::Tuple: {
      std::vector<std::string> parts;
      for (const DataSourcePtr& p : parts_) parts.push_back(p->getString());
      return "(" + joined(parts, ", ") + ")";
    }
  }
  return std::string();
}

ConstantPtr DataSource::fetch() const {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // An empty result sends the caller to load, which answers from the cache. If the cache is
    // cleared in between, load fetches for itself.
    if (caching_ && cache_) return ConstantPtr();
  }
  switch (kind_) {
    case Kind::Query:
      if (auto* t = dynamic_cast<const PartitionedTable*>(table_.get())) return t->scan(script::columnsReadBy(selectOf(query_)));
      return ConstantPtr();
    case Kind::Text: {
      // The reading session's rights, not those of the one that made the source.
      std::filesystem::path path = session_rights::resolvePath("textChunkDS", text_.path.string());
      // The chunk size is the length of the range, so a single next call is enough: bytes 1000 to
      // 1500 are read as one chunk of 500.
      csv::TextChunks chunks("textChunkDS", path, static_cast<size_t>(text_.end - text_.begin), text_.begin, text_.end);
      std::string piece;
      chunks.next(piece);
      csv::CsvRecords records("textChunkDS", piece, text_.options.delimiter, text_.options.skipRows);
      return csv::buildTable("textChunkDS", records, text_.firstRow, text_.columns, text_.options);
    }
    case Kind::Tuple: {
      VectorPtr out = Util::createVector(DT_ANY, 0, static_cast<INDEX>(parts_.size()));
      for (const DataSourcePtr& p : parts_) {
        ConstantPtr f = p->fetch();
        // The placeholder keeps element i in line with parts_[i]; load takes a VOID element to
        // mean that nothing was fetched.
        out->append(f ? f : Util::nullConstant());
      }
      return out;
    }
  }
  return ConstantPtr();
}

ConstantPtr DataSource::load(Heap* heap, const ConstantPtr& fetched) {
  std::vector<ConstantPtr> transforms;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (caching_ && cache_) return cache_;
    // Copied so that the functions run without the mutex. One that used this same source would
    // otherwise block on it forever.
    transforms = transforms_;
  }
  ConstantPtr data;
  switch (kind_) {
    case Kind::Query: {
      ConstantPtr input = fetched ? fetched : fetch();
      // The input is chosen in order: the rows passed in, the rows fetched now, table_ as it
      // stands, and last the query's own from clause when table_ is empty too.
      data = script::Interpreter::evaluate(heap, *rebuilt(selectOf(query_), input ? input : table_, conditions_));
      break;
    }
    case Kind::Text: data = fetched ? fetched : fetch(); break;
    case Kind::Tuple: {
      VectorPtr out = Util::createVector(DT_ANY, 0, static_cast<INDEX>(parts_.size()));
      for (size_t i = 0; i < parts_.size(); ++i) {
        // A missing or short `fetched` leaves the part empty, and the part then fetches for
        // itself.
        ConstantPtr part = fetched && fetched->size() > static_cast<INDEX>(i) ? fetched->get(static_cast<INDEX>(i)) : ConstantPtr();
        if (part && part->getType() == DT_VOID) part = ConstantPtr();
        // Each part applies its own transforms and cache before those of the tuple.
        out->append(parts_[i]->load(heap, part));
      }
      data = out;
      break;
    }
  }
  // Each result feeds the next function: adding f and then g gives g(f(data)).
  for (const ConstantPtr& t : transforms) {
    std::vector<ConstantPtr> args{data};
    data = static_cast<const FunctionDef*>(t.get())->call(heap, args);
  }
  std::lock_guard<std::mutex> guard(mutex_);
  // Looks at the flag again because caching may have been switched off during the load. What is
  // kept already includes the transforms, so a cached load does not repeat them.
  if (caching_) cache_ = data;
  return data;
}

void DataSource::addTransform(const ConstantPtr& function) {
  std::lock_guard<std::mutex> guard(mutex_);
  transforms_.push_back(function);
  // The cached data was made without the new function, so the next load has to build it again.
  cache_ = ConstantPtr();
}

// Switching on reads nothing by itself; the next load fills the cache.
void DataSource::setCaching(bool on) {
  std::lock_guard<std::mutex> guard(mutex_);
  caching_ = on;
  if (!on) cache_ = ConstantPtr();
}

// Leaves caching_ as it is, so a source marked for caching fills its cache again on the next load.
void DataSource::clearCache() {
  std::lock_guard<std::mutex> guard(mutex_);
  cache_ = ConstantPtr();
}

bool DataSource::cached() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return caching_ && cache_;
}

// The list is complete before the caller gets it, so one wrong element throws before any source is
// changed. Only one level is opened: a vector inside the vector is refused, while an empty ANY
// vector gives an empty list.
std::vector<DataSourcePtr> dataSourcesArg(const std::string& function, const ConstantPtr& value) {
  std::vector<DataSourcePtr> out;
  auto one = [&](const ConstantPtr& v) {
    auto* ds = v ? dynamic_cast<DataSource*>(v.get()) : nullptr;
    if (!ds) throw RuntimeException(function + ": the data source must be a DATASOURCE or a tuple of them.");
    out.push_back(DataSourcePtr(ds));
  };
  if (value && value->isVector() && value->getType() == DT_ANY) {
    for (INDEX i = 0; i < value->size(); ++i) one(value->get(i));
  } else {
    one(value);
  }
  return out;
}

ConstantPtr dataSourceVector(const std::vector<DataSourcePtr>& sources) {
  VectorPtr out = Util::createVector(DT_ANY, 0, static_cast<INDEX>(sources.size()));
  for (const DataSourcePtr& s : sources) out->append(ConstantPtr(s));
  return out;
}

}  // namespace vlm::storage
