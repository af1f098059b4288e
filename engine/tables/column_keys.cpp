/*
 * Turns the rows of a column into byte strings whose equality stands for equality of the values.
 * The constructor picks one kind from the type and fills the buffer of that kind; appendKey then
 * switches on the same kind and reads that buffer, never the column. A key over several columns is
 * built by calling appendKey on each ColumnKeys in turn with one string.
 */
#include "engine/tables/column_keys.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/tables/column_values.h"

namespace vlm::column_keys_detail {

// Bytes go in as the machine stores them, so keys serve for equality, not for ordering.
template <class T>
void appendBytes(std::string& key, const T& v) {
  key.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

}  // namespace vlm::column_keys_detail

namespace vlm {

using namespace column_keys_detail;

ColumnKeys::ColumnKeys(const ConstantPtr& column, int type, int scale, INDEX rows, const std::string& columnName,
                       Use use) {
  bool ok = false;
  if (use == Use::Engine && (isArrayType(type) || type == DT_ANY)) {
    kind_ = Kind::Shown;
    texts_.resize(rows);
    bytes_.resize(static_cast<size_t>(rows));
    for (INDEX i = 0; i < rows; ++i) {
      // The null flag is kept beside the text, so a null and a value that prints the same stay
      // different keys.
      bytes_[static_cast<size_t>(i)] = column->isNull(i) ? 1 : 0;
      texts_[static_cast<size_t>(i)] = column->getString(i);
    }
    ok = true;
  } else if (type == DT_BOOL || (getCategoryOf(type) == INTEGRAL && type != DT_COMPRESS) || isTemporalType(type)) {
    kind_ = Kind::Integer;
    integers_.resize(rows);
    ok = column->getLong(0, rows, integers_.data());
  } else if (type == DT_FLOAT || type == DT_DOUBLE) {
    kind_ = Kind::Floating;
    floats_.resize(rows);
    ok = column->getDouble(0, rows, floats_.data());
    if (use == Use::Engine)
      for (double& v : floats_)
        if (std::isnan(v)) v = DOUBLE_NULL;
  } else if (type == DT_STRING || type == DT_SYMBOL || type == DT_BLOB) {
    kind_ = Kind::Text;
    texts_.resize(rows);
    ok = column->getString(0, rows, texts_.data());
  } else if (type == DT_DECIMAL32 || type == DT_DECIMAL64 || type == DT_DECIMAL128) {
    kind_ = Kind::Decimal;
    decimals_.resize(rows);
    // Values are read at the given scale: 1.5 at scale 2 is held as 150.
    ok = column->getDecimal128(0, rows, scale, decimals_.data());
  } else if (getCategoryOf(type) == BINARY) {
    kind_ = Kind::Binary;
    bytes_.resize(static_cast<size_t>(rows) * 16);
    ok = column->getBinary(0, rows, 16, bytes_.data());
  }
  // Reached both when no branch takes the type and when the column refuses the bulk read.
  if (!ok)
    throw RuntimeException("The column '" + columnName + "' of type " + column_values::typeText(type, scale) +
                           " can't be used as a key or sort column.");
}

void ColumnKeys::appendKey(INDEX row, std::string& key) const {
  switch (kind_) {
    case Kind::Integer: appendBytes(key, integers_[row]); break;
    case Kind::Floating: {
      double v = floats_[row];
      if (v == 0.0) v = 0.0;                                        // -0.0 and 0.0 are one key
      if (std::isnan(v)) v = std::numeric_limits<double>::quiet_NaN();  // every NaN is one key
      appendBytes(key, v);
      break;
    }
    case Kind::Text: appendText(texts_[row], key); break;
    case Kind::Decimal: appendBytes(key, decimals_[row]); break;
    case Kind::Binary: key.append(reinterpret_cast<const char*>(&bytes_[static_cast<size_t>(row) * 16]), 16); break;
    case Kind::Shown:
      key += static_cast<char>(bytes_[static_cast<size_t>(row)]);
      appendText(texts_[row], key);
      break;
  }
}

void ColumnKeys::appendText(std::string_view text, std::string& key) {
  // The length keeps neighbours apart: "ab","c" and "a","bc" would otherwise both give "abc".
  appendBytes(key, static_cast<uint32_t>(text.size()));
  key.append(text);
}

}  // namespace vlm
