/*
 * Joins column parts of differing types into one vector. commonColumnType folds the part types
 * pairwise through meet, starting from VOID, and throws as soon as two do not meet; concatColumns
 * then converts each part to the type and scale found and appends it in the order given.
 */
#include "engine/sql/column_concat.h"

#include <algorithm>

#include "engine/tables/column_values.h"
#include "engine/util/util.h"

namespace vlm::sql {

namespace column_concat_detail {

int integerRank(int type) {
  // The 0 doubles as the answer "not an integer" in meet; BOOL gets it too, so it meets only BOOL
  // and VOID.
  switch (type) {
    case DT_CHAR: return 1;
    case DT_SHORT: return 2;
    case DT_INT: return 3;
    case DT_LONG: return 4;
    default: return 0;
  }
}
bool isFloating(int type) { return type == DT_FLOAT || type == DT_DOUBLE; }
bool isText(int type) { return type == DT_STRING || type == DT_SYMBOL; }

// The type two column types meet in, or -1.
int meet(int a, int b) {
  if (a == b) return a;
  if (a == DT_VOID) return b;
  if (b == DT_VOID) return a;
  if (integerRank(a) && integerRank(b)) return integerRank(a) > integerRank(b) ? a : b;
  // Two equal types returned above, so FLOAT with FLOAT stays FLOAT, while FLOAT with INT becomes
  // DOUBLE here.
  if ((integerRank(a) || isFloating(a)) && (integerRank(b) || isFloating(b))) return DT_DOUBLE;
  if (isText(a) && isText(b)) return DT_STRING;
  return -1;
}

}  // namespace column_concat_detail

int commonColumnType(const std::vector<ConstantPtr>& parts, int& scale, const std::string& what) {
  int type = DT_VOID;
  scale = 0;
  for (const ConstantPtr& p : parts) {
    int t = p->getType();
    int met = column_concat_detail::meet(type, t);
    // The first type named is the one met so far, not that of one part: INT, DOUBLE, STRING
    // reports DOUBLE and STRING.
    if (met < 0)
      throw IncompatibleTypeException("The values of " + what + " have incompatible types " + getDataTypeName(type) +
                                      " and " + getDataTypeName(t) + ".");
    type = met;
    if (t == type && isDecimalType(t)) scale = std::max(scale, p->getScale());
  }
  return type;
}

VectorPtr concatColumns(const std::vector<ConstantPtr>& parts, const std::string& what) {
  int scale = 0;
  int type = commonColumnType(parts, scale, what);
  if (type == DT_VOID) type = DT_DOUBLE;  // only nulls: a numeric column of nulls
  INDEX total = 0;
  for (const ConstantPtr& p : parts) total += p->size();
  VectorPtr out;
  // The first part's own symbol pool keeps symbol ids when every part shares it.
  if (type == DT_SYMBOL && !parts.empty()) {
    out = parts[0]->getInstance().as<Vector>();
    if (out) out->resize(0);
  }
  if (!out) out = column_values::createColumn(type, scale, 0, total);
  for (const ConstantPtr& p : parts) {
    // An empty part adds no rows, but its type has already counted towards the common one.
    if (p->size() == 0) continue;
    ConstantPtr converted = column_values::toColumnType(p, p->size(), type, scale, what);
    // A vector part may come back as one scalar; it is repeated to the part's length so that the
    // rows of later parts keep their positions.
    if (converted->isScalar() && p->isVector()) converted = Util::createRepeatingVector(converted, p->size());
    if (!out->append(converted))
      throw RuntimeException("Failed to put the values of " + what + " into one " + getDataTypeName(type) + " vector.");
  }
  return out;
}

}  // namespace vlm::sql
