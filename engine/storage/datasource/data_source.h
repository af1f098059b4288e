// Data sources: a DATASOURCE value stands for a piece of data that can be read on its
// own, so that work splits over pieces (mr, imr). A piece is
//   - a query over one partition of a database table (sqlDS), or a query with extra
//     conditions that select one range of a new scheme (repartitionDS, replayDS),
//   - a byte range of a delimited text file, cut at record boundaries (textChunkDS),
//   - a tuple of such pieces read together (multiTableRepartitionDS).
// Reading happens in two steps: fetch() reads what lies on disk (partition files, text)
// and touches no session, so pieces may be fetched on several threads at once; then
// load() runs the query over the fetched rows in the caller's session and applies the
// transforms (transDS!). A source marked for caching (cacheDS!) keeps what load gave.
// Values of this type are shared, never copied: transDS! and cacheDS! change the source.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/functions/files/text_table_reader.h"
#include "engine/script/syntax_node.h"
#include "engine/values/constant.h"

namespace vlm::storage {

class DataSource;
using DataSourcePtr = ObjectPtr<DataSource>;

// What a text piece needs to be parsed.
struct TextPiece {
  std::filesystem::path path;
  long long begin = 0, end = 0;
  size_t firstRow = 0;  // 1 when the piece starts with the header line
  std::vector<csv::ColumnSpec> columns;
  csv::TextReadOptions options;
};

class DataSource : public Constant {
 public:
  // The rows of `query` (a SELECT node); `table`, when set, replaces its from clause
  // (a database table limited to a partition); `conditions` are added to its where.
  static DataSourcePtr ofQuery(script::NodePtr query, ConstantPtr table, std::vector<script::ExprPtr> conditions = {});
  static DataSourcePtr ofText(TextPiece piece);
  static DataSourcePtr ofTuple(std::vector<DataSourcePtr> parts);

  ConstantPtr getValue() const override { return const_cast<DataSource*>(this); }
  ConstantPtr getInstance() const override { return const_cast<DataSource*>(this); }
  std::string getString() const override;

  // Reads what lies on disk; safe on any thread, no session needed. Empty when the
  // source has nothing to fetch ahead (a query over an in-memory table, or a cached
  // source).
  ConstantPtr fetch() const;
  // The source's data: `fetched` (what fetch gave, or empty to fetch now) run through
  // the query on `heap`, then through the transforms; from the cache when cached.
  ConstantPtr load(Heap* heap, const ConstantPtr& fetched = ConstantPtr());

  void addTransform(const ConstantPtr& function);
  // Marks the source for caching (the first load keeps its data) or unmarks it.
  void setCaching(bool on);
  void clearCache();
  bool cached() const;

  // The query sources: the SELECT node, the table its from clause reads and the added
  // conditions (for building more sources from one).
  const script::NodePtr& query() const noexcept { return query_; }
  const ConstantPtr& table() const noexcept { return table_; }
  const std::vector<script::ExprPtr>& conditions() const noexcept { return conditions_; }

 private:
  enum class Kind { Query, Text, Tuple };
  explicit DataSource(Kind kind);

  Kind kind_;
  script::NodePtr query_;
  ConstantPtr table_;
  std::vector<script::ExprPtr> conditions_;
  TextPiece text_;
  std::vector<DataSourcePtr> parts_;
  std::vector<ConstantPtr> transforms_;
  mutable std::mutex mutex_;
  bool caching_ = false;
  ConstantPtr cache_;
};

// The data sources of a DATASOURCE scalar or an ANY vector of them; "<function>: ..."
// for anything else.
std::vector<DataSourcePtr> dataSourcesArg(const std::string& function, const ConstantPtr& value);
// An ANY vector of sources.
ConstantPtr dataSourceVector(const std::vector<DataSourcePtr>& sources);

}  // namespace vlm::storage
