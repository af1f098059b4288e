#include "plugins/backtest/quotation/dict_msg_instances.h"

#include <algorithm>
#include <typeinfo>

#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine/values/containers.h"
#include "engine/values/fixed_vector.h"
#include "engine/values/string_scalar.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/quotation/array_rows.h"
#include "plugins/backtest/quotation/bond_quotation_source.h"
#include "plugins/backtest/quotation/message_layouts.h"
#include "plugins/backtest/quotation/quotation_source.h"
#include "plugins/backtest/stock/held_symbol.h"

namespace vlm::BacktestPlugin {

namespace dict_messages {

thread_local std::string textScratch;

// Writes `text` into the text value `value`. Texts repeat from row to row (the market, a
// message rewritten for its own symbol). A text scalar's own text is rewritten where it
// is: a message's value is not shared (pooled values are copied when kept), and a symbol
// of the held one's length takes no more than a copy of its bytes.
void writeText(Constant& value, std::string_view text) {
  const std::string& held = value.getStringRef();
  if (held == text) return;
  if (typeid(value) == typeid(String)) {
    holdSymbol(const_cast<std::string&>(held), text);
    return;
  }
  textScratch.assign(text);
  value.setString(textScratch);
}

// A text of at most 7 bytes as a number that no other text gives (its length in the top
// byte), never 0; 0 for a longer text.
long long packShortText(std::string_view text) {
  if (text.size() > 7) return 0;
  unsigned long long packed = static_cast<unsigned long long>(text.size() + 1) << 56;
  for (size_t k = 0; k < text.size(); ++k)
    packed |= static_cast<unsigned long long>(static_cast<unsigned char>(text[k])) << (8 * k);
  return static_cast<long long>(packed);
}

}  // namespace dict_messages

DictMsgInstances::DictMsgInstances() : container(createStringAnyDictionary()), keyScratch_(createEmptyStringScalar()) {}
DictMsgInstances::~DictMsgInstances() {
  // Messages may outlive the pool; they must not call back into it nor count into it.
  if (fillOnRead_) fillOnRead_->defer(nullptr);
  letGoOfMessages();
}

void DictMsgInstances::letGoOfMessages() {
  for (size_t i = 0; i < messages.size(); ++i) {
    // A message held elsewhere keeps its last row.
    if (waiting_[i]) static_cast<FillOnReadDictionary&>(*messages[i]).fillNow();
    messages[i]->countUsesIn(nullptr);
  }
}

void DictMsgInstances::initSchema(const QuotationColumns& columns, bool withBars, bool appendAssetType) {
  if (schemaReady) return;
  withBarColumns = withBars;
  keyNames = columns.expectedNames;
  keyTypes = columns.expectedTypes;
  extendCount = static_cast<int>(columns.extendNames.size());
  keyNames.insert(keyNames.end(), columns.extendNames.begin(), columns.extendNames.end());
  keyTypes.insert(keyTypes.end(), columns.extendTypes.begin(), columns.extendTypes.end());
  if (appendAssetType) {
    keyNames.push_back("assetType");
    keyTypes.push_back(DT_INT);
  }
  schemaReady = true;
  keyCount = static_cast<int>(keyNames.size());
  container->setPooled(true);
}

void DictMsgInstances::setSchema(const std::vector<std::string>& names, const std::vector<int>& types) {
  if (schemaReady) return;
  keyNames = names;
  keyTypes = types;
  schemaReady = true;
  keyCount = static_cast<int>(keyNames.size());
  container->setPooled(true);
}

void DictMsgInstances::resetSchema() {
  if (fillOnRead_) fillOnRead_->defer(nullptr);
  fillOnRead_ = nullptr;
  keyReadColumns_.clear();
  letGoOfMessages();
  messages.clear();
  waiting_.clear();
  waitingMessages_.clear();
  keptFields_.clear();
  keptKinds_.clear();
  symbols.clear();
  assetTypes.clear();
  symbolWritten_.clear();
  seenChanges_.clear();
  checkedUses_.clear();
  values.clear();
  keyNames.clear();
  keyTypes.clear();
  fillCount = capacity = keyCount = extendCount = 0;
  withBarColumns = schemaReady = keepsTexts_ = false;
  keyReadsSet_ = -1;
  container->clear();
}

void DictMsgInstances::grow() {
  const size_t before = messages.size();
  int k = capacity == 0 ? 1 : capacity;
  if (deferred_ && capacity == 0) {
    // The one instance of a deferred pool is written when read.
    auto* first = new FillOnReadDictionary(DT_STRING, DT_ANY);
    addInstance(first);
    fillOnRead_ = first;
    pending_.pool = this;
    --k;
  }
  // Every message may be written when read (see fillBarMsg).
  for (int i = 0; i < k; ++i) addInstance(new FillOnReadDictionary(DT_STRING, DT_ANY));
  capacity = capacity == 0 ? 1 : 2 * capacity;
  assetTypes.resize(static_cast<size_t>(capacity));
  symbolWritten_.resize(static_cast<size_t>(capacity), 0);
  seenChanges_.resize(static_cast<size_t>(capacity), 0);
  checkedUses_.resize(static_cast<size_t>(capacity), 0);
  waiting_.resize(static_cast<size_t>(capacity), 0);
  keptFields_.resize(static_cast<size_t>(capacity) * static_cast<size_t>(keyCount));
  keptKinds_.resize(static_cast<size_t>(keyCount), FieldKind::None);
  // The new messages are the pool's own.
  for (size_t i = before; i < messages.size(); ++i) {
    seenChanges_[i] = messages[i]->changeCount();
    checkedUses_[i] = uses_;
    waitingMessages_.push_back(WaitingMessage{});
    waitingMessages_.back().pool = this;
    waitingMessages_.back().index = static_cast<int>(i);
  }
}

void DictMsgInstances::addInstance(const DictionaryPtr& message) {
  std::vector<ConstantPtr> row;
  row.reserve(static_cast<size_t>(keyCount));
  // The values are made one after the other before any is filed under its key, so that
  // they lie together in memory: filling a message then touches a few cache lines, which
  // counts when thousands of messages are filled per timestamp.
  for (int i = 0; i < keyCount; ++i) row.push_back(freshValue(i));
  for (int i = 0; i < keyCount; ++i) {
    keyScratch_->setString(keyNames[static_cast<size_t>(i)]);
    message->set(keyScratch_, row[static_cast<size_t>(i)]);
  }
  message->setPooled(true);
  message->countUsesIn(&uses_);
  messages.push_back(message);
  symbols.emplace_back();
  values.push_back(std::move(row));
}

ConstantPtr DictMsgInstances::freshValue(int key) const {
  const int type = keyTypes[static_cast<size_t>(key)];
  // An array key holds a vector of its element type, refilled for every row.
  // Decimals are those of the backtester's decimal results: scale 8.
  const int element = type > DT_ARRAY_BASE ? type - DT_ARRAY_BASE : type;
  const int scale = element == DT_DECIMAL128 ? 8 : 0;
  ConstantPtr value = type > DT_ARRAY_BASE    ? ConstantPtr(Util::createVector(element, 0, 64, true, scale))
                      : type == DT_DECIMAL128 ? Util::createConstant(type, scale)
                                              : getDataTypeDefaultValue(type);
  value->setPooled(true);
  value->setTemporary(false);
  return value;
}

void DictMsgInstances::reclaimValues() {
  const size_t i = static_cast<size_t>(fillCount);
  // What the pool does to its message below is no one else's use.
  const uint64_t uses = uses_;
  Dictionary& message = *messages[i];
  // (Its fields kept from before are not written by what follows.)
  if (waiting_[i]) stopWaiting(i);
  const auto keyAt = [&](size_t key) -> const ConstantPtr& {
    keyScratch_->setString(keyNames[key]);
    return keyScratch_;
  };
  // The strategy changed the message's pairs: it gets the layout's keys back, in order.
  if (!message_ownership::pairsUnchanged(message, seenChanges_[i])) [[unlikely]]
    seenChanges_[i] = message_ownership::refile(message, values[i], keyAt);
  // A value held elsewhere too is left to its holders: the message takes a fresh one.
  for (int key = 0; key < keyCount; ++key) {
    const size_t k = static_cast<size_t>(key);
    if (message_ownership::writableInPlace(*values[i][k])) continue;
    replaceValue(key);
    seenChanges_[i] = message_ownership::replace(message, keyAt(k), values[i][k]);
  }
  uses_ = uses;
  checkedUses_[i] = uses;
}

void DictMsgInstances::replaceValue(int key) {
  const size_t i = static_cast<size_t>(fillCount);
  ConstantPtr& value = values[i][static_cast<size_t>(key)];
  value = freshValue(key);
  if (key == 0) symbolWritten_[i] = 0;
  forgetKeptText(key);
  // The deferred instance's values are also written through keyReads_.
  if (deferred_ && static_cast<size_t>(key) < keyReads_.size()) keyReads_[static_cast<size_t>(key)].value = value.get();
}

// ---- value writes ------------------------------------------------------------------------------

void DictMsgInstances::setText(int key, std::string_view text) {
  forgetKeptText(key);
  dict_messages::writeText(ownValue(key), text);
}
void DictMsgInstances::setArrayRow(int key, const ConstantPtr& column, int row) {
  setArraySlice(key, arrayRowSlice(column, row));
}

void DictMsgInstances::setArrayRow(int key, const ArrayColumnRows& rows, int row) {
  auto& target = static_cast<Vector&>(ownValue(key));
  copyArrayRow(rows, row, keyTypes[static_cast<size_t>(key)] - DT_ARRAY_BASE, target);
}

void DictMsgInstances::setArraySlice(int key, const ArraySlice& slice) {
  auto& target = static_cast<Vector&>(ownValue(key));
  copyArraySlice(slice, keyTypes[static_cast<size_t>(key)] - DT_ARRAY_BASE, target);
}

void DictMsgInstances::prefetchFollowing() const {
  // Thousands of messages per timestamp do not stay in the cache from one timestamp to the
  // next: the values of the next message are fetched while this one is written, and the
  // list of values of the one after it.
  constexpr size_t kAhead = 4;
  const size_t next = static_cast<size_t>(fillCount) + kAhead;
  if (next + kAhead < values.size()) __builtin_prefetch(values[next + kAhead].data());
  if (next < values.size())
    for (const ConstantPtr& value : values[next]) __builtin_prefetch(value.get(), 1);
}

void DictMsgInstances::beginMessage(const std::string& symbol, bool waits) {
  if (deferred_) throwBacktestError("A deferred message pool records rows, it is not filled from a source.");
  reclaimMessage(waits);
  // A few hundred messages stay in the cache; more do not (a message written when read
  // is not touched now).
  if (fillCount > 512 && !waits) prefetchFollowing();
  const size_t i = static_cast<size_t>(fillCount);
  // Thousands of symbols per timestamp come in the same order time after time: a message
  // finds its own symbol, compared here without reading the message's value.
  if (symbolWritten_[i] && symbols[i] == symbol) return;
  symbols[i] = symbol;
  dict_messages::writeText(ownValue(0), symbol);
  symbolWritten_[i] = 1;
}

// ---- fillers -------------------------------------------------------------------------------------

// Writes fields of the current message through the value references.
struct DictMsgInstances::Writer {
  DictMsgInstances& pool;
  void text(int key, std::string_view v) const { pool.setText(key, v); }
  [[gnu::always_inline]] void i32(int key, int v) const { pool.setInt(key, v); }
  [[gnu::always_inline]] void i64(int key, long long v) const { pool.setLong(key, v); }
  [[gnu::always_inline]] void f64(int key, double v) const { pool.setDouble(key, v); }
  void array(int key, const ConstantPtr& column, int row) const { pool.setArrayRow(key, column, row); }
  void array(int key, const ArraySlice& slice) const { pool.setArraySlice(key, slice); }
  void array(int key, const ArrayColumnRows& rows, int row) const { pool.setArrayRow(key, rows, row); }
};

// Keeps the numeric fields of the current message for writeKeptFields. Its texts and arrays
// are written now: they are read from the row's table, which may be gone by the time the
// message is read (a message that waits is not read by anyone, so writing into its values
// is no one else's business).
struct DictMsgInstances::Keeper {
  DictMsgInstances& pool;
  KeptField* fields;
  FieldKind* kinds;
  void i32(int key, int v) const {
    fields[key].i32 = v;
    kinds[key] = FieldKind::Int;
  }
  void i64(int key, long long v) const {
    fields[key].i64 = v;
    kinds[key] = FieldKind::Long;
  }
  void f64(int key, double v) const {
    fields[key].f64 = v;
    kinds[key] = FieldKind::Double;
  }
  void text(int key, std::string_view v) const {
    const long long packed = dict_messages::packShortText(v);
    if (packed != 0 && kinds[key] == FieldKind::Text && fields[key].i64 == packed) return;
    dict_messages::writeText(pool.ownValue(key), v);
    fields[key].i64 = packed;
    kinds[key] = FieldKind::Text;
    pool.keepsTexts_ = true;
  }
  void array(int key, const ConstantPtr& column, int row) const { pool.setArrayRow(key, column, row); }
};

template <class Layout>
void DictMsgInstances::keepMessage(const QuotationSource& source, const std::string& symbol, int first, int index,
                                   int row, Layout layout) {
  beginMessage(symbol, true);
  const size_t i = static_cast<size_t>(fillCount);
  Keeper keeper{*this, &keptFields_[i * static_cast<size_t>(keyCount)], keptKinds_.data()};
  layout(keeper);
  if (extendCount != 0) message_layouts::extendColumns(keeper, source, keyTypes, first, extendCount, index, row);
  if (!waiting_[i]) {
    static_cast<FillOnReadDictionary&>(*messages[i]).defer(&waitingMessages_[i]);
    waiting_[i] = 1;
  }
  ++fillCount;
}

void DictMsgInstances::writeKeptFields(int i) {
  // (The filler of the message is forgotten by now.)
  waiting_[static_cast<size_t>(i)] = 0;
  const std::vector<ConstantPtr>& row = values[static_cast<size_t>(i)];
  const KeptField* fields = &keptFields_[static_cast<size_t>(i) * static_cast<size_t>(keyCount)];
  for (int key = 0; key < keyCount; ++key) {
    Constant& value = *row[static_cast<size_t>(key)];
    switch (keptKinds_[static_cast<size_t>(key)]) {
      case FieldKind::Int:
        value.setInt(fields[key].i32);
        break;
      case FieldKind::Long:
        value.setLong(fields[key].i64);
        break;
      case FieldKind::Double:
        value.setDouble(fields[key].f64);
        break;
      case FieldKind::None:
      case FieldKind::Text:
        break;
    }
  }
}

void DictMsgInstances::stopWaiting(size_t i) {
  static_cast<FillOnReadDictionary&>(*messages[i]).defer(nullptr);
  waiting_[i] = 0;
}

inline void DictMsgInstances::finishMessage(const QuotationSource& source, int first, int index, int row,
                                             bool bars) {
  if ((bars && withBarColumns) || extendCount != 0) writeBarsAndExtendColumns(source, first, index, row, bars);
  ++fillCount;
}

void DictMsgInstances::writeBarsAndExtendColumns(const QuotationSource& source, int first, int index, int row,
                                                 bool bars) {
  Writer w{*this};
  first = message_layouts::snapshotBars(w, source, bars && withBarColumns, first, index);
  message_layouts::extendColumns(w, source, keyTypes, first, extendCount, index, row);
}

void DictMsgInstances::fillTableRowMsg(const std::vector<ConstantPtr>& columns, const std::string& symbol, int row) {
  symbols[static_cast<size_t>(fillCount)] = symbol;
  writeTableRow(columns, row);
  ++fillCount;
}

void DictMsgInstances::writeTableRow(const std::vector<ConstantPtr>& columns, int row) {
  reclaimMessage();
  symbolWritten_[static_cast<size_t>(fillCount)] = 0;
  for (int key = 0; key < keyCount; ++key) writeColumnValue(key, columns[static_cast<size_t>(key)], row);
}

void DictMsgInstances::writeColumnValue(int key, const ConstantPtr& column, int row) {
  std::string_view text;
  switch (keyTypes[static_cast<size_t>(key)]) {
    case DT_STRING:
    case DT_SYMBOL:
      setText(key, *column->getStringConst(row, 1, &text));
      break;
    case DT_BOOL:
      ownValue(key).setBool(column->getBool(row));
      break;
    case DT_INT:
    case DT_DATE:
      ownValue(key).setInt(column->getInt(row));
      break;
    case DT_LONG:
    case DT_TIMESTAMP:
      ownValue(key).setLong(column->getLong(row));
      break;
    case DT_DOUBLE:
      ownValue(key).setDouble(column->getDouble(row));
      break;
    case DT_DECIMAL128:
      ownValue(key).setDecimal128(0, 8, column->getDecimal128(row, 8));
      break;
    default:
      setArrayRow(key, column, row);
  }
}

void DictMsgInstances::fillSnapshotMsg(const StockQuotationSource& source, const std::string& symbol, int row,
                                       int index) {
  Writer w{*this};
  beginMessage(symbol);
  message_layouts::stockSnapshot(w, source, row, index);
  finishMessage(source, 12, index, row, true);
}

void DictMsgInstances::fillTradeMsg(const StockQuotationSource& source, const std::string& symbol, int row,
                                    int index) {
  Writer w{*this};
  beginMessage(symbol);
  message_layouts::stockSnapshot(w, source, row, index);
  w.array(12, source.columns[12], row);
  w.array(13, source.columns[13], row);
  finishMessage(source, 14, index, row, true);
}

void DictMsgInstances::fillTickMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index) {
  Writer w{*this};
  beginMessage(symbol);
  message_layouts::tick(w, source, index);
  finishMessage(source, 12, index, row, false);
}

void DictMsgInstances::fillTickSnapshotMsg(const StockQuotationSource& source, const std::string& symbol, int row,
                                           int index) {
  Writer w{*this};
  beginMessage(symbol);
  message_layouts::tick(w, source, index);
  message_layouts::tickSnapshot(w, source, row, index);
  finishMessage(source, 21, index, row, false);
}

void DictMsgInstances::fillBarMsg(const StockQuotationSource& source, const std::string& symbol, int row, int index) {
  keepAccountBar(0, source, symbol, row, index, -1);
}

void DictMsgInstances::fillFutureSnapshotMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                             int index) {
  Writer w{*this};
  beginMessage(symbol);
  message_layouts::futuresSnapshot(w, source, row, index);
  finishMessage(source, 15, index, row, true);
}

void DictMsgInstances::fillOptionSnapshotMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                             int index) {
  Writer w{*this};
  beginMessage(symbol);
  message_layouts::futuresSnapshot(w, source, row, index);
  w.f64(15, source.underlyingPrice[index]);
  finishMessage(source, 16, index, row, true);
}

void DictMsgInstances::fillFutureBarMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                        int index) {
  keepAccountBar(1, source, symbol, row, index, -1);
}

void DictMsgInstances::fillOptionBarMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                        int index) {
  keepAccountBar(2, source, symbol, row, index, -1);
}

void DictMsgInstances::keepAccountBar(int assetType, const MarketQuotationSource& source, const std::string& symbol,
                                      int row, int index, int typeKey) {
  const auto withType = [&](const Keeper& k) {
    if (typeKey >= 0) k.i32(typeKey, assetType);
  };
  if (assetType == 0) {
    // (A stock account's rows come from a stock source: each engine makes its source by
    // its kind, the multi-asset engine each account's.)
    const auto& stock = static_cast<const StockQuotationSource&>(source);
    keepMessage(source, symbol, 9, index, row, [&](const Keeper& k) {
      message_layouts::stockBar(k, stock, index);
      withType(k);
    });
  } else if (assetType == 1) {
    keepMessage(source, symbol, 11, index, row, [&](const Keeper& k) {
      message_layouts::futuresBar(k, source, index);
      withType(k);
    });
  } else {
    keepMessage(source, symbol, 12, index, row, [&](const Keeper& k) {
      message_layouts::futuresBar(k, source, index);
      k.f64(11, source.underlyingPrice[index]);
      withType(k);
    });
  }
}

void DictMsgInstances::fillMultiMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                    int index) {
  Writer w{*this};
  beginMessage(symbol);
  message_layouts::futuresSnapshot(w, source, row, index);
  w.i32(15, source.assetType[index]);
  assetTypes[static_cast<size_t>(fillCount)] = source.assetType[index];
  finishMessage(source, 16, index, row, false);
}

void DictMsgInstances::fillMultiBarColumns(const MarketQuotationSource& source, const std::string& symbol, int row,
                                           int index) {
  assetTypes[static_cast<size_t>(fillCount)] = source.assetType[index];
  keepMessage(source, symbol, 12, index, row, [&](const Keeper& k) {
    message_layouts::futuresBar(k, source, index);
    k.i32(11, source.assetType[index]);
  });
}

void DictMsgInstances::fillMultiSnapshotMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                            int index, int accountKind) {
  int assetType = accountKind == 0 ? 0 : accountKind == 2 ? 1 : 2;
  reclaimMessage();  // before the key written ahead of the message
  setInt(keyCount - 1, assetType);
  if (assetType == 0)
    fillSnapshotMsg(dynamic_cast<const StockQuotationSource&>(source), symbol, row, index);
  else if (assetType == 1)
    fillFutureSnapshotMsg(source, symbol, row, index);
  else
    fillOptionSnapshotMsg(source, symbol, row, index);
}

void DictMsgInstances::fillMultiBarMsg(const MarketQuotationSource& source, const std::string& symbol, int row,
                                       int index, int accountKind) {
  keepAccountBar(accountKind == 0 ? 0 : accountKind == 2 ? 1 : 2, source, symbol, row, index, keyCount - 1);
}

void DictMsgInstances::fillBondSnapshotMsg(const BondQuotationSource& source, const std::string& symbol, int row,
                                           int index) {
  Writer w{*this};
  beginMessage(symbol);
  message_layouts::bondQuote(w, source, index);
  finishMessage(source, 15, index, row, false);
}

CfetsMessageArrays DictMsgInstances::fillBondSnapshotFrame(const BondQuotationSource& source,
                                                          const std::string& symbol, int row, int index) {
  Writer w{*this};
  beginMessage(symbol);
  message_layouts::bondQuoteHead(w, source, index);
  CfetsMessageArrays arrays;
  for (int k = 0; k < CFETS_ARRAY_COLUMNS; ++k)
    arrays[static_cast<size_t>(k)] = &static_cast<Vector&>(ownValue(3 + k));
  finishMessage(source, 15, index, row, false);
  return arrays;
}

void DictMsgInstances::fillBondBarMsg(const BondQuotationSource& source, const std::string& symbol, int row,
                                      int index) {
  Writer w{*this};
  beginMessage(symbol);
  message_layouts::bondBar(w, source, index);
  finishMessage(source, 8, index, row, false);
}

void DictMsgInstances::fillBondMsg(const BondQuotationSource& source, const std::string& symbol, int index) {
  Writer w{*this};
  beginMessage(symbol);
  message_layouts::bondTransaction(w, source, index);
  ++fillCount;
}

void DictMsgInstances::fillIndicatorMsg(IndicatorQuotationSource& source, long long time) {
  if (!source.loaded || source.batchStart == source.batchEnd) return;
  int r = source.readPosition;
  while (source.batchStart != source.batchEnd) {
    if (source.batchStart + r == source.batchEnd) {
      source.fetchNextBatch();
      r = 0;
      if (source.batchStart == source.batchEnd) break;
    }
    long long ts = source.timestamp[r];
    if (ts < time) {
      ++r;
      continue;
    }
    if (ts > time) break;
    growIfFull();
    reclaimMessage();
    std::string_view symbol = source.symbol[r];
    symbols[static_cast<size_t>(fillCount)].assign(symbol);
    setText(0, symbol);
    setLong(1, ts);
    Writer w{*this};
    message_layouts::extendColumns(w, source, keyTypes, 2, keyCount - 2, r, source.batchStart + r);
    ++fillCount;
    ++r;
  }
  source.readPosition = r;
}

// ---- deferred pools ------------------------------------------------------------------------------

void DictMsgInstances::setDeferred(bool deferred) {
  if (deferred == deferred_) return;
  if (fillCount != 0) throwBacktestError("A message pool changes its filling while messages are filled.");
  settle();
  deferred_ = deferred;
  restart();
}


namespace dict_messages {

// The storage of `vector` when it is a plain vector of T holding `type`.
template <class T>
const T* plainStorage(const Constant& vector, int type) {
  const FixedVector<T>* plain = asPlainVector<T>(vector, type);
  return plain ? plain->data() : nullptr;
}

// Row `row` of an array column read in place into `target` (a vector of T); false when
// the target has no room for it.
template <class T>
bool assignArrayRow(const void* flat, const int* ends, bool containNull, int row, Constant& target) {
  const int start = row == 0 ? 0 : ends[row - 1];
  const int count = ends[row] - start;
  return static_cast<FixedVector<T>&>(target).assignInRoom(static_cast<const T*>(flat) + start, count,
                                                            count > 0 && containNull);
}

}  // namespace dict_messages

void DictMsgInstances::readKeysOf(const std::vector<ConstantPtr>& columns) {
  using dict_messages::plainStorage;
  keyReads_.assign(static_cast<size_t>(keyCount), KeyRead());
  keyReadColumns_ = columns;
  const std::vector<ConstantPtr>& message = values[0];
  keyReadRows_ = keyCount > 0 ? columns[0]->size() : 0;
  for (int key = 0; key < keyCount; ++key) {
    const Constant& column = *columns[static_cast<size_t>(key)];
    keyReadRows_ = std::min(keyReadRows_, column.size());
    KeyRead& read = keyReads_[static_cast<size_t>(key)];
    const int type = keyTypes[static_cast<size_t>(key)];
    if (type == DT_DOUBLE && column.isVector() && (read.data = plainStorage<double>(column, DT_DOUBLE))) {
      read.kind = ReadKind::Double;
    } else if ((type == DT_LONG || type == DT_TIMESTAMP) && column.isVector() &&
               (read.data = plainStorage<long long>(column, column.getType())) &&
               (column.getType() == DT_LONG || column.getType() == DT_TIMESTAMP)) {
      read.kind = ReadKind::Long;
    } else if ((type == DT_DOUBLE + DT_ARRAY_BASE || type == DT_LONG + DT_ARRAY_BASE) &&
               column.getType() == type && dynamic_cast<const ArrayVector*>(&column)) {
      const auto& array = static_cast<const ArrayVector&>(column);
      const Constant& target = *message[static_cast<size_t>(key)];
      const Vector& flat = array.valueVector();
      read.ends = plainStorage<int>(array.indexVector(), DT_INT);
      const bool doubles = type == DT_DOUBLE + DT_ARRAY_BASE;
      read.data = doubles ? static_cast<const void*>(plainStorage<double>(flat, DT_DOUBLE))
                          : static_cast<const void*>(plainStorage<long long>(flat, DT_LONG));
      const bool targetFits = doubles ? asPlainVector<double>(target, DT_DOUBLE) != nullptr
                                      : asPlainVector<long long>(target, DT_LONG) != nullptr;
      if (read.ends && read.data && targetFits) {
        read.kind = doubles ? ReadKind::DoubleArray : ReadKind::LongArray;
        read.containNull = flat.getNullFlag();
      }
    }
    // (Only STRING vectors: their texts stay where they are while the column does.)
    if ((type == DT_STRING || type == DT_SYMBOL) && column.isVector() && column.getType() == DT_STRING)
      read.kind = ReadKind::Text;
    if (read.kind == ReadKind::Column) read = KeyRead();
    read.value = message[static_cast<size_t>(key)].get();
  }
}

void DictMsgInstances::readTexts(KeyRead& read, const Constant& column, int row) {
  constexpr INDEX kBlock = 1024;
  const INDEX count = std::min(kBlock, keyReadRows_ - row);
  read.texts.resize(static_cast<size_t>(count));
  const std::string_view* views = column.getStringConst(row, static_cast<int>(count), read.texts.data());
  if (views != read.texts.data()) std::copy(views, views + count, read.texts.begin());
  read.textStart = row;
  read.textEnd = row + count;
}

void DictMsgInstances::writeRecordedRow(int row) {
  // Written as message 0, then counted back.
  const int filled = fillCount;
  fillCount = 0;
  struct CountBack {
    int& count;
    int filled;
    ~CountBack() { count = filled; }
  } countBack{fillCount, filled};
  reclaimMessage();
  const std::vector<ConstantPtr>& columns = keyReadColumns_;
  if (row >= keyReadRows_) {
    writeTableRow(columns, row);
    return;
  }
  symbolWritten_[0] = 0;
  int key = 0;
  for (KeyRead& read : keyReads_) {
    Constant& value = *read.value;
    switch (read.kind) {
      case ReadKind::Text:
        if (row < read.textStart || row >= read.textEnd) readTexts(read, *columns[static_cast<size_t>(key)], row);
        dict_messages::writeText(value, read.texts[static_cast<size_t>(row - read.textStart)]);
        break;
      case ReadKind::Double:
        value.setDouble(static_cast<const double*>(read.data)[row]);
        break;
      case ReadKind::Long:
        value.setLong(static_cast<const long long*>(read.data)[row]);
        break;
      case ReadKind::DoubleArray:
        if (!dict_messages::assignArrayRow<double>(read.data, read.ends, read.containNull, row, value))
          writeColumnValue(key, columns[static_cast<size_t>(key)], row);
        break;
      case ReadKind::LongArray:
        if (!dict_messages::assignArrayRow<long long>(read.data, read.ends, read.containNull, row, value))
          writeColumnValue(key, columns[static_cast<size_t>(key)], row);
        break;
      default:
        writeColumnValue(key, columns[static_cast<size_t>(key)], row);
    }
    ++key;
  }
}

const DictionaryPtr& DictMsgInstances::message(int i) {
  if (!deferred_) return messages[static_cast<size_t>(i)];
  const int columnSet = recorded_.columnSetOf(i);
  if (keyReadsSet_ != columnSet) {
    settle();  // the message handed over last reads the columns read so far
    readKeysOf(recorded_.columnsOf(i));
    keyReadsSet_ = columnSet;
  }
  const int row = recorded_.rowOf(i);
  if (fillOnRead_) {
    pending_.row = row;
    fillOnRead_->defer(&pending_);
  } else {
    writeRecordedRow(row);
  }
  return messages[0];
}

void DictMsgInstances::settle() const {
  if (fillOnRead_) fillOnRead_->fillNow();
}

void DictMsgInstances::forgetColumnReads() noexcept {
  // The columns may have changed: a message not yet written is not written from them.
  if (fillOnRead_) fillOnRead_->defer(nullptr);
  keyReadColumns_.clear();
  keyReadsSet_ = -1;
  recorded_.recheck();
}

void DictMsgInstances::restart() {
  fillCount = 0;
  if (recorded_.restart()) keyReadsSet_ = -1;
}

// ---- collecting ------------------------------------------------------------------------------------

bool DictMsgInstances::containerHoldsFilled() const {
  const size_t count = static_cast<size_t>(fillCount);
  if (!filed_.unchanged(*container, count)) return false;
  for (size_t i = 0; i < count; ++i)
    if (!filed_.holds(i, symbols[i], messages[i].get())) return false;
  return true;
}

const DictionaryPtr& DictMsgInstances::collect(bool reset) {
  if (deferred_) throwBacktestError("The messages of a deferred message pool are not collected by symbol.");
  // A timestamp with the symbols of the previous one, in the same order, finds the
  // container as it must be: the same keys on the same messages.
  if (containerHoldsFilled()) {
    if (reset) fillCount = 0;
    return container;
  }
  container->clear();
  filed_.restart();
  for (int i = 0; i < fillCount; ++i) {
    keyScratch_->setString(symbols[static_cast<size_t>(i)]);
    container->set(keyScratch_, messages[static_cast<size_t>(i)]);
    filed_.add(symbols[static_cast<size_t>(i)], messages[static_cast<size_t>(i)].get());
  }
  filed_.seal(*container);
  if (reset) fillCount = 0;
  return container;
}

void DictMsgInstances::collectInto(const DictionaryPtr& target) {
  if (deferred_) throwBacktestError("The messages of a deferred message pool are not collected by symbol.");
  for (int i = 0; i < fillCount; ++i) {
    keyScratch_->setString(symbols[static_cast<size_t>(i)]);
    target->set(keyScratch_, messages[static_cast<size_t>(i)]);
  }
  fillCount = 0;
}

}  // namespace vlm::BacktestPlugin
