/*
 * Turns a delimited file into appends on a partitioned table, one piece at a time. loadTextExFn
 * unpacks the script arguments into a TextImport, and importText runs the load from it. The first
 * piece settles the column specs, and creates the table when there is none; later pieces reuse
 * both, so the pieces must be handled in file order. Nothing here undoes earlier appends when a
 * later piece throws.
 */
#include "engine/storage/partitioned/text_import.h"

#include "engine/functions/files/csv_records.h"
#include "engine/functions/files/file_access.h"
#include "engine/functions/files/text_chunks.h"
#include "engine/functions/files/text_params.h"
#include "engine/functions/files/text_table_reader.h"
#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/database_functions.h"
#include "engine/storage/partitioned/table_store.h"
#include "engine/storage/partitioned/table_writer.h"
#include "engine/util/util.h"
#include "engine/values/function_def.h"
#include "engine_support/memory_budget.h"

namespace vlm::storage {

namespace text_import_detail {

constexpr const char* kFunction = "loadTextEx";

// The columns of an existing table, read from the text's columns in order.
std::vector<csv::ColumnSpec> columnsOfTable(const TableMeta& meta, size_t fileColumns) {
  // Text columns are matched to table columns by position, not by header name, so the counts must
  // be equal: four text columns against a three-column table throw before anything is appended.
  if (fileColumns != meta.columns.size())
    throw RuntimeException(std::string(kFunction) + ": the file has " + std::to_string(fileColumns) + " columns, table '" +
                           meta.name + "' has " + std::to_string(meta.columns.size()) + ".");
  std::vector<csv::ColumnSpec> out;
  for (size_t i = 0; i < meta.columns.size(); ++i) {
    csv::ColumnSpec c;
    c.name = meta.columns[i].name;
    // Symbol columns are parsed as plain strings, so without a transform the append receives
    // strings for them.
    c.type = meta.columns[i].type == DT_SYMBOL ? DT_STRING : meta.columns[i].type;
    c.scale = meta.columns[i].scale;
    c.sourceColumn = i;
    out.push_back(c);
  }
  return out;
}

// Called once per piece, so a transform sees only that piece's rows: one that aggregates gives a
// result per piece, not per file. The cast relies on the caller having checked that the transform
// is a function.
ConstantPtr transformed(Heap* heap, const TextImport& job, ConstantPtr table) {
  if (!job.transform) return table;
  std::vector<ConstantPtr> args{table};
  ConstantPtr out = static_cast<const FunctionDef*>(job.transform.get())->call(heap, args);
  if (!out->isTable()) throw RuntimeException(std::string(kFunction) + ": the transform must give a table.");
  return out;
}

}  // namespace text_import_detail

using namespace text_import_detail;

ConstantPtr importText(Heap* heap, const TextImport& job) {
  using database_functions_detail::databaseArg;
  std::shared_ptr<Database> db = databaseArg(kFunction, job.database, false);
  // A null store means the table does not exist yet; the loop fills it in after the first piece.
  std::shared_ptr<TableStore> store = db->hasTable(job.tableName) ? db->table(job.tableName) : nullptr;
  csv::TextReadOptions options;
  options.delimiter = job.delimiter;
  options.containHeader = job.containHeader;
  csv::TextChunks chunks(kFunction, job.path, job.chunkBytes);
  std::vector<csv::ColumnSpec> columns;
  std::string piece;
  bool first = true;
  while (chunks.next(piece)) {
    // Rows are skipped at the start of the file only: skipRows of 2 over three pieces gives 2, 0,
    // 0.
    csv::CsvRecords records(kFunction, piece, job.delimiter, first ? job.skipRows : 0);
    size_t firstRow = 0;
    if (first) {
      // An explicit false counts as an answer; the guess is made only when the option is unset.
      bool header = job.containHeader ? *job.containHeader : csv::looksLikeHeader(records);
      firstRow = header && records.rowCount() ? 1 : 0;
      // A given schema wins even over an existing table. With a transform the text need not have
      // the table's shape, so its columns are inferred instead.
      if (job.schema) columns = csv::columnsFromSchema(kFunction, job.schema, csv::fileColumnCount(records));
      else if (store && !job.transform) columns = columnsOfTable(store->meta(), csv::fileColumnCount(records));
      else columns = csv::inferColumns(kFunction, records, header);
    }
    ConstantPtr table = transformed(heap, job, csv::buildTable(kFunction, records, firstRow, columns, options));
    // The table is created from the transformed piece, so it takes the columns the transform
    // gives, not those of the text.
    if (!store) {
      FunctionDefPtr create = FunctionRegistry::instance().find("createPartitionedTable");
      std::vector<ConstantPtr> args{job.database, table, Util::createString(job.tableName), job.partitionColumns};
      if (job.sortColumns) {
        // The null holds the fifth place so that sortColumns lands in the sixth.
        args.push_back(Util::createNullConstant(DT_VOID));
        args.push_back(job.sortColumns);
      }
      create->call(heap, args);
      store = db->table(job.tableName);
    }
    std::vector<ConstantPtr> values;
    // Only the columns are passed on, without their names, so their order must be that of the
    // stored table.
    for (INDEX c = 0; c < table->columns(); ++c) values.push_back(table->getColumn(c));
    store->append(values, false);
    first = false;
    // The text, table and column references are dropped before releaseRetained; otherwise they
    // would still hold their memory when it runs.
    piece.clear();
    piece.shrink_to_fit();
    table = nullptr;
    values.clear();
    memory_budget::releaseRetained();
  }
  // Reached without a store only when no piece was read and the table did not exist; an empty file
  // against an existing table appends nothing and succeeds.
  if (!store) throw RuntimeException(std::string(kFunction) + ": the file " + job.path.string() + " is empty.");
  // Partitions that reached the compaction threshold during the load are merged once,
  // not again every few pieces.
  store->compactPartitions(TableWriter::kCompactAt);
  return database_functions_detail::tableObject(db, store);
}

namespace text_import_detail {

// loadTextEx(dbHandle, tableName, partitionColumns, filename, [delimiter], [schema],
// [skipRows=0], [transform], [sortColumns], [containHeader]).
ConstantPtr loadTextExFn(Heap* heap, std::vector<ConstantPtr>& a) {
  using namespace database_functions_detail;
  using fnargs::optionalArg;
  // chunkBytes has no script argument, so loads from here keep the default of 16 << 20 = 16777216
  // bytes.
  TextImport job;
  job.database = a[0];
  job.tableName = textArg(kFunction, "tableName", a[1]);
  job.partitionColumns = a[2];
  job.path = file_access::pathParam(kFunction, "filename", a[3]);
  job.delimiter = text_file_functions::delimiterParam(kFunction, a, 4);
  job.schema = optionalArg(a, 5);
  job.skipRows = text_file_functions::skipRowsParam(kFunction, a, 6);
  if (ConstantPtr f = optionalArg(a, 7)) {
    // This check is what makes the cast in transformed valid.
    if (f->getType() != DT_FUNCTIONDEF) fnargs::throwArgument(kFunction, "loadTextEx: transform must be a function.");
    job.transform = f;
  }
  job.sortColumns = optionalArg(a, 8);
  if (ConstantPtr h = optionalArg(a, 9)) job.containHeader = fnargs::boolParam(kFunction, "containHeader", h);
  return importText(heap, job);
}

// The order of the names must match the indexes read in loadTextExFn, which uses the first four
// without checking the size.
const FunctionRegistrar registrars[] = {
    {"loadTextEx", loadTextExFn, 4, 10,
     {"dbHandle", "tableName", "partitionColumns", "filename", "delimiter", "schema", "skipRows", "transform", "sortColumns",
      "containHeader"}},
};

const FunctionDescriptions descriptions{
    {"loadTextEx", "Loads a delimited text file into a database table a piece at a time, with bounded memory."},
};

}  // namespace text_import_detail

}  // namespace vlm::storage
