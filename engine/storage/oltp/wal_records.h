// The records of the store's write-ahead log and snapshots, as payloads of the record
// log. Every record starts with its kind (one byte) and a commit sequence number.
//   create table   seq, name, columns (name, type, scale), primary key, secondary indexes
//   drop table     seq, name
//   commit         seq, per changed table: its name, the primary-key columns of the rows
//                  it deleted, the columns of the rows it inserted
//   snapshot head  seq of the state, number of tables (then a create-table record per
//                  table, its rows in row records, and an end record)
// Numbers are little-endian; a list of columns is its count and each column in the
// engine's marshal format (no columns: no rows).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/oltp/mvcc_table.h"

namespace vlm::oltp::wal {

enum class Kind : char { CreateTable = 1, DropTable = 2, Commit = 3, SnapshotHead = 10, SnapshotRows = 11, SnapshotEnd = 12 };

struct TableSchema {
  std::string name;
  std::vector<ColumnSpec> columns;
  std::vector<int> primaryKey;
  std::vector<IndexSpec> secondary;
};

// Columns of equal length; an empty list holds no rows.
using Columns = std::vector<ConstantPtr>;
INDEX rowsOf(const Columns& columns);

struct TableChange {
  std::string table;
  Columns deletedKeys;
  Columns inserted;
};

struct Record {
  Kind kind;
  long long seq = 0;
  TableSchema schema;                // create table
  std::string table;                 // drop table, snapshot rows
  std::vector<TableChange> changes;  // commit
  Columns rows;                      // snapshot rows
  long long count = 0;               // snapshot head: number of tables
};

std::string encodeCreate(long long seq, const TableSchema& schema);
std::string encodeDrop(long long seq, const std::string& name);
std::string encodeCommit(long long seq, const std::vector<TableChange>& changes);
std::string encodeSnapshotHead(long long seq, long long tables);
std::string encodeSnapshotRows(const std::string& table, const Columns& rows);
std::string encodeSnapshotEnd(long long seq);
// Throws RuntimeException when the payload is not a well-formed record.
Record decode(std::string_view payload);

}  // namespace vlm::oltp::wal
