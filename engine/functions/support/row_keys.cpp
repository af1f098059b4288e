/*
 * Gives rows that agree in every column the same small integer, so that callers can key or group
 * on one int per row. columnsOf breaks a value into columns and checks their shape; numberRows
 * then numbers the first column and folds in each further one by pairing ids and renumbering the
 * pairs. Value types matter only while a single column is numbered, since combinations are
 * compared as 64-bit integers.
 */
#include "engine/functions/support/row_keys.h"

#include "engine/functions/support/element_keys.h"
#include "engine/functions/support/group_ids.h"
#include "engine/tables/table.h"

namespace vlm::row_keys {

std::vector<ConstantPtr> columnsOf(const char* function, const ConstantPtr& value) {
  std::vector<ConstantPtr> columns;
  if (value->isTable()) {
    auto* t = static_cast<Table*>(value.get());
    for (INDEX c = 0; c < t->columns(); ++c) columns.push_back(t->getColumn(c));
  } else if (value->isVector() && value->getType() == DT_ANY) {
    for (INDEX i = 0; i < value->size(); ++i) columns.push_back(value->get(i));
  } else {
    // A scalar also lands here and is turned away by the isVector check below.
    columns.push_back(value);
  }
  // The loop below accepts an empty list, so a table without columns or an empty tuple must be
  // caught here.
  if (columns.empty())
    fnargs::throwArgument(function, std::string(function) + " expects a vector, a table, or a tuple of vectors of one length; "
                                                            "it got no column.");
  for (const ConstantPtr& c : columns)
    if (!c->isVector() || c->size() != columns[0]->size())
      fnargs::throwArgument(function, std::string(function) + " expects a vector, a table, or a tuple of vectors of one length.");
  return columns;
}

namespace row_keys_detail {
// Numbers the distinct values of one column.
INDEX numberColumn(const char* function, const ConstantPtr& column, INDEX rows, int* ids) {
  int type = column->getType();
  if (getTypeWidth(type) == 16 || isDecimalType(type)) {
    // 16-byte values by their bytes, decimals by their text: one view per element.
    std::vector<std::string> texts;
    std::vector<unsigned char> bytes;
    std::vector<std::string_view> views(rows);
    if (getTypeWidth(type) == 16) {
      bytes.resize(static_cast<size_t>(rows) * 16);
      if (rows > 0 && !column->getBinary(0, rows, 16, bytes.data()))
        fnargs::throwArgument(function, std::string(function) + " can't read a " + getDataTypeName(type) + " column.");
      for (INDEX i = 0; i < rows; ++i) views[i] = std::string_view(reinterpret_cast<const char*>(bytes.data()) + i * 16, 16);
    } else {
      texts.resize(rows);
      for (INDEX i = 0; i < rows; ++i) texts[i] = column->getString(i);
      // The views borrow the characters held in texts, which must stay unchanged until
      // numberDistinct returns.
      for (INDEX i = 0; i < rows; ++i) views[i] = texts[i];
    }
    return kernels::numberDistinct(views.data(), rows, ids);
  }
  if (type == DT_ANY || isArrayType(type))
    fnargs::throwArgument(function, std::string(function) + " can't compare values of type " + getDataTypeName(type) + ".");
  return fnargs::withKeys(function, column, [&](const auto* keys, INDEX n) {
    using K = std::decay_t<decltype(*keys)>;
    if constexpr (std::is_floating_point_v<K>) {
      std::vector<K> normal(keys, keys + n);  // NaN and the null sentinel are one null
      for (K& k : normal)
        if (isNullValue(k)) k = nullValueOf<K>();
      return kernels::numberDistinct(normal.data(), n, ids);
    } else {
      return kernels::numberDistinct(keys, n, ids);
    }
  });
}
}  // namespace row_keys_detail

INDEX numberRows(const char* function, const std::vector<ConstantPtr>& columns, INDEX rows, std::vector<int>& ids,
                 std::vector<INDEX>* firsts) {
  ids.assign(rows, 0);
  if (columns.empty()) {
    // With no columns all rows are equal: 5 rows give one group whose first row is 0, and 0 rows
    // give none.
    if (firsts) firsts->assign(rows > 0 ? 1 : 0, 0);
    return rows > 0 ? 1 : 0;
  }
  INDEX count = row_keys_detail::numberColumn(function, columns[0], rows, ids.data());
  if (columns.size() == 1 && !firsts) return count;
  std::vector<int> columnIds(rows);
  std::vector<long long> pairs(rows);
  for (size_t c = 1; c < columns.size(); ++c) {
    row_keys_detail::numberColumn(function, columns[c], rows, columnIds.data());
    // The running id fills the high half and the column's id the low half, so ids 3 and 5 give 3 *
    // 2^32 + 5 and different pairs never collide.
    for (INDEX i = 0; i < rows; ++i) pairs[i] = (static_cast<long long>(ids[i]) << 32) | static_cast<unsigned>(columnIds[i]);
    // Overwriting ids is fine because pairs already holds the old ones.
    count = kernels::numberDistinct(pairs.data(), rows, ids.data());
  }
  if (firsts) {
    firsts->assign(count, -1);
    // Going backwards lets the earliest row write last: ids 0, 1, 0 leave firsts as 0, 1.
    for (INDEX i = rows - 1; i >= 0; --i) (*firsts)[ids[i]] = i;
  }
  return count;
}

}  // namespace vlm::row_keys
