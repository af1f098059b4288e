#include "engine/tables/column_keys.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/tables/column_values.h"

namespace vlm::column_keys_detail {

template <class T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

template <class T>
void appendBytes(std::string& key, const T& v) {
  key.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

// Nulls first, NaN last, the rest by value.
int compareFloating(double a, double b) {
  bool aNull = a == DOUBLE_NULL, bNull = b == DOUBLE_NULL;
  if (aNull || bNull) return aNull == bNull ? 0 : (aNull ? -1 : 1);
  bool aNan = std::isnan(a), bNan = std::isnan(b);
  if (aNan || bNan) return aNan == bNan ? 0 : (aNan ? 1 : -1);
  return threeWay(a, b);
}

// 16-byte values are stored little-endian: compare from the most significant byte.
int compareBinary(const unsigned char* a, const unsigned char* b) {
  for (int i = 15; i >= 0; --i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

}  // namespace vlm::column_keys_detail

namespace vlm {

using namespace column_keys_detail;

ColumnKeys::ColumnKeys(const ConstantPtr& column, int type, int scale, INDEX rows, const std::string& columnName) {
  bool ok = false;
  if (type == DT_BOOL || (getCategoryOf(type) == INTEGRAL && type != DT_COMPRESS) || isTemporalType(type)) {
    kind_ = Kind::Integer;
    integers_.resize(rows);
    ok = column->getLong(0, rows, integers_.data());
  } else if (type == DT_FLOAT || type == DT_DOUBLE) {
    kind_ = Kind::Floating;
    floats_.resize(rows);
    ok = column->getDouble(0, rows, floats_.data());
  } else if (type == DT_STRING || type == DT_SYMBOL || type == DT_BLOB) {
    kind_ = Kind::Text;
    texts_.resize(rows);
    ok = column->getString(0, rows, texts_.data());
  } else if (type == DT_DECIMAL32 || type == DT_DECIMAL64 || type == DT_DECIMAL128) {
    kind_ = Kind::Decimal;
    decimals_.resize(rows);
    ok = column->getDecimal128(0, rows, scale, decimals_.data());
  } else if (getCategoryOf(type) == BINARY) {
    kind_ = Kind::Binary;
    bytes_.resize(static_cast<size_t>(rows) * 16);
    ok = column->getBinary(0, rows, 16, bytes_.data());
  }
  if (!ok)
    throw RuntimeException("The column '" + columnName + "' of type " + column_values::typeText(type, scale) +
                           " can't be used as a key or sort column.");
}

int ColumnKeys::compare(INDEX a, INDEX b) const {
  switch (kind_) {
    case Kind::Integer: return threeWay(integers_[a], integers_[b]);
    case Kind::Floating: return compareFloating(floats_[a], floats_[b]);
    case Kind::Text: return threeWay(texts_[a], texts_[b]);
    case Kind::Decimal: return threeWay(decimals_[a], decimals_[b]);
    case Kind::Binary: return compareBinary(&bytes_[static_cast<size_t>(a) * 16], &bytes_[static_cast<size_t>(b) * 16]);
  }
  return 0;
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
    case Kind::Text: {
      const std::string& s = texts_[row];
      appendBytes(key, static_cast<uint32_t>(s.size()));
      key.append(s);
      break;
    }
    case Kind::Decimal: appendBytes(key, decimals_[row]); break;
    case Kind::Binary: key.append(reinterpret_cast<const char*>(&bytes_[static_cast<size_t>(row) * 16]), 16); break;
  }
}

}  // namespace vlm
