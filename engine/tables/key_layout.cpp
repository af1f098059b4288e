/*
 * Turns the key column values of a block of rows into keys of 64-bit words. The constructor
 * settles each column's kind and first word once; read then goes column by column, and readPart
 * spreads one column's values over all keys of the block, stepping words_ words from row to row.
 * Text columns also fill a second array of views with a numbering of its own. A type without a
 * kind and a value that can't be read end in the same refusal.
 */
#include "engine/tables/key_layout.h"

#include <xxhash.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/tables/column_values.h"
#include "engine_support/exceptions.h"

namespace vlm::key_layout_detail {

using Kind = KeyLayout::Part::Kind;

// The kind of key words of a column of `type`; false for a type that has no order.
bool kindOf(int type, Kind& kind) {
  // A type that falls in no branch leaves `kind` as it was; the constructor then refuses the
  // column.
  if (type == DT_BOOL || (getCategoryOf(type) == INTEGRAL && type != DT_COMPRESS) || isTemporalType(type)) {
    kind = Kind::Integer;
  } else if (type == DT_FLOAT || type == DT_DOUBLE) {
    kind = Kind::Floating;
  } else if (type == DT_STRING || type == DT_SYMBOL || type == DT_BLOB) {
    kind = Kind::Text;
  } else if (type == DT_DECIMAL32 || type == DT_DECIMAL64) {
    kind = Kind::Decimal64;
  } else if (type == DT_DECIMAL128) {
    kind = Kind::Decimal128;
  } else if (getCategoryOf(type) == BINARY) {
    kind = Kind::Binary;
  } else {
    return false;
  }
  return true;
}

[[noreturn]] void refuseType(const std::string& name, int type, int scale) {
  throw RuntimeException("The column '" + name + "' of type " + column_values::typeText(type, scale) +
                         " can't be used as a key or sort column.");
}

// FLOAT columns come here too, widened by getDouble, so their word is the bits of the double, not
// of the 4-byte float.
uint64_t doubleWord(double v) {
  if (v == 0.0) v = 0.0;                                            // -0.0 and 0.0 are one key
  if (std::isnan(v)) v = std::numeric_limits<double>::quiet_NaN();  // every NaN is one key
  uint64_t w;
  std::memcpy(&w, &v, sizeof w);
  return w;
}

}  // namespace vlm::key_layout_detail

namespace vlm {

using namespace key_layout_detail;

KeyLayout::KeyLayout(const std::vector<int>& types, const std::vector<int>& scales,
                     const std::vector<std::string>& names)
    : names_(names) {
  for (size_t i = 0; i < types.size(); ++i) {
    Part part{Kind::Integer, types[i], scales[i], words_};
    if (!kindOf(types[i], part.kind)) refuseType(names[i], types[i], scales[i]);
    // For INT, UUID and STRING columns the parts start at words 0, 1 and 3, and words_ ends at 4.
    words_ += part.kind == Kind::Decimal128 || part.kind == Kind::Binary ? 2 : 1;
    if (part.kind == Kind::Text) ++textParts_;
    parts_.push_back(part);
  }
}

void KeyLayout::read(const Constant* const* values, INDEX start, int count, uint64_t* words,
                     std::string_view* texts) const {
  int textPart = 0;
  for (size_t p = 0; p < parts_.size(); ++p) {
    readPart(parts_[p], names_[p], *values[p], start, count, words, texts, textPart);
    // Texts are numbered apart from words: with INT, STRING, STRING the two texts are 0 and 1
    // while their words are 1 and 2.
    if (parts_[p].kind == Kind::Text) ++textPart;
  }
}

void KeyLayout::readPart(const Part& part, const std::string& name, const Constant& values, INDEX start, int count,
                         uint64_t* words, std::string_view* texts, int textPart) const {
  // A scalar is read once and stands for every row.
  const bool scalar = values.isScalar();
  // `count` must not pass kBlock, as each buffer below holds that many values.
  const int n = scalar ? 1 : count;
  const INDEX from = scalar ? 0 : start;
  const int w = words_;
  uint64_t* out = words + part.word;
  bool ok = true;
  switch (part.kind) {
    case Kind::Integer: {
      long long buf[kBlock];
      ok = values.getLong(from, n, buf);
      for (int i = 0; ok && i < count; ++i) out[i * w] = static_cast<uint64_t>(buf[scalar ? 0 : i]);
      break;
    }
    case Kind::Floating: {
      double buf[kBlock];
      ok = values.getDouble(from, n, buf);
      for (int i = 0; ok && i < count; ++i) out[i * w] = doubleWord(buf[scalar ? 0 : i]);
      break;
    }
    case Kind::Decimal64: {
      long long buf[kBlock];
      ok = values.getDecimal64(from, n, part.scale, buf);
      for (int i = 0; ok && i < count; ++i) out[i * w] = static_cast<uint64_t>(buf[scalar ? 0 : i]);
      break;
    }
    case Kind::Decimal128: {
      int128 buf[kBlock];
      ok = values.getDecimal128(from, n, part.scale, buf);
      for (int i = 0; ok && i < count; ++i) std::memcpy(out + i * w, &buf[scalar ? 0 : i], 16);
      break;
    }
    case Kind::Binary: {
      unsigned char buf[kBlock * 16];
      ok = values.getBinary(from, n, 16, buf);
      for (int i = 0; ok && i < count; ++i) std::memcpy(out + i * w, buf + (scalar ? 0 : i) * 16, 16);
      break;
    }
    case Kind::Text: {
      const int stride = textParts_;
      for (int i = 0; i < count; ++i) {
        // Read by reference and not through a buffer, as the view kept in `texts` must outlive
        // this call.
        const std::string& text = values.getStringRef(scalar ? 0 : start + i);
        texts[i * stride + textPart] = text;
        out[i * w] = XXH3_64bits(text.data(), text.size());
      }
      break;
    }
  }
  // Names the type of the values given, which may differ from the column's.
  if (!ok) refuseType(name, values.getType(), values.getScale());
}

}  // namespace vlm
