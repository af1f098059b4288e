/*
 * Gathers one column's values in a raw buffer (fixed-width values and SYMBOL ids) or in an engine
 * vector (texts and arrays), and hands the result over in finish. A column is filled either by
 * appending, with growth as needed, or by calling sizeTo once and letting slices write separate
 * row ranges in place. Slices point into the memory of the builder they came from, so that builder
 * must outlive them, must not grow meanwhile, and must be finished after they are done. Nulls
 * found by slices are noted in one atomic flag of the whole, which finish passes to the vector.
 */
#include "engine/storage/parquet/column_builder.h"

#include <cstdlib>
#include <cstring>

#include "engine/util/util.h"
#include "engine/values/symbol_base.h"
#include "engine/values/text_vector.h"
#include "engine_support/exceptions.h"
#include "engine_support/mapped_buffers.h"

namespace vlm::parquet {

namespace column_builder_detail {
// SYMBOL counts as fixed-width here because its ids are stored, not its texts.
bool isFixedWidth(int type) { return !isArrayType(type) && type != DT_STRING && type != DT_BLOB; }
}  // namespace column_builder_detail

using namespace column_builder_detail;

ColumnBuilder::ColumnBuilder(const ColumnSpec& spec, INDEX expectedRows, SymbolBasePtr symbols)
    : spec_(spec), symbols_(std::move(symbols)) {
  if (spec.type == DT_SYMBOL && !symbols_) symbols_ = SymbolBasePtr(new SymbolBase());
  if (isFixedWidth(spec.type)) {
    width_ = getTypeWidth(spec.type);
    if (spec.type == DT_SYMBOL) {
      width_ = 4;  // ids; 0 is the null text
    } else {
      // The null pattern is found by appending a null to a one-element vector and copying its
      // bytes, so it matches the engine's own layout for the type. SYMBOL skips this: its
      // nullBytes_ stay zero, which is id 0.
      ConstantPtr null = Util::createNullConstant(spec.type, spec.scale);
      if (!null) throw RuntimeException("A " + getDataTypeName(spec.type) + " column cannot be read from Parquet.");
      VectorPtr one = Util::createVector(spec.type, 0, 1, true, spec.scale);
      if (!one->append(null) || !one->getDataArray())
        throw RuntimeException("A " + getDataTypeName(spec.type) + " column cannot be read from Parquet.");
      std::memcpy(nullBytes_, one->getDataArray(), static_cast<size_t>(width_));
    }
    capacity_ = std::max<INDEX>(expectedRows, 0);
    // Room for at least one element even when no rows are expected, because other methods take a
    // non-null data_ as the sign of a fixed-width column. With 0 rows of width 8 this asks for 8
    // bytes while capacity_ stays 0.
    size_t bytes = static_cast<size_t>(std::max<INDEX>(capacity_, 1)) * width_;
    // Counted against the memory limit: the vector that adopts the buffer releases it there.
    data_ = static_cast<char*>(memory_budget::allocate(bytes));
    mapped_buffers::takeSmallPages(data_);
  } else {
    vector_ = Util::createVector(spec.type, 0, std::max<INDEX>(expectedRows, 0), true, spec.scale);
    if (!vector_) throw RuntimeException("A " + getDataTypeName(spec.type) + " column cannot be read from Parquet.");
  }
}

// A slice starts with size_ 0 at its own first row: offset 100 at width 8 points 800 bytes into
// the buffer. Its vector_ stays empty, which is how size and appendTexts tell a text slice from
// the whole column.
ColumnBuilder::ColumnBuilder(const ColumnBuilder& whole, INDEX offset, INDEX count, const INDEX* selection)
    : spec_(whole.spec_), width_(whole.width_), data_(whole.data_ ? whole.data_ + static_cast<size_t>(offset) * whole.width_ : nullptr),
      owned_(false), capacity_(count), nullTarget_(whole.nullTarget_), symbols_(whole.symbols_), texts_(whole.texts_),
      selection_(selection), first_(offset) {
  std::memcpy(nullBytes_, whole.nullBytes_, sizeof(nullBytes_));
}

ColumnBuilder::~ColumnBuilder() {
  // False for slices and for a SYMBOL column sized ahead, whose ids belong to symbolVector_.
  if (owned_) memory_budget::release(data_);
}

void ColumnBuilder::sizeTo(INDEX rows) {
  if (!data_ && textsInPlace(spec_.type)) {
    if (texts_ || vector_->size() != 0) throw RuntimeException("Internal error: a text column read from Parquet sized twice.");
    texts_ = static_cast<StringVector*>(vector_.get());
    texts_->resizeForAssign(rows);
    return;
  }
  if (spec_.type == DT_SYMBOL && size_ == 0 && owned_ && rows > 0 && !symbolVector_) {
    // The ids go straight into the vector that finish gives.
    auto* v = new SymbolVector(DT_SYMBOL, 0, 0, symbols_);
    // The smart pointer takes the vector before the resize, so an exception there does not leak
    // it.
    symbolVector_ = v;
    int* ids = v->resizeForIds(rows);
    mapped_buffers::takeSmallPages(ids);
    memory_budget::release(data_);
    data_ = reinterpret_cast<char*>(ids);
    owned_ = false;
    capacity_ = size_ = rows;
    return;
  }
  // The new rows count at once but hold no values until slices fill them. Growth may move the
  // buffer, so this must come before slices are taken.
  if (rows > size_) reserve(rows - size_);
}

std::unique_ptr<ColumnBuilder> ColumnBuilder::slice(INDEX offset, INDEX count, const INDEX* selection) {
  bool texts = texts_ && vector_;
  INDEX rows = texts ? texts_->size() : size_;
  // The range test subtracts instead of adding offset and count, which could overflow: with 100
  // rows and count 40, offset 61 is refused. A selection is accepted for texts alone, and there
  // count is the number of rows kept, not of rows appended.
  if ((!texts && (!data_ || (!owned_ && !symbolVector_) || selection)) || offset < 0 || count < 0 || offset > rows - count)
    throw RuntimeException("Internal error: a slice outside a column being read.");
  return std::unique_ptr<ColumnBuilder>(new ColumnBuilder(*this, offset, count, selection));
}

INDEX ColumnBuilder::size() const noexcept {
  if (data_) return size_;
  if (texts_ && !vector_) return seen_;  // a slice: the rows appended to it
  return vector_ ? vector_->size() : 0;
}

void* ColumnBuilder::reserve(INDEX n) {
  if (!data_) throw RuntimeException("Internal error: fixed-width values for a variable-width column.");
  long long need = static_cast<long long>(size_) + n;
  if (need > 2147483647LL) throw RuntimeException("A column read from Parquet has more than 2147483647 rows.");
  if (need > capacity_) {
    if (!owned_) throw RuntimeException("A Parquet file holds more rows than its commit records.");
    // Doubling keeps repeated small appends cheap: at capacity 100, a need of 101 grows to 200.
    // The reallocation may move the values, so a pointer from an earlier reserve is no longer
    // valid.
    long long grown = std::max<long long>(need, static_cast<long long>(capacity_) * 2);
    if (grown > 2147483647LL) grown = 2147483647LL;
    data_ = static_cast<char*>(memory_budget::reallocate(data_, static_cast<size_t>(grown) * width_));
    capacity_ = static_cast<INDEX>(grown);
  }
  void* at = data_ + static_cast<size_t>(size_) * width_;
  size_ += n;
  return at;
}

void ColumnBuilder::appendTexts(const std::string_view* texts, INDEX n) {
  if (!texts_) {
    if (!vector_->appendStringViews(texts, n)) throw RuntimeException("Can't append texts read from Parquet.");
    return;
  }
  if (vector_) throw RuntimeException("Internal error: texts appended to a column sized ahead.");
  bool null = false;
  if (!selection_) {
    if (n > capacity_ - seen_) throw RuntimeException("A Parquet file holds more rows than its commit records.");
    texts_->assignViews(first_ + seen_, texts, n);
    // An empty text is the null text, and one is enough to set the flag.
    for (INDEX i = 0; i < n && !null; ++i) null = texts[i].empty();
    kept_ += n;
  } else {
    // Both counters carry over between batches. With selection {1, 3} and batches of three texts,
    // the first batch keeps its text 1 and the second keeps its first text, which is row 3. The
    // loop stops once the slice is full, so selection_ is not read past its end.
    for (INDEX i = 0; i < n && kept_ < capacity_; ++i) {
      if (selection_[kept_] != seen_ + i) continue;
      texts_->assignView(first_ + kept_++, texts[i]);
      null = null || texts[i].empty();
    }
  }
  seen_ += n;
  if (null) noteNull();
}

void ColumnBuilder::symbolIds(const std::string_view* texts, INDEX n, int* ids) { symbols_->findOrInsert(texts, n, ids); }

void ColumnBuilder::appendRows(const VectorPtr& arrayVector) {
  if (!vector_->append(arrayVector)) throw RuntimeException("Can't append array rows read from Parquet.");
}

VectorPtr ColumnBuilder::finish() {
  if (!data_) {
    VectorPtr out = vector_;
    if (texts_) out->setNullFlag(anyNull_.load());
    texts_ = nullptr;
    // A fresh vector lets a text or array builder take more values. A fixed-width builder is left
    // without a buffer, and reserve then throws.
    vector_ = Util::createVector(spec_.type, 0, 0, true, spec_.scale);
    return out;
  }
  VectorPtr out;
  if (symbolVector_) {
    out = symbolVector_;
    symbolVector_ = VectorPtr();
    out->setNullFlag(anyNull_.load());
  } else if (spec_.type == DT_SYMBOL) {
    out = new SymbolVector(DT_SYMBOL, size_, size_, symbols_);
    if (size_ > 0) std::memcpy(out->getDataArray(), data_, static_cast<size_t>(size_) * sizeof(int));
    out->setNullFlag(anyNull_.load());
  } else {
    // The vector adopts the buffer without a copy, spare capacity included; data_ is cleared next
    // so that it is not released twice.
    out = Util::createVector(spec_.type, size_, capacity_, true, spec_.scale, data_, nullptr, 0, anyNull_.load());
    data_ = nullptr;
  }
  if (!out) throw RuntimeException("Can't build a " + getDataTypeName(spec_.type) + " column read from Parquet.");
  // What remains to free is the SYMBOL buffer that was copied: an adopted buffer has left data_
  // null, and ids of a column sized ahead belong to the vector.
  if (owned_) memory_budget::release(data_);
  owned_ = true;
  data_ = nullptr;
  size_ = capacity_ = 0;
  return out;
}

}  // namespace vlm::parquet
