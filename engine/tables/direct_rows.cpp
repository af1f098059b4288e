#include "engine/tables/direct_rows.h"

#include <cstring>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "engine/values/element_convert.h"
#include "engine/values/text_vector.h"

namespace vlm {

namespace {

using fixed_column_room::Width;
using Text = TextVector<StringStore>;

// roomWithoutGrowth for a column that must be a FixedVector<T>; false when it is of
// another class. (Each class tested alone: the writer knows which one each column holds.)
template <class T>
[[gnu::always_inline]] inline bool fixedRoom(Vector& vector, INDEX tableRows, INDEX rows, void*& room) {
  return &typeid(vector) == &typeid(FixedVector<T>) &&
         fixed_column_room::roomWithoutGrowth<T>(vector, tableRows, rows, room);
}

// `value` as the next element of `vector` (a FixedVector<T> of `tableRows` elements, the
// table's alone) when it has room for it without growing; false, nothing changed,
// otherwise (another class, resized outside the table, or no room). The null flag is
// left as it is (see appendRow). Same room as roomWithoutGrowth gives one row: one
// element starts no new step of the pages asked for ahead unless it starts at a multiple
// of the step (the step is a multiple of its width), so the full test is made only there.
template <class T>
[[gnu::always_inline]] inline bool putOne(Vector& vector, INDEX tableRows, T value) {
  static_assert(vector_storage::kPagesAheadStepBytes % sizeof(T) == 0);
  if (&typeid(vector) != &typeid(FixedVector<T>)) return false;
  auto& column = static_cast<FixedVector<T>&>(vector);
  const INDEX size = column.FixedVector<T>::size();
  if (size != tableRows) return false;
  T* at = column.roomInPlace(1);
  if (!at) return false;
  const size_t from = static_cast<size_t>(size) * sizeof(T);
  if (from % vector_storage::kPagesAheadStepBytes == 0 &&
      !vector_storage::noPagesAheadFor(from, from + sizeof(T),
                                       static_cast<size_t>(column.FixedVector<T>::capacity()) * sizeof(T)))
    return false;
  *at = value;
  column.takeWritten(1, false);
  return true;
}

// The cell of type T at `at`.
template <class T>
[[gnu::always_inline]] inline T cellAt(const void* at) {
  T v;
  std::memcpy(&v, at, sizeof(T));
  return v;
}

// The `rows` cells at `value`, `stride` bytes apart, as the next elements of `vector` (a
// FixedVector<T> of `tableRows` elements, the table's alone) when it has room for them
// without growing (roomWithoutGrowth); false, nothing changed, otherwise. With kNoteNulls
// `nulls` also takes the null bit of each cell.
template <class T, bool kNoteNulls = false>
[[gnu::always_inline]] inline bool putMany(Vector& vector, INDEX tableRows, INDEX rows, const void* value,
                                           size_t stride, unsigned long long* nulls = nullptr) {
  void* room = nullptr;
  if (!fixedRoom<T>(vector, tableRows, rows, room) || !room) return false;
  auto* out = static_cast<T*>(room);
  const auto* in = static_cast<const char*>(value);
  unsigned long long found = 0;
  for (INDEX r = 0; r < rows; ++r) {
    const T v = cellAt<T>(in + static_cast<size_t>(r) * stride);
    out[r] = v;
    if constexpr (kNoteNulls) found |= nullBit(v);
  }
  if constexpr (kNoteNulls) *nulls |= found;
  static_cast<FixedVector<T>&>(vector).takeWritten(rows, false);
  return true;
}

// The columns order[from, to) of one class (FixedVector<T>), each checked as open checks
// it, its cells checked by cellsFit(column, type) and given by put(T{}, vector, column);
// answers where it stopped (`to` when every column took its cells).
template <class T, class Fixed, class Fit, class Put>
[[gnu::always_inline]] inline size_t putEach(const Fixed* order, size_t from, size_t to, const VectorPtr* vectors,
                                             Fit& cellsFit, Put& put) {
  for (size_t k = from; k < to; ++k) {
    const size_t c = order[k].column;
    Vector& vector = *vectors[c];
    const int type = order[k].type;
    if (vector.getType() != type || vector.sharedByTables() || !cellsFit(c, type) || !put(T{}, vector, c)) return k;
  }
  return to;
}

// The fixed-width columns order[0, fixed) class by class: the LONG-wide ones, the INT-wide
// from `intsFrom`, the DOUBLE-wide from `doublesFrom` (putEach); answers how many took their
// cells (`fixed` when all did).
template <class Fixed, class Fit, class Put>
[[gnu::always_inline]] inline size_t putFixedColumns(const Fixed* order, size_t intsFrom, size_t doublesFrom,
                                                     size_t fixed, const VectorPtr* vectors, Fit cellsFit, Put put) {
  size_t written = putEach<long long>(order, 0, intsFrom, vectors, cellsFit, put);
  if (written == intsFrom) written = putEach<int>(order, written, doublesFrom, vectors, cellsFit, put);
  if (written == doublesFrom) written = putEach<double>(order, written, fixed, vectors, cellsFit, put);
  return written;
}

// Cells given by pointer and type (appendRow, appendRows): a column takes only a cell
// that is there and of its own type.
struct TypedCells {
  const void* const* values;
  const int* valueTypes;
  bool operator()(size_t c, int type) const { return values[c] && valueTypes[c] == type; }
};
// A record's fields are of their columns' types by construction (appendRecords).
struct RecordFields {
  bool operator()(size_t, int) const { return true; }
};

// Whether one of the `n` null notes at `nulls` is set (eight at a time, the last eight
// overlapping those before when n is not a multiple of eight).
inline bool anyNoted(const unsigned char* nulls, size_t n) {
  unsigned long long any = 0, eight;
  if (n < 8) {
    for (size_t c = 0; c < n; ++c) any |= nulls[c];
    return any != 0;
  }
  for (size_t c = 0; c + 8 <= n; c += 8) {
    std::memcpy(&eight, nulls + c, 8);
    any |= eight;
  }
  std::memcpy(&eight, nulls + n - 8, 8);
  return (any | eight) != 0;
}

// Whether the cell at `value` (of the class `width`) is null.
inline bool nullCell(Width width, const void* value) {
  auto isNull = [value](auto zero) {
    decltype(zero) v;
    std::memcpy(&v, value, sizeof(v));
    return nullBit(v) != 0;
  };
  switch (width) {
    case Width::Long:
      return isNull(0LL);
    case Width::Int:
      return isNull(0);
    case Width::Double:
      return isNull(0.0);
    case Width::None:
      break;
  }
  return false;
}

// A STRING column as open takes it: of the class written, its elements its own and of
// the table's length.
[[gnu::always_inline]] inline bool textTakesRows(Vector& vector, INDEX tableRows) {
  auto& text = static_cast<Text&>(vector);
  return &typeid(vector) == &typeid(Text) && text.ownsElements() && text.Text::size() == tableRows;
}

}  // namespace

DirectRows::DirectRows(BasicTable& table, const std::vector<int>& types) {
  if (types.empty() || static_cast<size_t>(table.columns()) != types.size()) return;
  for (int type : types) {
    Width width;
    switch (type) {
      case DT_LONG:
      case DT_TIMESTAMP:
      case DT_NANOTIMESTAMP:
        width = Width::Long;
        break;
      case DT_INT:
        width = Width::Int;
        break;
      case DT_DOUBLE:
        width = Width::Double;
        break;
      case DT_STRING:
        width = Width::None;
        break;
      default:
        columns_.clear();
        return;
    }
    columns_.push_back({width, type});
  }
  rooms_.assign(types.size(), nullptr);
  texts_.resize(types.size());
  // (appendRow's text comes in row 0.)
  for (size_t c = 0; c < types.size(); ++c) {
    if (columns_[c].width != Width::None) continue;
    texts_[c].resize(1);
    textColumns_.push_back(c);
  }
  for (Width width : {Width::Long, Width::Int, Width::Double}) {
    if (width == Width::Int) intsFrom_ = fixedOrder_.size();
    if (width == Width::Double) doublesFrom_ = fixedOrder_.size();
    for (size_t c = 0; c < types.size(); ++c)
      if (columns_[c].width == width) fixedOrder_.push_back({static_cast<unsigned>(c), columns_[c].type});
  }
  table_ = &table;
}

BasicTable::InPlaceResult DirectRows::open(INDEX rows, std::string& errMsg) {
  if (rows <= 0 || !tableTakesRows()) return BasicTable::kNotOpened;
  BasicTable& table = *table_;
  const size_t n = columns_.size();
  // Local pointers: the compiler reads the vectors' own again after each write otherwise.
  const VectorPtr* vectors = table.columns_.data();
  const Column* columns = columns_.data();
  void** rooms = rooms_.data();
  const INDEX tableRows = table.size_;
  bool mustGrow = false;
  // Every column checked before any grows: of the writer's type, of the class its values
  // go into, the table's alone and of the table's length.
  for (size_t i = 0; i < n; ++i) {
    Vector& vector = *vectors[i];
    const Column& column = columns[i];
    if (vector.getType() != column.type || vector.sharedByTables()) return BasicTable::kNotOpened;
    bool fits = false;
    switch (column.width) {
      case Width::None: {
        if (!textTakesRows(vector, tableRows)) return BasicTable::kNotOpened;
        if (texts_[i].size() < static_cast<size_t>(rows)) texts_[i].resize(static_cast<size_t>(rows));
        continue;
      }
      case Width::Long:
        fits = fixedRoom<long long>(vector, tableRows, rows, rooms[i]);
        break;
      case Width::Int:
        fits = fixedRoom<int>(vector, tableRows, rows, rooms[i]);
        break;
      case Width::Double:
        fits = fixedRoom<double>(vector, tableRows, rows, rooms[i]);
        break;
    }
    if (!fits) return BasicTable::kNotOpened;
    mustGrow |= rooms[i] == nullptr;
  }
  if (mustGrow) {
    // The columns without room grow (which leaves their rows as they are); the pages past
    // them are asked for once all have grown.
    vector_storage::PagesAheadAfterwards pagesAhead;
    try {
      for (size_t i = 0; i < n; ++i) {
        const Column& column = columns[i];
        if (column.width == Width::None || rooms[i]) continue;
        rooms[i] = fixed_column_room::roomAfterGrowth(column.width, *vectors[i], rows);
        if (!rooms[i]) return BasicTable::kNotOpened;  // borrowed storage
      }
    } catch (const std::exception& e) {
      table.appendRefused(e, errMsg);
      return BasicTable::kRefused;
    }
  }
  rows_ = rows;
  return BasicTable::kAppended;
}

bool DirectRows::commit(unsigned char* nulls, std::string& errMsg) {
  BasicTable& table = *table_;
  const VectorPtr* vectors = table.columns_.data();
  const Column* columns = columns_.data();
  const size_t n = columns_.size();
  size_t i = 0;
  try {
    for (; i < n; ++i)
      if (columns[i].width == Width::None) static_cast<Text&>(*vectors[i]).appendViews(texts_[i].data(), rows_);
  } catch (const std::exception& e) {
    // The text columns before take their rows back; the others have not taken theirs.
    table.cutBackColumns(i + 1);
    table.appendRefused(e, errMsg);
    return false;
  }
  for (size_t c = 0; c < n; ++c) {
    if (columns[c].width != Width::None) fixed_column_room::takeWritten(columns[c].width, *vectors[c], rows_, nulls[c] != 0);
    nulls[c] = 0;
  }
  table.size_ += rows_;
  return true;
}

bool DirectRows::textColumnsTakeRows(INDEX tableRows) const noexcept {
  const VectorPtr* vectors = table_->columns_.data();
  for (size_t c : textColumns_) {
    Vector& vector = *vectors[c];
    if (vector.getType() != columns_[c].type || vector.sharedByTables() || !textTakesRows(vector, tableRows))
      return false;
  }
  return true;
}

template <class TextsAt>
bool DirectRows::appendTexts(INDEX rows, TextsAt textsAt, std::string& errMsg) {
  BasicTable& table = *table_;
  const VectorPtr* vectors = table.columns_.data();
  for (size_t c : textColumns_) {
    const auto [at, stride] = textsAt(c);
    const auto* views = reinterpret_cast<const std::string_view*>(at);
    if (rows > 1 && stride != sizeof(std::string_view)) {
      std::vector<std::string_view>& texts = texts_[c];
      if (texts.size() < static_cast<size_t>(rows)) texts.resize(static_cast<size_t>(rows));
      for (INDEX r = 0; r < rows; ++r)
        texts[static_cast<size_t>(r)] = *reinterpret_cast<const std::string_view*>(at + static_cast<size_t>(r) * stride);
      views = texts.data();
    }
    try {
      static_cast<Text&>(*vectors[c]).appendViews(views, rows);
    } catch (const std::exception& e) {
      // Every fixed-width column took its cells, the text columns before this one theirs.
      table.cutBackColumns(columns_.size());
      table.appendRefused(e, errMsg);
      return false;
    }
  }
  return true;
}

void DirectRows::noteNulls(size_t c, INDEX rows, const char* at, size_t stride) {
  const Width width = columns_[c].width;
  for (INDEX r = 0; r < rows; ++r) {
    if (!nullCell(width, at + static_cast<size_t>(r) * stride)) continue;
    table_->columns_[c]->setNullFlag(true);
    return;
  }
}

BasicTable::InPlaceResult DirectRows::appendRow(const void* const* values, const int* valueTypes,
                                                const unsigned char* nulls, std::string& errMsg) {
  if (!tableTakesRows()) return BasicTable::kNotOpened;
  BasicTable& table = *table_;
  const size_t n = columns_.size();
  const VectorPtr* vectors = table.columns_.data();
  const INDEX tableRows = table.size_;
  // The fixed-width columns class by class, each checked and given its cell; then the
  // STRING ones checked. The columns written before one that can't take the row give
  // their cells back (the table's length is changed only at the end).
  const Fixed* order = fixedOrder_.data();
  const size_t fixed = fixedOrder_.size();
  const size_t written = putFixedColumns(order, intsFrom_, doublesFrom_, fixed, vectors, TypedCells{values, valueTypes},
                                         [&](auto zero, Vector& vector, size_t c) {
                                           using T = decltype(zero);
                                           return putOne<T>(vector, tableRows, cellAt<T>(values[c]));
                                         });
  bool taken = written == fixed && textColumnsTakeRows(tableRows);
  for (size_t k = 0; taken && k < textColumns_.size(); ++k) {
    const size_t c = textColumns_[k];
    taken = valueTypes[c] != DT_STRING || values[c];
  }
  if (!taken) {
    giveBackCells(written, 1);
    return BasicTable::kNotOpened;
  }
  // The texts last: the one cell that calls out, and can fail.
  auto textOf = [&](size_t c) {
    const void* text = valueTypes[c] == DT_STRING ? values[c] : texts_[c].data();
    return std::pair(static_cast<const char*>(text), sizeof(std::string_view));
  };
  if (!appendTexts(1, textOf, errMsg)) return BasicTable::kRefused;
  // The null flags change only once the row is taken: a row given back leaves none set.
  if (anyNoted(nulls, n)) {
    for (size_t c = 0; c < n; ++c)
      if (nulls[c] && columns_[c].width != Width::None) noteNulls(c, 1, static_cast<const char*>(values[c]), 0);
  }
  table.size_ += 1;
  return BasicTable::kAppended;
}

void DirectRows::giveBackCells(size_t written, INDEX rows) noexcept {
  const VectorPtr* vectors = table_->columns_.data();
  for (size_t k = 0; k < written; ++k) vectors[fixedOrder_[k].column]->remove(rows);
}

BasicTable::InPlaceResult DirectRows::appendRows(INDEX rows, const void* const* values, const size_t* strides,
                                                 const int* valueTypes, const unsigned char* nulls,
                                                 std::string& errMsg) {
  if (rows <= 0 || !tableTakesRows()) return BasicTable::kNotOpened;
  // As appendRow: the fixed-width columns class by class, each checked and given its
  // cells, then the STRING ones checked; their texts once every column has passed.
  BasicTable& table = *table_;
  const VectorPtr* vectors = table.columns_.data();
  const INDEX tableRows = table.size_;
  const size_t n = columns_.size();
  const Fixed* order = fixedOrder_.data();
  const size_t fixed = fixedOrder_.size();
  const size_t written = putFixedColumns(order, intsFrom_, doublesFrom_, fixed, vectors, TypedCells{values, valueTypes},
                                         [&](auto zero, Vector& vector, size_t c) {
                                           return putMany<decltype(zero)>(vector, tableRows, rows, values[c], strides[c]);
                                         });
  bool taken = written == fixed && textColumnsTakeRows(tableRows);
  for (size_t k = 0; taken && k < textColumns_.size(); ++k) {
    const size_t c = textColumns_[k];
    taken = values[c] && valueTypes[c] == DT_STRING;
  }
  if (!taken) {
    giveBackCells(written, rows);
    return BasicTable::kNotOpened;
  }
  auto textsOf = [&](size_t c) { return std::pair(static_cast<const char*>(values[c]), strides[c]); };
  if (!appendTexts(rows, textsOf, errMsg)) return BasicTable::kRefused;
  // The null flags change only once the rows are taken.
  for (size_t c = 0; c < n; ++c)
    if (nulls[c] && columns_[c].width != Width::None) noteNulls(c, rows, static_cast<const char*>(values[c]), strides[c]);
  table.size_ += rows;
  return BasicTable::kAppended;
}

BasicTable::InPlaceResult DirectRows::appendRecords(INDEX rows, const void* first, size_t stride,
                                                    const unsigned* offsets, std::string& errMsg) {
  if (rows <= 0 || !tableTakesRows()) return BasicTable::kNotOpened;
  // As appendRows, each cell a field of the records, looked at for null as it is copied.
  BasicTable& table = *table_;
  const VectorPtr* vectors = table.columns_.data();
  const INDEX tableRows = table.size_;
  const Fixed* order = fixedOrder_.data();
  const size_t fixed = fixedOrder_.size();
  const auto* records = static_cast<const char*>(first);
  unsigned long long nulls = 0;
  size_t written;
  if (rows == 1) {
    written = putFixedColumns(order, intsFrom_, doublesFrom_, fixed, vectors, RecordFields{},
                              [&](auto zero, Vector& vector, size_t c) {
                                using T = decltype(zero);
                                const T v = cellAt<T>(records + offsets[c]);
                                // (A compare for an integer: the bit arithmetic of nullBit
                                // pays only in a loop that vectorises.)
                                if constexpr (std::is_integral_v<T>)
                                  nulls |= v == nullValueOf<T>();
                                else
                                  nulls |= nullBit(v);
                                return putOne<T>(vector, tableRows, v);
                              });
  } else {
    written = putFixedColumns(order, intsFrom_, doublesFrom_, fixed, vectors, RecordFields{},
                              [&](auto zero, Vector& vector, size_t c) {
                                return putMany<decltype(zero), true>(vector, tableRows, rows, records + offsets[c],
                                                                     stride, &nulls);
                              });
  }
  if (written != fixed || !textColumnsTakeRows(tableRows)) {
    giveBackCells(written, rows);
    return BasicTable::kNotOpened;
  }
  auto textsOf = [&](size_t c) { return std::pair(records + offsets[c], stride); };
  if (!appendTexts(rows, textsOf, errMsg)) return BasicTable::kRefused;
  // The null flags change only once the rows are taken.
  if (nulls) {
    for (size_t k = 0; k < fixed; ++k) noteNulls(order[k].column, rows, records + offsets[order[k].column], stride);
  }
  table.size_ += rows;
  return BasicTable::kAppended;
}

}  // namespace vlm
