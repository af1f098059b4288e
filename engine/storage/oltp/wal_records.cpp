/*
 * Turns log and snapshot records into byte strings and back. An encode function drives a Writer,
 * which puts the kind byte and the sequence number first and then the fields in a fixed order;
 * decode drives a Reader through the same order, choosing the fields by kind. The bytes carry no
 * field names or tags, so the writes of an encoder and the reads of its case in decode must change
 * together. Reader throws on short, surplus or inconsistent bytes, so a caller gets a whole record
 * or an exception.
 */
#include "engine/storage/oltp/wal_records.h"

#include "engine/marshal/constant_marshal.h"
#include "engine/marshal/data_stream.h"
#include "engine_support/exceptions.h"

namespace vlm::oltp::wal {

namespace wal_records_detail {

class Writer {
 public:
  Writer(Kind kind, long long seq) {
    out_.writeChar(static_cast<char>(kind));
    out_.writeLong(seq);
  }
  void number(long long v) { out_.writeLong(v); }
  void text(const std::string& v) { out_.writeString(v); }
  void columns(const Columns& cols) {
    out_.writeLong(static_cast<long long>(cols.size()));
    for (const ConstantPtr& c : cols) marshalConstant(c, out_);
  }
  // Copies the buffer, so the result outlives the Writer; encodeSnapshotEnd relies on this when it
  // calls bytes() on a temporary.
  std::string bytes() const { return std::string(out_.data(), out_.size()); }

 private:
  DataOutputStream out_;
};

class Reader {
 public:
  explicit Reader(std::string_view payload) : in_(payload.data(), static_cast<int>(payload.size())) {}
  char byte() {
    char c;
    check(in_.readChar(c));
    return c;
  }
  long long number() {
    long long v;
    check(in_.readLong(v));
    return v;
  }
  // A count that must fit what is left of the record.
  long long count() {
    long long v = number();
    // The bound is a fixed range, 0 to 2^31, not a comparison with the bytes left. A count within
    // it that promises more items than the payload holds fails later, when the caller's loop runs
    // out of bytes.
    if (v < 0 || v > (1LL << 31)) throw RuntimeException("A log record holds an invalid count.");
    return v;
  }
  std::string text() {
    std::string v;
    check(in_.readString(v));
    return v;
  }
  Columns columns() {
    Columns out;
    for (long long i = 0, n = count(); i < n; ++i) {
      ConstantPtr v = unmarshalConstant(in_);
      // The first column sets the length for the rest: columns of 3, 3 and 2 rows throw at the
      // third. rowsOf depends on this, as it looks at one column.
      if (!v || !v->isVector() || (!out.empty() && v->size() != out[0]->size()))
        throw RuntimeException("A log record holds columns of different lengths.");
      out.push_back(v);
    }
    return out;
  }
  void finished() const {
    // Catches a payload longer than its kind calls for, such as one whose encoder writes a field
    // that decode does not read.
    if (in_.remaining() != 0) throw RuntimeException("A log record has trailing bytes.");
  }

 private:
  static void check(IO_ERR status) {
    if (status != OK) throw RuntimeException("A log record is truncated.");
  }
  DataInputStream in_;
};

}  // namespace wal_records_detail

// Trusts that the columns have equal length. Decoded lists have been checked for that; lists
// handed to the encoders are not checked here.
INDEX rowsOf(const Columns& columns) { return columns.empty() ? 0 : columns[0]->size(); }

using wal_records_detail::Reader;
using wal_records_detail::Writer;

std::string encodeCreate(long long seq, const TableSchema& schema) {
  Writer w(Kind::CreateTable, seq);
  w.text(schema.name);
  // A list is preceded by its length, since decode has no other way to know where the next list
  // begins.
  w.number(static_cast<long long>(schema.columns.size()));
  for (const ColumnSpec& c : schema.columns) {
    w.text(c.name);
    w.number(c.type);
    w.number(c.scale);
  }
  w.number(static_cast<long long>(schema.primaryKey.size()));
  for (int c : schema.primaryKey) w.number(c);
  w.number(static_cast<long long>(schema.secondary.size()));
  for (const IndexSpec& s : schema.secondary) {
    w.number(s.unique ? 1 : 0);
    w.number(static_cast<long long>(s.columns.size()));
    for (int c : s.columns) w.number(c);
  }
  return w.bytes();
}

std::string encodeDrop(long long seq, const std::string& name) {
  Writer w(Kind::DropTable, seq);
  w.text(name);
  return w.bytes();
}

std::string encodeCommit(long long seq, const std::vector<TableChange>& changes) {
  Writer w(Kind::Commit, seq);
  w.number(static_cast<long long>(changes.size()));
  for (const TableChange& c : changes) {
    w.text(c.table);
    // Both lists are written even when one is empty, as a count of 0, so decode can read exactly
    // two per table without a flag.
    w.columns(c.deletedKeys);
    w.columns(c.inserted);
  }
  return w.bytes();
}

std::string encodeSnapshotHead(long long seq, long long tables) {
  Writer w(Kind::SnapshotHead, seq);
  w.number(tables);
  return w.bytes();
}

std::string encodeSnapshotRows(const std::string& table, const Columns& rows) {
  // Row records carry sequence number 0; the snapshot's own number stands in its head and end
  // records.
  Writer w(Kind::SnapshotRows, 0);
  w.text(table);
  w.columns(rows);
  return w.bytes();
}

std::string encodeSnapshotEnd(long long seq) { return Writer(Kind::SnapshotEnd, seq).bytes(); }

Record decode(std::string_view payload) {
  Reader r(payload);
  Record rec;
  char kind = r.byte();
  rec.seq = r.number();
  // The sequence number is read before the kind is judged, so a lone byte of unknown kind is
  // reported as truncated, not as unknown.
  switch (static_cast<Kind>(kind)) {
    case Kind::CreateTable: {
      rec.kind = Kind::CreateTable;
      rec.schema.name = r.text();
      // The count is read once, in the loop's initialiser, before the first item; the loops below
      // work the same way.
      for (long long i = 0, n = r.count(); i < n; ++i) {
        ColumnSpec c;
        c.name = r.text();
        c.type = static_cast<int>(r.number());
        c.scale = static_cast<int>(r.number());
        rec.schema.columns.push_back(c);
      }
      for (long long i = 0, n = r.count(); i < n; ++i) rec.schema.primaryKey.push_back(static_cast<int>(r.number()));
      for (long long i = 0, n = r.count(); i < n; ++i) {
        IndexSpec s;
        s.unique = r.number() != 0;
        for (long long j = 0, m = r.count(); j < m; ++j) s.columns.push_back(static_cast<int>(r.number()));
        rec.schema.secondary.push_back(s);
      }
      break;
    }
    case Kind::DropTable:
      rec.kind = Kind::DropTable;
      rec.table = r.text();
      break;
    case Kind::Commit:
      rec.kind = Kind::Commit;
      for (long long i = 0, n = r.count(); i < n; ++i) {
        TableChange c;
        c.table = r.text();
        c.deletedKeys = r.columns();
        c.inserted = r.columns();
        rec.changes.push_back(std::move(c));
      }
      break;
    case Kind::SnapshotHead:
      rec.kind = Kind::SnapshotHead;
      rec.count = r.count();
      break;
    case Kind::SnapshotRows:
      rec.kind = Kind::SnapshotRows;
      rec.table = r.text();
      rec.rows = r.columns();
      break;
    case Kind::SnapshotEnd:
      rec.kind = Kind::SnapshotEnd;
      break;
    default:
      throw RuntimeException("A log record has an unknown kind " + std::to_string(static_cast<int>(kind)) + ".");
  }
  // Placed after the switch so that it covers each kind, including the end record, which has no
  // fields of its own.
  r.finished();
  return rec;
}

}  // namespace vlm::oltp::wal
