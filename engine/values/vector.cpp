#include "engine/values/vector.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/parallel/background.h"
#include "engine/util/util.h"
#include "engine/values/element_iterator.h"
#include "engine/values/sub_vector.h"
#include "engine/values/text_elision.h"
#include "engine/values/vector_storage.h"

namespace vlm {

namespace vector_detail {

// Lays out the columns of a matrix as text: a header of column names, a rule, and
// one line per row, each cell padded to its column's width. Long matrices show their
// first and last rows, wide ones their first and last columns, as tables do.
std::string matrixText(const Vector& m) {
  using text_elision::kMaxShownColumns;
  using text_elision::kMaxShownRows;
  INDEX cols = m.columns(), rows = m.rows();
  ConstantPtr rowLabel = m.getRowLabel(), colLabel = m.getColumnLabel();
  std::vector<INDEX> shownRows = text_elision::shownPositions(rows, kMaxShownRows);
  std::vector<INDEX> shownCols = text_elision::shownPositions(cols, kMaxShownColumns);
  bool rowsElided = rows > kMaxShownRows, colsElided = cols > kMaxShownColumns;
  std::vector<std::vector<std::string>> table;  // column-major, first cell is the header
  auto elidedColumn = [&] {
    std::vector<std::string> col{"..."};
    col.resize(shownRows.size() + 1, "...");
    table.push_back(std::move(col));
  };
  if (rowLabel) {
    std::vector<std::string> col{""};
    for (INDEX r : shownRows) col.push_back(rowLabel->getString(r));
    table.push_back(std::move(col));
  }
  for (size_t k = 0; k < shownCols.size(); ++k) {
    INDEX c = shownCols[k];
    if (colsElided && k == shownCols.size() / 2) elidedColumn();
    std::vector<std::string> col{colLabel ? colLabel->getString(c) : "#" + std::to_string(c)};
    for (INDEX r : shownRows) col.push_back(m.getString(c * rows + r));
    table.push_back(std::move(col));
  }
  std::vector<size_t> widths;
  for (const auto& col : table) {
    size_t w = 0;
    for (const auto& cell : col) w = std::max(w, cell.size());
    widths.push_back(w);
  }
  std::string out;
  INDEX lines = static_cast<INDEX>(shownRows.size());
  for (INDEX line = 0; line <= lines + 1; ++line) {
    if (rowsElided && line == 2 + lines / 2) out += "...\n";
    std::string text;
    for (size_t c = 0; c < table.size(); ++c) {
      std::string cell = line == 0 ? table[c][0] : (line == 1 ? std::string(widths[c], '-') : table[c][line - 1]);
      if (c + 1 < table.size()) cell.resize(widths[c] + 1, ' ');
      text += cell;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text;
    out += '\n';
  }
  if (rowsElided || colsElided)
    out += "[" + std::to_string(rows) + " rows x " + std::to_string(cols) + " columns]\n";
  return out;
}

}  // namespace vector_detail

bool Vector::reshape(INDEX columns, INDEX rows) {
  if (columns < 0 || rows < 0 || static_cast<long long>(columns) * rows != size()) return false;
  setForm(DF_MATRIX);
  matrixColumns_ = columns;
  emptyMatrixRows_ = columns == 0 ? rows : 0;
  return true;
}

VectorPtr Vector::frozenWindow(INDEX start, INDEX length, const ObjectPtr<Object>& keeper) const {
  if (start < 0 || length < 0 || start > size() - length) return VectorPtr();
  VectorPtr prefix = frozenPrefix(start + length, keeper);
  if (!prefix || start == 0) return prefix;
  // Prefixes are read-only SubVectors over a vector that borrows the storage: the window
  // is another one over the same borrowed vector.
  auto* window = dynamic_cast<const SubVector*>(prefix.get());
  return window ? SubVector::frozen(window->getSource(), start, length) : VectorPtr();
}

VectorPtr Vector::copyWithRoom(INDEX extra) const {
  INDEX needed = static_cast<INDEX>(vector_storage::checkedSize(size(), extra));
  VectorPtr copy = getValue().cast<Vector>();
  // The room grows from the size, not from this vector's room: a column copied before
  // every append (while readers hold it each time) must not double its room each time.
  copy->reserve(vector_storage::grownCapacity(size(), needed));
  return copy;
}

void Vector::copyShapeTo(Vector* target) const {
  target->setForm(getForm());
  target->matrixColumns_ = matrixColumns_;
  target->emptyMatrixRows_ = emptyMatrixRows_;
  target->rowLabel_ = rowLabel_;
  target->columnLabel_ = columnLabel_;
}

std::string Vector::getString() const {
  INDEX n = size();
  if (getForm() == DF_PAIR && n == 2) return getString(0) + " : " + getString(1);
  if (getForm() == DF_MATRIX) return vector_detail::matrixText(*this);
  std::string out = "[";
  for (INDEX i = 0; i < n; ++i) {
    if (i) out += ',';
    out += getString(i);
  }
  out += ']';
  return out;
}

std::string Vector::getScript() const {
  INDEX n = size();
  if (getForm() == DF_PAIR && n == 2) return getElementScript(0) + ":" + getElementScript(1);
  if (getForm() == DF_MATRIX) {
    std::string out = "matrix(";
    for (INDEX c = 0; c < columns(); ++c) {
      if (c) out += ", ";
      ConstantPtr col = getColumn(c);
      out += col->getScript();
    }
    return out + ")";
  }
  if (n == 0) return "array(" + getDataTypeName(getType()) + ", 0)";
  std::string out = "[";
  for (INDEX i = 0; i < n; ++i) {
    if (i) out += ',';
    out += getElementScript(i);
  }
  out += ']';
  return out;
}

ConstantPtr Vector::get(const ConstantPtr& index) const {
  if (index->isScalar()) {
    INDEX i = index->isNull() ? -1 : index->getIndex();
    return getForm() == DF_MATRIX ? getColumn(i) : get(i);
  }
  if (!index->isArray()) throw RuntimeException("A vector can only be indexed by a scalar or a vector of positions.");
  INDEX n = index->size();
  std::vector<INDEX> positions(n);
  if (n > 0 && !index->getIndex(0, n, positions.data()))
    throw RuntimeException("The index of a vector must be integral.");
  return getByIndices(positions.data(), n);
}

ConstantPtr Vector::getIterator(const ConstantPtr& self) const { return new ElementIterator(self); }

ConstantPtr Vector::getColumn(INDEX index) const {
  if (getForm() != DF_MATRIX) return getValue();
  INDEX r = rows();
  if (index < 0 || index >= columns())
    throw RuntimeException("Column index " + std::to_string(index) + " is out of range; the matrix has " +
                           std::to_string(columns()) + " columns.");
  return getSubVector(index * r, r);
}

ConstantPtr Vector::getItem(INDEX index) const {
  return getForm() == DF_MATRIX ? getColumn(index) : get(index);
}

ConstantPtr Vector::get(INDEX column, INDEX row) const {
  if (getForm() != DF_MATRIX) return get(row);
  INDEX r = rows();
  if (column < 0 || column >= columns() || row < 0 || row >= r) return get(-1);
  return get(column * r + row);
}

bool Vector::set(INDEX column, INDEX row, const ConstantPtr& value) {
  INDEX r = getForm() == DF_MATRIX ? rows() : size();
  INDEX c = getForm() == DF_MATRIX ? columns() : 1;
  if (column < 0 || column >= c || row < 0 || row >= r) return false;
  INDEX pos = column * r + row;
  if (value->isScalar()) return set(pos, value);
  INDEX n = value->size();
  if (n > r - row) return false;
  fill(pos, n, value);
  return true;
}

bool Vector::remove(const ConstantPtr& indices) {
  if (!indices || !removeRanges(nullptr, 0)) return false;
  // One position (removeHead!(v, 1): a window's oldest element) needs no list of them.
  if (indices->isScalar() || indices->size() == 1) {
    INDEX p = indices->isScalar() ? indices->getIndex() : indices->getIndex(0);
    if (p < 0 || p >= size()) return false;
    ElementRange one{p, p + 1};
    return removeRanges(&one, 1);
  }
  std::vector<ElementRange> ranges;
  if (!vector_storage::rangesOf(*indices, size(), ranges)) return false;
  return removeRanges(ranges.data(), ranges.size());
}

ConstantPtr Vector::getWindow(INDEX colStart, int colLength, INDEX rowStart, int rowLength) const {
  if (getForm() != DF_MATRIX) return getSubVector(rowStart, rowLength);
  if (colLength < 0 || rowLength < 0) throw RuntimeException("A matrix window can't have a negative size.");
  INDEX r = rows();
  std::vector<INDEX> positions;
  positions.reserve(static_cast<size_t>(colLength) * rowLength);
  for (INDEX c = colStart; c < colStart + colLength; ++c)
    for (INDEX row = rowStart; row < rowStart + rowLength; ++row)
      positions.push_back(c >= 0 && c < columns() && row >= 0 && row < r ? c * r + row : -1);
  VectorPtr window = getByIndices(positions.data(), static_cast<INDEX>(positions.size()));
  window->reshape(colLength, rowLength);
  return window;
}

namespace vector_storage {

namespace {

// The asks of the thread's appends held back by a PagesAheadAfterwards (a table's columns).
struct HeldAsks {
  static constexpr int kMost = 64;
  struct Ask {
    void* data;
    size_t from, to;
  };
  int depth = 0;
  int count = 0;
  Ask asks[kMost];
};
thread_local HeldAsks heldAsks;

void askNow(void* data, size_t from, size_t to) noexcept {
  // Claimed here, on the appending thread: the next batches' asks start past this one's.
  mapped_buffers::PagesAhead claim = mapped_buffers::claimPagesAhead(data, from, to);
  if (!claim.start) return;  // asked for already, or not a mapped buffer (any more)
  try {
    parallel::runInBackground([claim] { mapped_buffers::backPagesAhead(claim); });
  } catch (...) {
    // Not queued: the appends fault the pages in as they write them.
  }
}

}  // namespace

void askPagesAhead(void* data, size_t from, size_t to) noexcept {
  HeldAsks& held = heldAsks;
  if (held.depth > 0 && held.count < HeldAsks::kMost) {
    held.asks[held.count++] = {data, from, to};
    return;
  }
  askNow(data, from, to);
}

PagesAheadAfterwards::PagesAheadAfterwards() noexcept : outermost_(heldAsks.depth++ == 0) {}

PagesAheadAfterwards::~PagesAheadAfterwards() {
  HeldAsks& held = heldAsks;
  --held.depth;
  if (!outermost_) return;
  // Claims go by a buffer's start: one that moved or went since its ask is not claimed,
  // unless another mapping of ours took its start meanwhile, whose pages within its length
  // are then asked for (never their bytes: harmless).
  for (int i = 0; i < held.count; ++i) askNow(held.asks[i].data, held.asks[i].from, held.asks[i].to);
  held.count = 0;
}

bool rangesOf(const Constant& indices, INDEX size, std::vector<ElementRange>& ranges) {
  ranges.clear();
  if (indices.isScalar()) {
    INDEX p = indices.getIndex();
    if (p < 0 || p >= size) return false;
    ranges.push_back({p, p + 1});
    return true;
  }
  INDEX n = indices.size();
  std::vector<INDEX> positions(n);
  if (n > 0 && !indices.getIndex(0, n, positions.data())) return false;
  bool ascending = true;
  for (INDEX i = 0; i < n; ++i) {
    if (positions[i] < 0 || positions[i] >= size) return false;
    ascending = ascending && (i == 0 || positions[i - 1] < positions[i]);
  }
  if (!ascending) {
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  }
  rangesOfSorted(positions.data(), static_cast<INDEX>(positions.size()), ranges);
  return true;
}

void rangesOfSorted(const INDEX* positions, INDEX count, std::vector<ElementRange>& ranges) {
  ranges.clear();
  for (INDEX i = 0; i < count; ++i) {
    if (!ranges.empty() && ranges.back().end == positions[i]) ++ranges.back().end;
    else ranges.push_back({positions[i], positions[i] + 1});
  }
}

bool readPositions(const Constant& index, INDEX size, std::vector<INDEX>& positions) {
  INDEX n = index.size();
  positions.clear();
  if (index.getType() == DT_BOOL) {
    if (n != size) return false;
    std::vector<char> mask(n);
    if (n > 0 && !index.getBool(0, n, mask.data())) return false;
    for (INDEX i = 0; i < n; ++i)
      if (mask[i] == 1) positions.push_back(i);
    return true;
  }
  positions.resize(n);
  if (n > 0 && !index.getIndex(0, n, positions.data())) return false;
  for (INDEX p : positions)
    if (p < 0 || p >= size) return false;
  return true;
}

}  // namespace vector_storage

}  // namespace vlm

namespace vlm {

ConstantPtr ElementIterator::next() {
  INDEX count = source_->isMatrix() ? source_->columns() : source_->size();
  if (position_ >= count) {
    // Once at the end it stays there, also when the source grows afterwards.
    position_ = std::numeric_limits<INDEX>::max();
    return ConstantPtr();
  }
  return source_->getItem(position_++);
}

ConstantPtr ElementIterator::continuedOver(ConstantPtr source) const {
  auto* iterator = new ElementIterator(std::move(source));
  iterator->position_ = position_;
  return iterator;
}

}  // namespace vlm
