/*
 * Turns values meant for table columns into vectors of each column's own type, and writes rows
 * into existing columns. An append enters at prepareRows, which spreads a table or tuple into one
 * value per column, checks counts and lengths, then has toColumnType convert each one. There
 * choosePath picks a conversion from the types alone, and the chosen helper fills a new vector
 * block by block, throwing when a value would change. Nothing here modifies a table during
 * preparation; setRows alone writes in place, and expects values that are already converted.
 */
#include "engine/tables/column_values.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/tables/table.h"
#include "engine/util/util.h"

namespace vlm::column_values_detail {

// The route from a value to a column. Direct hands back the value itself, Nulls makes a column of
// nulls, and Refused becomes an error unless the value turns out to hold nothing but nulls. The
// others each have an append function that builds a new vector.
enum class Path { Direct, Nulls, Integer, Floating, Text, Decimal, Temporal, Refused };

bool isIntegerType(int t) { return t == DT_CHAR || t == DT_SHORT || t == DT_INT || t == DT_LONG; }
bool isFloatingType(int t) { return t == DT_FLOAT || t == DT_DOUBLE; }
bool isTextType(int t) { return t == DT_STRING || t == DT_SYMBOL; }
bool isPlainDecimal(int t) { return !isArrayType(t) && isDecimalType(t); }

// Temporal types that count a fixed unit: instants (family 1) and times of day
// (family 2), with the nanoseconds of their unit. A value moves between two types of
// one family by that ratio. MONTH is not among them: months differ in length.
struct TemporalUnit {
  // Family 0 marks a type without a fixed unit. sameTemporalFamily must test for it, or two
  // unlisted types would match each other as 0 == 0 and reach a division by a zero unit.
  int family = 0;
  long long nanos = 0;
};
TemporalUnit temporalUnit(int t) {
  constexpr long long second = 1000000000LL;
  switch (t) {
    case DT_DATE: return {1, 86400 * second};
    case DT_DATEHOUR: return {1, 3600 * second};
    case DT_DATETIME: return {1, second};
    case DT_TIMESTAMP: return {1, 1000000};
    case DT_NANOTIMESTAMP: return {1, 1};
    case DT_MINUTE: return {2, 60 * second};
    case DT_SECOND: return {2, second};
    case DT_TIME: return {2, 1000000};
    case DT_NANOTIME: return {2, 1};
    default: return {};
  }
}
bool sameTemporalFamily(int a, int b) {
  TemporalUnit x = temporalUnit(a), y = temporalUnit(b);
  return x.family != 0 && x.family == y.family;
}

// The order of the tests matters. VOID comes before ANY, so a VOID value becomes nulls even in an
// ANY column. Only types and scales are looked at here; whether each value fits is found out
// later, during conversion.
Path choosePath(int colType, int colScale, int valType, int valScale) {
  if (valType == DT_VOID) return Path::Nulls;
  if (colType == DT_ANY) return Path::Direct;
  // Plain decimals of one type still need equal scales, because their raw integers mean different
  // amounts: DECIMAL64(2) into DECIMAL64(4) passes on to the Decimal path, and the reverse ends as
  // Refused.
  if (colType == valType && (!isPlainDecimal(colType) || colScale == valScale)) return Path::Direct;
  if (isArrayType(colType) && valType == DT_ANY) return Path::Direct;  // rows given one by one; the column checks them
  if (isIntegerType(valType) && (isIntegerType(colType) || isFloatingType(colType))) return Path::Integer;
  if (isFloatingType(valType) && isFloatingType(colType)) return Path::Floating;
  if (isTextType(valType) && (isTextType(colType) || colType == DT_BLOB)) return Path::Text;
  if (isPlainDecimal(valType) && isPlainDecimal(colType) && valScale <= colScale) return Path::Decimal;
  if (sameTemporalFamily(valType, colType)) return Path::Temporal;
  return Path::Refused;
}

// Whether every element of the FLOAT or DOUBLE vector `value` is null (NaN counts as null).
bool floatingNullsOnly(const ConstantPtr& value) {
  constexpr int CHUNK = 1024;
  char nulls[CHUNK];
  for (INDEX start = 0, n = value->size(); start < n; start += CHUNK) {
    const int m = static_cast<int>(std::min<INDEX>(CHUNK, n - start));
    // A failed read answers false, as a real value does, so the column's refusal stands instead of
    // data silently turning into nulls.
    if (!value->isNull(start, m, nulls)) return false;
    for (int i = 0; i < m; ++i)
      if (!nulls[i]) return false;
  }
  return true;
}

// A vector that carries no value at all: an empty one, an ANY vector of nulls only (an
// all-None column from Python) or a floating vector of nulls only (an all-NaN column, as
// pandas reads an empty column of a file). It becomes nulls of whatever type the column
// has.
bool holdsNoValue(const ConstantPtr& value) {
  // Scalars stop here, so a null scalar of an unsuitable type is still refused; only a VOID one
  // becomes null, through choosePath.
  if (!value->isVector()) return false;
  if (value->size() == 0) return true;
  if (isFloatingType(value->getType())) return floatingNullsOnly(value);
  if (value->getType() != DT_ANY) return false;
  for (INDEX i = 0, n = value->size(); i < n; ++i) {
    ConstantPtr item = value->get(i);
    // A nested vector inside an ANY vector counts as a value, even when it is empty.
    if (!item->isScalar() || !item->isNull()) return false;
  }
  return true;
}

// Converts `rows` values in blocks, so a large column needs no second full-size buffer.
// `convertBlock(start, len)` reads and appends one block; false means the value could
// not be read in the needed form.
template <class F>
bool forEachBlock(INDEX rows, F&& convertBlock) {
  // The counter is wider than the block arguments so that stepping past the last row can't
  // overflow. The last block takes what is left, and zero rows succeed without a call.
  for (long long start = 0; start < rows; start += Util::BUF_SIZE) {
    int len = static_cast<int>(std::min<INDEX>(Util::BUF_SIZE, rows - start));
    if (!convertBlock(start, len)) return false;
  }
  return true;
}

[[noreturn]] void throwMisfit(const std::string& columnName, int colType, const std::string& valueText) {
  throw RuntimeException("The column '" + columnName + "' of type " + getDataTypeName(colType) +
                         " can't hold the value " + valueText + " exactly.");
}

// Integers into a narrower integer column or a floating column: each value must fit.
template <class T>
bool appendIntegers(const ConstantPtr& value, INDEX rows, const VectorPtr& out, T null, long long lo, long long hi,
                    const std::string& columnName, bool (Vector::*appendTyped)(const T*, int)) {
  long long in[Util::BUF_SIZE];
  T buf[Util::BUF_SIZE];
  return forEachBlock(rows, [&](INDEX start, int len) {
    if (!value->getLong(start, len, in)) return false;
    for (int i = 0; i < len; ++i) {
      long long v = in[i];
      // Null is tested before the range: LONG_NULL lies outside the bounds of the narrower columns
      // and would be reported as a misfit instead of becoming the column's own null.
      if (v == LONG_NULL) {
        buf[i] = null;
      } else if (v < lo || v > hi) {
        throwMisfit(columnName, out->getType(), std::to_string(v));
      } else {
        buf[i] = static_cast<T>(v);
      }
    }
    return (out.get()->*appendTyped)(buf, len);
  });
}

bool appendFloating(const ConstantPtr& value, INDEX rows, const VectorPtr& out, const std::string& columnName) {
  double in[Util::BUF_SIZE];
  // Only FLOAT values get here for a DOUBLE column, since DOUBLE into DOUBLE is Direct, and every
  // float is exact as a double, so no check is needed.
  if (out->getType() == DT_DOUBLE)
    return forEachBlock(rows, [&](INDEX start, int len) {
      return value->getDouble(start, len, in) && out->appendDouble(in, len);
    });
  float buf[Util::BUF_SIZE];
  return forEachBlock(rows, [&](INDEX start, int len) {
    if (!value->getDouble(start, len, in)) return false;
    for (int i = 0; i < len; ++i) {
      double v = in[i];
      if (v == DOUBLE_NULL) {
        buf[i] = FLOAT_NULL;
      } else {
        buf[i] = static_cast<float>(v);
        // The value must survive the trip to float and back: 0.5 does, while 0.1 returns as about
        // 0.1000000015 and is refused. NaN is let through explicitly because it never equals
        // itself.
        if (!std::isnan(v) && static_cast<double>(buf[i]) != v) throwMisfit(columnName, DT_FLOAT, Util::createDouble(v)->getString());
      }
    }
    return out->appendFloat(buf, len);
  });
}

bool appendTexts(const ConstantPtr& value, INDEX rows, const VectorPtr& out) {
  // One block of strings at most, reused by each block; a short column allocates only as many as
  // it has rows.
  std::vector<std::string> buf(std::min<INDEX>(rows, Util::BUF_SIZE));
  return forEachBlock(rows, [&](INDEX start, int len) {
    return value->getString(start, len, buf.data()) && out->appendString(buf.data(), len);
  });
}

// Reads and appends both use the column's scale, so the rescaling happens in the read: 1.25 stored
// at scale 2 as 125 arrives at scale 4 as 12500. The default branch serves DECIMAL128, as
// choosePath lets only plain decimals in.
bool appendDecimals(const ConstantPtr& value, INDEX rows, const VectorPtr& out, int scale) {
  switch (out->getType()) {
    case DT_DECIMAL32: {
      int buf[Util::BUF_SIZE];
      return forEachBlock(rows, [&](INDEX start, int len) {
        return value->getDecimal32(start, len, scale, buf) && out->appendDecimal32(buf, len, scale);
      });
    }
    case DT_DECIMAL64: {
      long long buf[Util::BUF_SIZE];
      return forEachBlock(rows, [&](INDEX start, int len) {
        return value->getDecimal64(start, len, scale, buf) && out->appendDecimal64(buf, len, scale);
      });
    }
    default: {
      int128 buf[Util::BUF_SIZE];
      return forEachBlock(rows, [&](INDEX start, int len) {
        return value->getDecimal128(start, len, scale, buf) && out->appendDecimal128(buf, len, scale);
      });
    }
  }
}

// Temporal values into a column of another unit of their family: a coarser unit is
// multiplied out; a finer one only when no value has digits the column can't hold.
// A value that would lose digits (or not fit) refuses the whole column, naming it.
bool appendTemporals(const ConstantPtr& value, INDEX rows, const VectorPtr& out, const std::string& columnName) {
  int from = value->getType(), to = out->getType();
  // Both units are non-zero and differ here: choosePath sends only two distinct types of one
  // family. DATE to DATETIME gives a ratio of 86400.
  long long fromNanos = temporalUnit(from).nanos, toNanos = temporalUnit(to).nanos;
  bool finer = toNanos < fromNanos;  // the column's unit is the finer one
  long long ratio = finer ? fromNanos / toNanos : toNanos / fromNanos;
  bool narrow = to != DT_TIMESTAMP && to != DT_NANOTIMESTAMP && to != DT_NANOTIME;  // 32-bit columns
  // The bound is used with both signs, so the lowest integer of the column's width is never
  // produced from a value.
  long long limit = narrow ? INT_MAX : LLONG_MAX;
  long long in[Util::BUF_SIZE];
  long long wide[Util::BUF_SIZE];
  int narrowed[Util::BUF_SIZE];
  return forEachBlock(rows, [&](INDEX start, int len) {
    if (!value->getLong(start, len, in)) return false;
    for (int i = 0; i < len; ++i) {
      long long v = in[i], r = 0;
      if (v == LONG_NULL) {
        // Both buffers are filled at each step, and the column's width decides at the end of the
        // block which one is appended.
        wide[i] = LONG_NULL;
        narrowed[i] = INT_NULL;
        continue;
      }
      // Tested before multiplying, so the product can't overflow. For DATE into DATETIME the bound
      // is 2147483647 / 86400 = 24855: day 24855 passes and day 24856 is refused. Towards a
      // coarser unit the remainder must be zero: 86400 seconds make day 1, but 90000 leave 3600
      // and are refused.
      bool exact = finer ? (v <= limit / ratio && v >= -(limit / ratio)) : v % ratio == 0;
      if (exact) {
        r = finer ? v * ratio : v / ratio;
        // Still needed after a division: 3000000000000000000 nanoseconds divide evenly into
        // 3000000000 seconds, which is more than a 32-bit DATETIME holds.
        exact = r <= limit && r >= -limit;
      }
      if (!exact)
        throw RuntimeException("The column '" + columnName + "' has type " + getDataTypeName(to) + " and can't take the " +
                               getDataTypeName(from) + " value " + Util::createTemporal(from, v)->getString() +
                               " without losing digits.");
      wide[i] = r;
      // For a 64-bit column this may cut the number off, which does no harm because only the wide
      // buffer is appended then.
      narrowed[i] = static_cast<int>(r);
    }
    return narrow ? out->appendInt(narrowed, len) : out->appendLong(wide, len);
  });
}

bool appendConvertedIntegers(const ConstantPtr& value, INDEX rows, const VectorPtr& out, const std::string& name) {
  // Past this bound neighbouring integers begin to share a float: 16777217 would become 16777216.
  // The test is a plain range, so larger integers that happen to be exact, such as 16777218, are
  // refused too.
  constexpr long long floatExact = 1LL << 24;   // integers a FLOAT holds exactly
  constexpr long long doubleExact = 1LL << 53;  // integers a DOUBLE holds exactly
  switch (out->getType()) {
    case DT_CHAR:
      return appendIntegers<char>(value, rows, out, CHAR_NULL, CHAR_MIN + 1, CHAR_MAX, name, &Vector::appendChar);
    case DT_SHORT:
      // The lower bound leaves out the type's minimum: -32767 is accepted and -32768 refused. INT
      // below follows the same rule, while LONG takes the full range because its values need no
      // narrowing.
      return appendIntegers<short>(value, rows, out, SHORT_NULL, SHRT_MIN + 1, SHRT_MAX, name, &Vector::appendShort);
    case DT_INT:
      return appendIntegers<int>(value, rows, out, INT_NULL, INT_MIN + 1LL, INT_MAX, name, &Vector::appendInt);
    case DT_LONG:
      return appendIntegers<long long>(value, rows, out, LONG_NULL, LLONG_MIN, LLONG_MAX, name, &Vector::appendLong);
    case DT_FLOAT:
      return appendIntegers<float>(value, rows, out, FLOAT_NULL, -floatExact, floatExact, name, &Vector::appendFloat);
    default:
      return appendIntegers<double>(value, rows, out, DOUBLE_NULL, -doubleExact, doubleExact, name,
                                    &Vector::appendDouble);
  }
}

}  // namespace vlm::column_values_detail

namespace vlm::column_values {

using namespace column_values_detail;

std::string typeText(int type, int scale) {
  std::string text = getDataTypeName(type);
  if (isDecimalType(type)) {
    std::string digits = "(" + std::to_string(scale) + ")";
    // Array type names end in "[]", so the scale goes in before those two characters: DECIMAL64[]
    // with scale 2 reads DECIMAL64(2)[].
    text.insert(isArrayType(type) ? text.size() - 2 : text.size(), digits);
  }
  return text;
}

INDEX rowsOf(const ConstantPtr& value, int columnType) {
  if (value->isScalar()) return 1;
  if (value->isVector()) return value->size();
  return columnType == DT_ANY ? 1 : -1;
}

VectorPtr createColumn(int type, int scale, INDEX size, INDEX capacity) {
  VectorPtr column = isArrayType(type) ? Util::createArrayVector(type, size, capacity, 0, 0, true, scale)
                                       : Util::createVector(type, size, capacity, true, scale);
  // The factories answer null for a type they can't build; turning that into an exception lets
  // callers use the result unchecked.
  if (!column) throw RuntimeException("A table column can't have the type " + typeText(type, scale) + ".");
  return column;
}

void setRows(Vector& column, const std::vector<INDEX>& positions, const ConstantPtr& values, const std::string& name) {
  if (positions.empty()) return;
  const INDEX n = static_cast<INDEX>(positions.size());
  if (column.getType() != DT_ANY) {
    VectorPtr index = Util::createVector(DT_INT, n);
    // A refusal of the whole set is not reported here: control falls through to the loop, which
    // tries row by row and throws at the first row refused.
    if (index->setInt(0, n, positions.data()) && column.set(index, values)) return;
  }
  // Going upwards makes the last row win for a repeated position: with positions 3, 3 row 3 ends
  // up with values[1].
  for (INDEX i = 0; i < n; ++i) {
    bool ok = values->isScalar() ? column.set(positions[i], values) : column.set(positions[i], values, i);
    if (!ok) throw RuntimeException("The column '" + name + "' refused the updated values.");
  }
}

ConstantPtr toColumnType(const ConstantPtr& value, INDEX rows, int columnType, int columnScale,
                         const std::string& columnName) {
  int valueType = value->getType();
  int valueScale = value->getScale();
  Path path = choosePath(columnType, columnScale, valueType, valueScale);
  // This is the caller's own object, not a copy, so the result must not be modified as if it were
  // new.
  if (path == Path::Direct) return value;
  // The scan of the elements runs only for a value about to be refused, so ordinary appends don't
  // pay for it. An all-NaN DOUBLE vector for an INT column is rescued here.
  if (path == Path::Refused && holdsNoValue(value)) path = Path::Nulls;
  auto refuse = [&]() {
    return RuntimeException("The column '" + columnName + "' has type " + typeText(columnType, columnScale) +
                            " and can't take a value of type " + typeText(valueType, valueScale) + ".");
  };
  if (path == Path::Refused) throw refuse();
  // Starts empty with room for all rows, since the helpers append; a starting size of `rows` would
  // leave zeroed values in front of them.
  VectorPtr out = createColumn(columnType, columnScale, 0, rows);
  bool ok = true;
  switch (path) {
    // Growing the empty column is what supplies the nulls; createColumn's own size argument would
    // give zeroes.
    case Path::Nulls: ok = out->resize(rows); break;
    case Path::Integer: ok = appendConvertedIntegers(value, rows, out, columnName); break;
    case Path::Floating: ok = appendFloating(value, rows, out, columnName); break;
    case Path::Text: ok = appendTexts(value, rows, out); break;
    case Path::Temporal: ok = appendTemporals(value, rows, out, columnName); break;
    case Path::Decimal:
      // Errors from the decimal reads and appends don't come from this file's helpers, so the
      // column's name and type are added here; the integer, floating and temporal helpers name the
      // column themselves.
      try {
        ok = appendDecimals(value, rows, out, columnScale);
      } catch (const RuntimeException& e) {
        throw RuntimeException("The values for column '" + columnName + "' don't fit its type " +
                               typeText(columnType, columnScale) + ": " + e.what());
      }
      break;
    default: break;
  }
  if (!ok) throw refuse();
  return out;
}

PreparedRows prepareRows(const std::vector<ConstantPtr>& values, const std::vector<std::string>& names,
                         const std::vector<int>& types, const std::vector<int>& scales) {
  std::vector<ConstantPtr> list = values;
  if (values.size() == 1 && values[0] && values[0]->isTable()) {
    const Table* source = static_cast<const Table*>(values[0].get());
    list.clear();
    // Columns are matched by position; the source table's column names are not compared with
    // `names`.
    for (INDEX i = 0, n = source->columns(); i < n; ++i) list.push_back(source->getColumn(i));
  } else if (values.size() == 1 && names.size() > 1 && values[0] && values[0]->isVector() &&
             values[0]->getType() == DT_ANY && values[0]->size() == static_cast<INDEX>(names.size())) {
    // One tuple with a value (or a column) per column: a row.
    list.clear();
    // For three columns, the tuple (1, 2.5, "a") becomes three one-row values. With a single
    // column an ANY vector is left whole, as it may be that column's data; a tuple of another
    // length fails the count check below.
    for (INDEX i = 0, n = values[0]->size(); i < n; ++i) list.push_back(values[0]->get(i));
  }
  if (list.size() != names.size())
    throw RuntimeException("The number of columns to append (" + std::to_string(list.size()) +
                           ") doesn't match the table's column count (" + std::to_string(names.size()) + ").");
  PreparedRows prepared;
  // Index of the column that set the row count, kept for the error message; -1 until then. Scalars
  // are not repeated to match: a scalar beside a five-row vector is a length mismatch, 1 against
  // 5.
  INDEX first = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    const ConstantPtr& value = list[i];
    if (!value) throw RuntimeException("The value for column '" + names[i] + "' is an empty value.");
    INDEX rows = rowsOf(value, types[i]);
    if (rows < 0)
      throw RuntimeException("The value for column '" + names[i] + "' must be a scalar or a vector, not a " +
                             getDataFormName(value->getForm()) + ".");
    if (first < 0) {
      first = static_cast<INDEX>(i);
      prepared.rows = rows;
    } else if (rows != prepared.rows) {
      throw RuntimeException("The columns to append have different lengths: column '" + names[i] + "' has " +
                             std::to_string(rows) + " rows, column '" + names[first] + "' has " +
                             std::to_string(prepared.rows) + ".");
    }
  }
  // Conversion waits until every length has been checked, so a mismatch in the last column costs
  // no converted vectors.
  for (size_t i = 0; i < list.size(); ++i)
    prepared.values.push_back(toColumnType(list[i], prepared.rows, types[i], scales[i], names[i]));
  return prepared;
}

}  // namespace vlm::column_values
