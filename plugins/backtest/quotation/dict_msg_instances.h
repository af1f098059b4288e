// The quotation messages of script strategies: one STRING -> ANY dictionary per row,
// keyed by the row layout's column names (then the extend columns, and "assetType" in the
// multi-asset engine), gathered per timestamp in a container keyed by symbol.
//
// The pool builds each message once and keeps references to its values; a filler
// overwrites those values in place (array columns too: each message keeps one vector per
// array key and refills it), so filling a message allocates nothing. The pool doubles
// when every message is in use. Messages, their values and the container are pooled
// values: a strategy that keeps one beyond its callback keeps a copy.
// Every message holds exactly its own row whatever the strategy did with the one before
// it, and nothing kept from a message changes afterwards. The messages count into one
// counter of the pool every change of their pairs and every value object they hand out;
// while it stays where it was when a message was last checked, that message is the
// pool's own and is written without a look at its values (a strategy that reads no
// message pays nothing). Else, before it is written: a message whose dictionary changed
// since the pool wrote it (its change count) gets the layout's keys on the pool's values
// back, and a value that something besides the pool and the message holds (a vector of
// the values, a result made of them) is left to its holders: the message takes a fresh
// one.
//
// Bar messages (stock, futures, option and multi-asset) are written when something first
// reads them (each message is a FillOnReadDictionary): the filler keeps the row's numeric
// fields in a flat array of the pool and the message writes its values from them when
// read; its texts and arrays (the market, text or array extend columns) are written at
// once. Thousands of symbols per timestamp then cost a few bytes each when the strategy
// looks at few.
//
// A filler writes message `fillCount` and moves on; the caller grows the pool first when
// fillCount equals capacity (initSchema / setSchema on the first row, then grow).
//
// A deferred pool serves callers that hand the messages over one at a time and whose
// messages are table rows, one column per key: it records the rows (recordRow) and
// builds message i in its one instance when message(i) asks for it. The thousands of
// rows of a timestamp then cost a few bytes each instead of a dictionary of value
// objects each, and the instance stays in the cache. Such a caller reads messages through
// message(i) only and starts again with restart().
// The instance is written only when something reads it (FillOnReadDictionary): a
// strategy that looks at no message, or at a few, does not pay for the others. Its
// values are written at the latest by settle(), which the caller calls before the
// tables of the recorded rows may change or go.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "engine/values/constant.h"
#include "engine/values/fill_on_read_dictionary.h"
#include "plugins/backtest/quotation/array_rows.h"
#include "plugins/backtest/common/message_ownership.h"
#include "plugins/backtest/quotation/container_record.h"
#include "plugins/backtest/quotation/quotation_columns.h"
#include "plugins/backtest/quotation/recorded_rows.h"

namespace vlm::BacktestPlugin {

class QuotationSource;
class StockQuotationSource;
class MarketQuotationSource;
class OptionQuotationSource;
class BondQuotationSource;
class IndicatorQuotationSource;

class DictMsgInstances {
 public:
  DictMsgInstances();
  ~DictMsgInstances();
  DictMsgInstances(const DictMsgInstances&) = delete;
  DictMsgInstances& operator=(const DictMsgInstances&) = delete;

  // The key list, once: the column map's layout then extend columns, then "assetType" INT
  // with `appendAssetType`. Later calls do nothing.
  void initSchema(const QuotationColumns& columns, bool withBarColumns, bool appendAssetType);
  // The key list from names and types, once.
  void setSchema(const std::vector<std::string>& names, const std::vector<int>& types);
  // Forgets the key list and every message, so that the next initSchema / setSchema
  // sets a new one. Nothing may be filled.
  void resetSchema();
  // Builds max(capacity, 1) more messages.
  void grow();
  // Grows when every message is in use.
  void growIfFull() {
    if (deferred_ ? capacity == 0 : fillCount == capacity) grow();
  }
  // Grows when every message is in use, setting the key list from `columns` first
  // (initSchema without "assetType"; only the first call sets it).
  void growIfFull(const QuotationColumns& columns, bool withBarColumns) {
    if (deferred_ ? capacity != 0 : fillCount != capacity) return;
    initSchema(columns, withBarColumns, false);
    grow();
  }

  // ---- fillers: `row` is the table row, `index` the row's position in the batch ---------
  void fillSnapshotMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index);
  void fillTradeMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index);
  void fillTickMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index);
  void fillTickSnapshotMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index);
  void fillBarMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index);
  void fillFutureSnapshotMsg(const MarketQuotationSource& source, const std::string& symbol, int row, int index);
  void fillOptionSnapshotMsg(const MarketQuotationSource& source, const std::string& symbol, int row, int index);
  void fillFutureBarMsg(const MarketQuotationSource& source, const std::string& symbol, int row, int index);
  void fillOptionBarMsg(const MarketQuotationSource& source, const std::string& symbol, int row, int index);
  void fillMultiMsg(const MarketQuotationSource& source, const std::string& symbol, int row, int index);
  void fillMultiBarColumns(const MarketQuotationSource& source, const std::string& symbol, int row, int index);
  // Per-asset multi-asset messages: `accountKind` 0 stock (assetType 0), 2 futures (1),
  // anything else option (2), written into the last key.
  void fillMultiSnapshotMsg(const MarketQuotationSource& source, const std::string& symbol, int row, int index,
                            int accountKind);
  void fillMultiBarMsg(const MarketQuotationSource& source, const std::string& symbol, int row, int index,
                       int accountKind);
  void fillBondSnapshotMsg(const BondQuotationSource& source, const std::string& symbol, int row, int index);
  // The same message but its twelve level and trade arrays, whose vectors are handed back
  // for the caller to refill as it reads the row.
  CfetsMessageArrays fillBondSnapshotFrame(const BondQuotationSource& source, const std::string& symbol, int row,
                                           int index);
  void fillBondBarMsg(const BondQuotationSource& source, const std::string& symbol, int row, int index);
  void fillBondMsg(const BondQuotationSource& source, const std::string& symbol, int index);
  // One message of row `row` of `columns`, one column per key (setSchema), for keys of
  // the types STRING, SYMBOL, BOOL, INT, DATE, LONG, TIMESTAMP, DOUBLE, DECIMAL128
  // (scale 8) and arrays of DOUBLE, LONG, INT and DECIMAL128.
  void fillTableRowMsg(const std::vector<ConstantPtr>& columns, const std::string& symbol, int row);
  // One message per indicator row at timestamp `time`, reading `source` from its read
  // position on (rows before `time` are skipped, rows after it stay); grows as needed.
  void fillIndicatorMsg(IndicatorQuotationSource& source, long long time);

  // Records rows from now on (true) or fills messages (false); only while no message is
  // filled.
  void setDeferred(bool deferred);
  bool deferred() const noexcept { return deferred_; }
  // Deferred pools: row `row` of `columns` (one per key) as the next message. The pool
  // holds the columns until its messages are built (the latest ones until others come).
  // Rows recorded from one vector are taken to be of the columns it held at the first of
  // them until forgetColumnReads().
  void recordRow(const std::vector<ConstantPtr>& columns, int row) {
    recorded_.record(columns, row);
    ++fillCount;
  }
  // Filled message `i` (below fillCount); a deferred pool builds it from its row, in its
  // one instance, which the next call rewrites: when the instance is first read, or by
  // settle().
  const DictionaryPtr& message(int i);
  // Deferred pools: writes the message the last message(i) handed over, if nothing read
  // it yet (it reads its table now).
  void settle() const;
  // No message filled any more.
  void restart();
  // Deferred pools read the columns of the rows they record straight from their storage,
  // taken once: a caller calls this whenever a table may have changed since (at every
  // append, after settle()), so that the next message reads them again. A message
  // handed over and not settled keeps the values it had.
  void forgetColumnReads() noexcept;

  // The container of the filled messages by symbol (a later message of a symbol wins);
  // with `reset` the next row starts again at message 0.
  const DictionaryPtr& collect(bool reset);
  // Adds the filled messages to `target` by symbol and restarts at message 0.
  void collectInto(const DictionaryPtr& target);

  int fillCount = 0;
  std::vector<DictionaryPtr> messages;
  std::vector<std::string> symbols;
  std::vector<int> assetTypes;
  bool withBarColumns = false;
  bool schemaReady = false;
  int capacity = 0;
  int keyCount = 0;
  int extendCount = 0;
  std::vector<std::string> keyNames;
  std::vector<int> keyTypes;
  std::vector<std::vector<ConstantPtr>> values;  // per message, its value under each key
  DictionaryPtr container;

 private:
  void addInstance(const DictionaryPtr& message);
  // Before the messages go from the pool: a message that waits to be written is written
  // (it may be held elsewhere), and none counts into the pool any more.
  void letGoOfMessages();
  // A new value of key `key`, as a message starts with it.
  ConstantPtr freshValue(int key) const;
  // Before message fillCount is written: makes it the pool's own again if anything may
  // have changed its pairs or kept its values since it was last checked.
  // A message whose fields wait to be written (armed) stays so with `keepWaiting` (its
  // fields are about to be replaced), else it is written as the caller writes it.
  void reclaimMessage(bool keepWaiting = false) {
    const size_t i = static_cast<size_t>(fillCount);
    if (waiting_[i] && !keepWaiting) [[unlikely]] stopWaiting(i);
    if (checkedUses_[i] != uses_) [[unlikely]] reclaimValues();
  }
  [[gnu::cold, gnu::noinline]] void reclaimValues();
  // Value `key` of the current message, to be written (the message is reclaimed).
  [[gnu::always_inline]] Constant& ownValue(int key) const {
    return *values[static_cast<size_t>(fillCount)][static_cast<size_t>(key)];
  }
  // Gives the current message a fresh value of key `key`, leaving the one it had to its
  // other holders.
  void replaceValue(int key);
  // Writes row `row` of `columns` (one per key) into message fillCount.
  void writeTableRow(const std::vector<ConstantPtr>& columns, int row);
  // Whether the container maps exactly the filled messages' symbols to them: it is
  // unchanged since collect filed these symbols on these messages.
  bool containerHoldsFilled() const;
  // Writes of value `key` of the current message.
  void setText(int key, std::string_view text);
  // The current message's value of `key` is written other than by a Keeper: the short
  // text kept for it no longer tells what it holds.
  [[gnu::always_inline]] void forgetKeptText(int key) {
    if (keepsTexts_ && keptKinds_[static_cast<size_t>(key)] == FieldKind::Text) [[unlikely]]
      keptFields_[static_cast<size_t>(fillCount) * static_cast<size_t>(keyCount) + static_cast<size_t>(key)].i64 = 0;
  }
  [[gnu::always_inline]] void setInt(int key, int v) const { ownValue(key).setInt(v); }
  [[gnu::always_inline]] void setLong(int key, long long v) const { ownValue(key).setLong(v); }
  [[gnu::always_inline]] void setDouble(int key, double v) const { ownValue(key).setDouble(v); }
  // Refills the array value of `key` with row `row` of the array-vector column `column`.
  void setArrayRow(int key, const ConstantPtr& column, int row);
  void setArrayRow(int key, const ArrayColumnRows& rows, int row);
  void setArraySlice(int key, const ArraySlice& slice);
  // Asks the processor for the memory of the messages after the current one.
  void prefetchFollowing() const;
  // Starts the current message: its symbol (key 0 and the container key); `waits`: its
  // other fields are kept to be written when read.
  void beginMessage(const std::string& symbol, bool waits = false);
  // The snapshot bars (when `bars` and the pool carries them) and the extend columns from
  // key `first`, then the next message.
  void finishMessage(const QuotationSource& source, int first, int index, int row, bool bars);
  [[gnu::noinline]] void writeBarsAndExtendColumns(const QuotationSource& source, int first, int index, int row,
                                                   bool bars);
  struct Writer;

  // ---- messages written when read ----
  // A field kept for a message, and how it is written (per key: every message kept so is
  // of one layout).
  union KeptField {
    int i32;
    long long i64;
    double f64;
  };
  // Text: the field is written at once; the kept field is the short text the message's
  // value was last given by a Keeper (0 when unknown), so that the same text again is not
  // compared with the value (a market code repeats row after row).
  enum class FieldKind : char { None, Int, Long, Double, Text };
  struct Keeper;
  // Starts the current message (its symbol), keeps the numeric fields `layout` gives a
  // Keeper and those of the extend columns from key `first` to be written when the message
  // is first read, and moves on to the next message.
  template <class Layout>
  void keepMessage(const QuotationSource& source, const std::string& symbol, int first, int index, int row,
                   Layout layout);
  // A bar of an account's layout (`assetType` 0 stock, 1 futures, 2 option) kept so, with
  // the account type in key `typeKey` when it is not negative.
  void keepAccountBar(int assetType, const MarketQuotationSource& source, const std::string& symbol, int row,
                      int index, int typeKey);
  // Message i's call-back when first read.
  struct WaitingMessage final : FillOnReadDictionary::Filler {
    DictMsgInstances* pool = nullptr;
    int index = 0;
    void fill() override { pool->writeKeptFields(index); }
  };
  // Writes message i's kept fields into its values.
  void writeKeptFields(int i);
  // Message i's fields are written as the pool writes them, no longer when read.
  void stopWaiting(size_t i);
  std::vector<KeptField> keptFields_;  // keyCount per message
  std::vector<FieldKind> keptKinds_;   // per key
  bool keepsTexts_ = false;            // a key's kind is Text
  std::vector<char> waiting_;          // per message: it has a filler set
  std::deque<WaitingMessage> waitingMessages_;  // per message, where its dictionary finds it

  // Per message: whether its symbol value holds symbols[i], as beginMessage left it (a
  // message given the symbol it had is then not touched).
  std::vector<char> symbolWritten_;
  // Per message: its dictionary's change count when the pool last set its pairs.
  std::vector<uint64_t> seenChanges_;
  // The messages' changes and value hand-outs (Dictionary::countUsesIn), and per message
  // the count when it was last made the pool's own.
  uint64_t uses_ = 0;
  std::vector<uint64_t> checkedUses_;
  ConstantPtr keyScratch_;  // the text key under which collect files a message
  ContainerRecord filed_;   // what collect last filed into the container

  // ---- deferred pools ----
  bool deferred_ = false;
  RecordedRows recorded_;

  // How message(i) reads each key of a column set: plain DOUBLE, LONG and TIMESTAMP
  // columns and array columns of DOUBLE or LONG straight from their storage (into message
  // 0's own vectors), the others through the column; rows from keyReadRows_ on (a column
  // shorter than the row) through the column too.
  // Text columns (STRING vectors) are read a block of rows at a time.
  enum class ReadKind : char { Column, Double, Long, DoubleArray, LongArray, Text };
  struct KeyRead {
    ReadKind kind = ReadKind::Column;
    bool containNull = false;     // an array column's flat values' null flag
    const void* data = nullptr;   // a plain column's storage or an array column's flat values
    const int* ends = nullptr;    // an array column's end offset of each row
    // Text columns: the views of rows [textStart, textEnd) in `texts`, pointing into the
    // column's storage (the pool holds the column while it reads it).
    INDEX textStart = 0;
    INDEX textEnd = 0;
    std::vector<std::string_view> texts;
    Constant* value = nullptr;  // message 0's value of the key, which message(i) writes
  };
  // Reads the texts of a Text key's column from row `row` (below keyReadRows_) on.
  void readTexts(KeyRead& read, const Constant& column, int row);
  void readKeysOf(const std::vector<ConstantPtr>& columns);
  // Writes row `row` of the columns keyReads_ reads into message 0.
  void writeRecordedRow(int row);
  // Message 0's values written from their row when the message is first read.
  struct PendingRow final : FillOnReadDictionary::Filler {
    DictMsgInstances* pool = nullptr;
    int row = 0;
    void fill() override { pool->writeRecordedRow(row); }
  };
  // Writes value `key` of the current message from row `row` of `column` (one per key).
  void writeColumnValue(int key, const ConstantPtr& column, int row);
  std::vector<KeyRead> keyReads_;
  // The columns keyReads_ reads (held: a message filled when read may be read after its
  // rows are forgotten).
  std::vector<ConstantPtr> keyReadColumns_;
  int keyReadsSet_ = -1;  // the column set keyReads_ reads; -1 when none
  // Message 0 of a pool made deferred (then written when read), else null.
  FillOnReadDictionary* fillOnRead_ = nullptr;
  PendingRow pending_;
  INDEX keyReadRows_ = 0;   // the rows every column of that set has
};

}  // namespace vlm::BacktestPlugin
