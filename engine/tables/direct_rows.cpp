#include "engine/tables/direct_rows.h"

#include <typeinfo>

#include "engine/values/fixed_vector.h"
#include "engine/values/text_vector.h"
#include "engine/values/vector_storage.h"

namespace vlm {

namespace {

// Sets `room` to where `rows` more elements of `vector` (a FixedVector<T> of the table's
// `tableRows`) go without growing it: in its room, when they fit and their pages need no
// ask ahead; null when it must grow first. False when the column was resized outside the
// table.
template <class T>
inline bool roomWithoutGrowth(Vector& vector, INDEX tableRows, INDEX rows, void*& room) {
  auto& column = static_cast<FixedVector<T>&>(vector);
  INDEX size = column.FixedVector<T>::size();
  if (size != tableRows) return false;
  T* at = column.roomInPlace(rows);
  size_t from = static_cast<size_t>(size) * sizeof(T);
  size_t to = from + static_cast<size_t>(rows) * sizeof(T);
  if (at && !vector_storage::noPagesAheadFor(from, to, static_cast<size_t>(column.FixedVector<T>::capacity()) * sizeof(T)))
    at = nullptr;
  room = at;
  return true;
}

template <class T>
void* roomAfterGrowth(Vector& column, INDEX rows) {
  return static_cast<FixedVector<T>&>(column).roomFor(rows);
}

template <class T>
inline void takeWritten(Vector& column, INDEX rows, bool nullWritten) {
  static_cast<FixedVector<T>&>(column).takeWritten(rows, nullWritten);
}

using Text = TextVector<StringStore>;

}  // namespace

DirectRows::DirectRows(BasicTable& table, const std::vector<int>& types) {
  if (types.empty() || static_cast<size_t>(table.columns()) != types.size()) return;
  for (int type : types) {
    Kind kind;
    switch (type) {
      case DT_LONG:
      case DT_TIMESTAMP:
      case DT_NANOTIMESTAMP:
        kind = Kind::Long;
        break;
      case DT_INT:
        kind = Kind::Int;
        break;
      case DT_DOUBLE:
        kind = Kind::Double;
        break;
      case DT_STRING:
        kind = Kind::Text;
        break;
      default:
        columns_.clear();
        return;
    }
    columns_.push_back({kind, type, nullptr});
  }
  texts_.resize(types.size());
  table_ = &table;
}

BasicTable::InPlaceResult DirectRows::open(INDEX rows, std::string& errMsg) {
  BasicTable& table = *table_;
  const size_t n = columns_.size();
  if (table.isSharedTable() || table.publication_.inUse() || rows <= 0 || table.columns_.size() != n)
    return BasicTable::kNotOpened;
  // Local pointers: the compiler reads the vectors' own again after each write otherwise.
  const VectorPtr* vectors = table.columns_.data();
  Column* columns = columns_.data();
  const INDEX tableRows = table.size_;
  bool mustGrow = false;
  // Every column checked before any grows: of the writer's type, of the class its values
  // go into, the table's alone and of the table's length.
  for (size_t i = 0; i < n; ++i) {
    Vector& vector = *vectors[i];
    Column& column = columns[i];
    if (vector.getType() != column.type || vector.sharedByTables()) return BasicTable::kNotOpened;
    const std::type_info* cls = &typeid(vector);
    bool open = false;
    switch (column.kind) {
      case Kind::Long:
        open = cls == &typeid(FixedVector<long long>) && roomWithoutGrowth<long long>(vector, tableRows, rows, column.room);
        break;
      case Kind::Int:
        open = cls == &typeid(FixedVector<int>) && roomWithoutGrowth<int>(vector, tableRows, rows, column.room);
        break;
      case Kind::Double:
        open = cls == &typeid(FixedVector<double>) && roomWithoutGrowth<double>(vector, tableRows, rows, column.room);
        break;
      case Kind::Text: {
        auto& text = static_cast<Text&>(vector);
        if (cls != &typeid(Text) || !text.ownsElements() || text.Text::size() != tableRows)
          return BasicTable::kNotOpened;
        if (texts_[i].size() < static_cast<size_t>(rows)) texts_[i].resize(static_cast<size_t>(rows));
        column.room = nullptr;
        continue;
      }
    }
    if (!open) return BasicTable::kNotOpened;
    mustGrow |= column.room == nullptr;
  }
  if (mustGrow) {
    // The columns without room grow (which leaves their rows as they are); the pages past
    // them are asked for once all have grown.
    vector_storage::PagesAheadAfterwards pagesAhead;
    try {
      for (size_t i = 0; i < n; ++i) {
        Column& column = columns[i];
        if (column.kind == Kind::Text || column.room) continue;
        Vector& vector = *vectors[i];
        column.room = column.kind == Kind::Long  ? roomAfterGrowth<long long>(vector, rows)
                      : column.kind == Kind::Int ? roomAfterGrowth<int>(vector, rows)
                                                 : roomAfterGrowth<double>(vector, rows);
        if (!column.room) return BasicTable::kNotOpened;  // borrowed storage
      }
    } catch (const std::exception& e) {
      table.appendFailed(e, errMsg);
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
      if (columns[i].kind == Kind::Text) static_cast<Text&>(*vectors[i]).appendViews(texts_[i].data(), rows_);
  } catch (const std::exception& e) {
    // The text columns before take their rows back; the others have not taken theirs.
    table.cutBackColumns(i + 1);
    table.appendFailed(e, errMsg);
    return false;
  }
  for (size_t c = 0; c < n; ++c) {
    bool nullWritten = nulls[c] != 0;
    nulls[c] = 0;
    switch (columns[c].kind) {
      case Kind::Long:
        takeWritten<long long>(*vectors[c], rows_, nullWritten);
        break;
      case Kind::Int:
        takeWritten<int>(*vectors[c], rows_, nullWritten);
        break;
      case Kind::Double:
        takeWritten<double>(*vectors[c], rows_, nullWritten);
        break;
      case Kind::Text:
        break;
    }
  }
  table.size_ += rows_;
  return true;
}

}  // namespace vlm
