// Script functions that make and change data sources: sqlDS (a query split over the
// partitions of its database table), repartitionDS and multiTableRepartitionDS (a
// query split by a new scheme over a column), replayDS (in partition order, optionally
// split by time ranges), textChunkDS (a text file in pieces), partition (names the
// partitions a query given to sqlDS reads), transDS!, cacheDS!, cacheDSNow,
// clearDSCache!, clearDSCacheNow.
#include <algorithm>

#include "engine/functions/files/csv_records.h"
#include "engine/functions/files/file_access.h"
#include "engine/functions/files/text_chunks.h"
#include "engine/functions/files/text_params.h"
#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"
#include "engine/script/interpreter.h"
#include "engine/script/meta_code.h"
#include "engine/script/sql_nodes.h"
#include "engine/storage/datasource/data_source.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/partition_admin.h"
#include "engine/storage/partitioned/partitioned_table.h"
#include "engine/storage/partitioned/table_scanner.h"
#include "engine/util/util.h"

namespace vlm::storage::datasource_functions {

using fnargs::optionalArg;
using fnargs::throwArgument;
using script::ExprPtr;
using script::NodeKind;
using script::NodePtr;
using script::SelectNode;

// The SELECT node of a metacode argument.
NodePtr selectArg(const char* function, const ConstantPtr& v) {
  auto* code = v && v->getType() == DT_CODE ? dynamic_cast<MetaCode*>(v.get()) : nullptr;
  if (!code || !code->getCode() || code->getCode()->kind() != NodeKind::Select)
    throwArgument(function, std::string(function) + ": the query must be metacode of a select, such as <select * from t>.");
  return code->getCode();
}

const SelectNode& selectOf(const NodePtr& node) { return static_cast<const SelectNode&>(*node); }

bool isPartitionCall(const ExprPtr& e) {
  if (e->kind() != NodeKind::Call) return false;
  auto& call = static_cast<const script::CallNode&>(*e);
  return call.callee->kind() == NodeKind::Name && static_cast<const script::NameNode&>(*call.callee).name == "partition";
}

// The query without its partition(...) conditions, which `selections` receives.
NodePtr withoutPartitionCalls(const NodePtr& node, std::vector<ExprPtr>& selections) {
  const SelectNode& q = selectOf(node);
  std::vector<ExprPtr> where;
  for (const ExprPtr& w : q.where) (isPartitionCall(w) ? selections : where).push_back(w);
  if (selections.empty()) return node;
  return NodePtr(new SelectNode(q.position(), q.isExec, q.top, q.columns, q.from, std::move(where), q.grouping, q.groupBy,
                                q.having, q.orderBy, q.limitOffset, q.limit, q.csort));
}

// The partitions of a database table in scheme order (by each level's value or index).
std::vector<std::string> partitionsInOrder(const TableVersion& version, const DatabaseMeta& meta) {
  std::vector<std::pair<std::vector<LevelPart>, std::string>> found;
  std::vector<std::string> names = partitionsOf(version);
  for (const std::string& name : names)
    for (const DataFilePtr& f : version.files)
      if (f->partition == name) {
        found.emplace_back(f->parts, name);
        break;
      }
  auto less = [&](const auto& a, const auto& b) {
    for (size_t l = 0; l < a.first.size() && l < b.first.size() && l < meta.levels.size(); ++l) {
      const LevelPart &x = a.first[l], &y = b.first[l];
      if (x.key.null != y.key.null) return x.key.null;
      if (meta.levels[l].kind != PartitionKind::Value) {
        if (x.index != y.index) return x.index < y.index;
      } else if (meta.levels[l].textual()) {
        if (x.key.text != y.key.text) return x.key.text < y.key.text;
      } else if (x.key.number != y.key.number) {
        return x.key.number < y.key.number;
      }
    }
    return a.second < b.second;
  };
  std::stable_sort(found.begin(), found.end(), less);
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// One source per partition of the query's database table (in scheme order), or one
// source for a query over anything else.
std::vector<DataSourcePtr> partitionSources(Heap* heap, const char* function, const NodePtr& query) {
  std::vector<ExprPtr> selections;
  NodePtr node = withoutPartitionCalls(query, selections);
  const SelectNode& q = selectOf(node);
  if (q.from->kind() == NodeKind::Join) {
    if (!selections.empty()) throw RuntimeException(std::string(function) + ": partition(...) needs a query of one table.");
    return {DataSource::ofQuery(node, ConstantPtr())};
  }
  ConstantPtr from = script::Interpreter::evaluate(heap, *q.from);
  auto* table = from && from->isTable() ? dynamic_cast<PartitionedTable*>(from.get()) : nullptr;
  if (!table || table->store()->meta().dimension) {
    if (!selections.empty())
      throw RuntimeException(std::string(function) + ": partition(...) needs a query of a partitioned database table.");
    return {DataSource::ofQuery(node, from)};
  }
  const TableMeta& meta = table->store()->meta();
  const DatabaseMeta& dbMeta = table->database()->meta();
  TableVersionPtr version = table->store()->version();
  std::vector<std::string> partitions = partitionsInOrder(*version, dbMeta);
  if (!table->partitions().empty())
    partitions.erase(std::remove_if(partitions.begin(), partitions.end(),
                                    [&](const std::string& p) { return !inPartitions(p, table->partitions()); }),
                     partitions.end());
  for (const ExprPtr& s : selections) {
    auto& call = static_cast<const script::CallNode&>(*s);
    if (call.args.size() != 2 || call.args[0]->kind() != NodeKind::Name ||
        static_cast<const script::NameNode&>(*call.args[0]).name != meta.partitionColumns[0])
      throw RuntimeException(std::string(function) + ": partition(column, keys) takes the first partition column, '" +
                             meta.partitionColumns[0] + "', and partition values or directories.");
    std::vector<std::string> chosen = matchPartitions(dbMeta, meta, *version, script::Interpreter::evaluate(heap, *call.args[1]));
    partitions.erase(std::remove_if(partitions.begin(), partitions.end(),
                                    [&](const std::string& p) { return !inPartitions(p, chosen); }),
                     partitions.end());
  }
  std::vector<DataSourcePtr> out;
  for (const std::string& p : partitions)
    out.push_back(DataSource::ofQuery(node, new PartitionedTable(table->database(), table->store(), {p})));
  return out;
}

// sqlDS(sqlObj): the data sources of a query, one per partition it reads.
ConstantPtr sqlDSFn(Heap* heap, std::vector<ConstantPtr>& a) {
  return dataSourceVector(partitionSources(heap, "sqlDS", selectArg("sqlDS", a[0])));
}

ExprPtr comparison(const char* op, const std::string& column, const ConstantPtr& value) {
  script::SourcePosition pos;
  return ExprPtr(new script::BinaryNode(pos, op, ExprPtr(new script::NameNode(pos, column)),
                                        ExprPtr(new script::ValueNode(pos, value))));
}

// The conditions that select each partition of a VALUE, RANGE or LIST scheme over
// `column`.
std::vector<std::vector<ExprPtr>> schemeConditions(const char* function, const std::string& column, const ConstantPtr& type,
                                                   const ConstantPtr& scheme) {
  PartitionKind kind = parsePartitionKind(type);
  if (kind != PartitionKind::Value && kind != PartitionKind::Range && kind != PartitionKind::List)
    throw RuntimeException(std::string(function) + " takes a VALUE, RANGE or LIST scheme.");
  VectorPtr v;
  if (kind == PartitionKind::List) {
    v = parseSchemeLevel(kind, scheme).values;
  } else {
    // Any ordered values will do here (floating ranges too): nothing is stored by them.
    if (!scheme->isVector() || scheme->getType() == DT_ANY || scheme->size() < (kind == PartitionKind::Range ? 2 : 1))
      throw RuntimeException(std::string(function) + ": the scheme must be a vector of values (two or more boundaries for RANGE).");
    v = scheme.as<Vector>();
    // Compared as values of their own type: a double would round nanosecond times and
    // large integers together, and holds no UUID, IPADDR or INT128.
    if (kind == PartitionKind::Range)
      for (INDEX i = 1; i < v->size(); ++i)
        if (v->isNull(i - 1) || v->isNull(i) || v->compare(i - 1, v->get(i)) >= 0)
          throw RuntimeException(std::string(function) + ": RANGE boundaries must be strictly ascending and not null.");
  }
  std::vector<std::vector<ExprPtr>> out;
  if (kind == PartitionKind::Value) {
    for (INDEX i = 0; i < v->size(); ++i) out.push_back({comparison("==", column, v->get(i))});
  } else if (kind == PartitionKind::Range) {
    for (INDEX i = 0; i + 1 < v->size(); ++i)
      out.push_back({comparison(">=", column, v->get(i)), comparison("<", column, v->get(i + 1))});
  } else {
    for (INDEX i = 0; i < v->size(); ++i) out.push_back({comparison("in", column, v->get(i))});
  }
  return out;
}

// repartitionDS(query, column, partitionType, partitionScheme, [local]): one source per
// partition of the new scheme: the query's rows whose column falls in it.
ConstantPtr repartitionDSFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "repartitionDS";
  NodePtr query = selectArg(fn, a[0]);
  std::string column = fnargs::stringParam(fn, "column", a[1]);
  std::vector<DataSourcePtr> out;
  for (auto& conditions : schemeConditions(fn, column, a[2], a[3]))
    out.push_back(DataSource::ofQuery(query, ConstantPtr(), conditions));
  return dataSourceVector(out);
}

// multiTableRepartitionDS(queries, column, partitionType, partitionScheme, [local]):
// one source per partition of the new scheme, each giving a tuple of every query's
// rows in that partition.
ConstantPtr multiTableRepartitionDSFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "multiTableRepartitionDS";
  std::vector<NodePtr> queries;
  if (a[0]->isVector() && a[0]->getType() == DT_ANY)
    for (INDEX i = 0; i < a[0]->size(); ++i) queries.push_back(selectArg(fn, a[0]->get(i)));
  else queries.push_back(selectArg(fn, a[0]));
  std::string column = fnargs::stringParam(fn, "column", a[1]);
  std::vector<DataSourcePtr> out;
  for (auto& conditions : schemeConditions(fn, column, a[2], a[3])) {
    std::vector<DataSourcePtr> parts;
    for (const NodePtr& q : queries) parts.push_back(DataSource::ofQuery(q, ConstantPtr(), conditions));
    out.push_back(DataSource::ofTuple(std::move(parts)));
  }
  return dataSourceVector(out);
}

// replayDS(sqlObj, [dateColumn], [timeColumn], [timeRepartitionSchema]): the query's
// partitions in scheme order (dates ascending); with a time column and ascending
// times t1 < ... < tn, each partition splits further into the rows with time < t1,
// [t1, t2), ..., >= tn, in that order.
ConstantPtr replayDSFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const char* fn = "replayDS";
  std::vector<DataSourcePtr> sources = partitionSources(heap, fn, selectArg(fn, a[0]));
  ConstantPtr timeColumn = optionalArg(a, 2), times = optionalArg(a, 3);
  if (!timeColumn || !times) {
    if (times) throwArgument(fn, "replayDS: timeRepartitionSchema needs a timeColumn.");
    return dataSourceVector(sources);
  }
  std::string column = fnargs::stringParam(fn, "timeColumn", timeColumn);
  if (!times->isVector() || !isTemporalType(times->getType()) || times->size() == 0)
    throwArgument(fn, "replayDS: timeRepartitionSchema must be a vector of times.");
  for (INDEX i = 1; i < times->size(); ++i)
    if (times->get(i - 1)->getLong() >= times->get(i)->getLong())
      throwArgument(fn, "replayDS: timeRepartitionSchema must be strictly ascending.");
  std::vector<DataSourcePtr> out;
  for (const DataSourcePtr& s : sources) {
    for (INDEX k = 0; k <= times->size(); ++k) {
      std::vector<ExprPtr> conditions = s->conditions();
      if (k > 0) conditions.push_back(comparison(">=", column, times->get(k - 1)));
      if (k < times->size()) conditions.push_back(comparison("<", column, times->get(k)));
      out.push_back(DataSource::ofQuery(s->query(), s->table(), conditions));
    }
  }
  return dataSourceVector(out);
}

// textChunkDS(filename, chunkSize, [delimiter], [schema], [skipRows], [containHeader]):
// the file in pieces of about chunkSize MB (a fraction allowed), cut at record
// boundaries; every piece reads with the columns of the first one.
ConstantPtr textChunkDSFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "textChunkDS";
  std::filesystem::path path = file_access::pathParam(fn, "filename", a[0]);
  double megabytes = fnargs::doubleParam(fn, "chunkSize", a[1]);
  if (!(megabytes > 0) || megabytes > 1 << 20) throwArgument(fn, "textChunkDS: chunkSize must be a positive number of MB.");
  size_t chunkBytes = std::max<size_t>(1, static_cast<size_t>(megabytes * 1048576.0));
  csv::TextReadOptions options;
  options.delimiter = text_file_functions::delimiterParam(fn, a, 2);
  ConstantPtr schema = optionalArg(a, 3);
  long long skipRows = text_file_functions::skipRowsParam(fn, a, 4);
  if (ConstantPtr h = optionalArg(a, 5)) options.containHeader = fnargs::boolParam(fn, "containHeader", h);
  std::vector<std::pair<long long, long long>> ranges = csv::textChunkRanges(fn, path, chunkBytes);
  if (ranges.empty()) throw RuntimeException(std::string("textChunkDS: the file ") + path.string() + " is empty.");
  // The first piece decides the header and the column types.
  std::string first;
  {
    csv::TextChunks chunks(fn, path, chunkBytes);
    chunks.next(first);
  }
  csv::CsvRecords records(fn, first, options.delimiter, skipRows);
  bool header = options.containHeader ? *options.containHeader : csv::looksLikeHeader(records);
  std::vector<csv::ColumnSpec> columns = schema ? csv::columnsFromSchema(fn, schema, csv::fileColumnCount(records))
                                                : csv::inferColumns(fn, records, header);
  std::vector<DataSourcePtr> out;
  for (size_t i = 0; i < ranges.size(); ++i) {
    TextPiece piece;
    piece.path = path;
    piece.begin = ranges[i].first;
    piece.end = ranges[i].second;
    piece.columns = columns;
    piece.options = options;
    if (i == 0) {
      piece.options.skipRows = skipRows;
      piece.firstRow = header && records.rowCount() ? 1 : 0;
    }
    out.push_back(DataSource::ofText(std::move(piece)));
  }
  return dataSourceVector(out);
}

// partition(partitionCol, keys) selects partitions inside a query given to sqlDS or
// replayDS, which take it out of the query; anywhere else it has no table to select in.
ConstantPtr partitionFn(Heap*, std::vector<ConstantPtr>&) {
  throw RuntimeException("partition(column, keys) selects partitions in a query given to sqlDS or replayDS.");
}

// transDS!(ds, func): func is applied to the data of every source after it is read.
ConstantPtr transDSFn(Heap*, std::vector<ConstantPtr>& a) {
  if (a[1]->getType() != DT_FUNCTIONDEF) throwArgument("transDS!", "transDS!: the transform must be a function.");
  for (const DataSourcePtr& s : dataSourcesArg("transDS!", a[0])) s->addTransform(a[1]);
  return a[0];
}

ConstantPtr cacheDSFn(Heap*, std::vector<ConstantPtr>& a) {
  for (const DataSourcePtr& s : dataSourcesArg("cacheDS!", a[0])) s->setCaching(true);
  return a[0];
}

ConstantPtr clearDSCacheFn(Heap*, std::vector<ConstantPtr>& a) {
  for (const DataSourcePtr& s : dataSourcesArg("clearDSCache!", a[0])) s->setCaching(false);
  return a[0];
}

// cacheDSNow(ds): reads every source into its cache now; the number of rows cached.
ConstantPtr cacheDSNowFn(Heap* heap, std::vector<ConstantPtr>& a) {
  long long rows = 0;
  for (const DataSourcePtr& s : dataSourcesArg("cacheDSNow", a[0])) {
    s->setCaching(true);
    ConstantPtr data = s->load(heap);
    rows += data->isTable() ? data->size() : 1;
  }
  return Util::createLong(rows);
}

ConstantPtr clearDSCacheNowFn(Heap*, std::vector<ConstantPtr>& a) {
  for (const DataSourcePtr& s : dataSourcesArg("clearDSCacheNow", a[0])) s->clearCache();
  return Util::voidConstant();
}

const FunctionRegistrar registrars[] = {
    {"sqlDS", sqlDSFn, 1, 2, {"sqlObj", "forcePartition"}},
    {"repartitionDS", repartitionDSFn, 4, 5, {"query", "column", "partitionType", "partitionScheme", "local"}},
    {"multiTableRepartitionDS", multiTableRepartitionDSFn, 4, 5, {"query", "column", "partitionType", "partitionScheme", "local"}},
    {"replayDS", replayDSFn, 1, 4, {"sqlObj", "dateColumn", "timeColumn", "timeRepartitionSchema"}},
    {"textChunkDS", textChunkDSFn, 2, 6, {"filename", "chunkSize", "delimiter", "schema", "skipRows", "containHeader"}},
    {"partition", partitionFn, 2, 2, {"partitionCol", "keys"}},
    {"transDS!", transDSFn, 2, 2, {"ds", "func"}},
    {"cacheDS!", cacheDSFn, 1, 2, {"ds", "id"}},
    {"clearDSCache!", clearDSCacheFn, 1, 1, {"ds"}},
    {"cacheDSNow", cacheDSNowFn, 1, 1, {"ds"}},
    {"clearDSCacheNow", clearDSCacheNowFn, 1, 1, {"ds"}},
};

const FunctionDescriptions descriptions{
    {"sqlDS", "The data sources of a query: one per partition of its database table."},
    {"repartitionDS", "The data sources of a query split by a new VALUE, RANGE or LIST scheme over a column."},
    {"multiTableRepartitionDS", "Data sources that each give a tuple of several queries' rows in one partition of a new scheme."},
    {"replayDS", "The data sources of a query in partition order, optionally split by time ranges, for replay."},
    {"textChunkDS", "The data sources of a delimited text file cut into pieces of whole records."},
    {"partition", "In a query given to sqlDS or replayDS: reads only the partitions holding the keys."},
    {"transDS!", "Adds a transform that each data source applies to its data after reading it."},
    {"cacheDS!", "Marks data sources to keep their data once read."},
    {"clearDSCache!", "Unmarks data sources for caching and drops their cached data."},
    {"cacheDSNow", "Reads data sources into their caches now; gives the number of rows cached."},
    {"clearDSCacheNow", "Drops the cached data of data sources now."},
};

}  // namespace vlm::storage::datasource_functions
