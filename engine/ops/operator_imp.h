// The engine's operators on values: what script operators, builtin functions and the
// Python value classes call.
//
// Binary operators take the left and right operands; the forms with a heap take the
// calling session's heap first (none of them needs it today, the signature lets the
// interpreter and the module call every operator the same way). Unary operators take
// a second operand that they ignore (callers pass the shared void constant).
//
// Operand forms, promotion, null rules and messages are described in
// engine/ops/binary_plan.h and engine/ops/elementwise.h. In short: scalars broadcast,
// vectors of different lengths are refused, the smaller numeric type promotes, null in
// gives null out (comparisons treat null as the smallest value), integer `divide` and
// `mod` round toward negative infinity, a zero divisor gives null, `ratio` gives DOUBLE,
// and operands whose types cannot meet raise IncompatibleTypeException.
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm {

class OperatorImp {
 public:
  // ---- arithmetic ----------------------------------------------------------------------
  static ConstantPtr add(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr sub(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr multiply(const ConstantPtr& a, const ConstantPtr& b);
  // True division, always DOUBLE (Python's /).
  static ConstantPtr ratio(const ConstantPtr& a, const ConstantPtr& b);
  // Division: integral operands give the floor quotient, floating operands the exact quotient.
  static ConstantPtr divide(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr mod(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr power(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr add(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return add(a, b); }
  static ConstantPtr sub(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return sub(a, b); }
  static ConstantPtr multiply(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return multiply(a, b); }
  static ConstantPtr ratio(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return ratio(a, b); }
  static ConstantPtr divide(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return divide(a, b); }
  static ConstantPtr mod(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return mod(a, b); }
  static ConstantPtr power(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return power(a, b); }

  // ---- bits and logic ------------------------------------------------------------------
  static ConstantPtr bitAnd(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr bitOr(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr bitXor(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr shiftLeft(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr shiftRight(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr logicalAnd(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr logicalOr(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr bitAnd(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return bitAnd(a, b); }
  static ConstantPtr bitOr(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return bitOr(a, b); }
  static ConstantPtr bitXor(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return bitXor(a, b); }
  static ConstantPtr shiftLeft(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return shiftLeft(a, b); }
  static ConstantPtr shiftRight(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return shiftRight(a, b); }
  static ConstantPtr logicalAnd(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return logicalAnd(a, b); }
  static ConstantPtr logicalOr(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return logicalOr(a, b); }

  // ---- comparisons: BOOL results, null is the smallest value ---------------------------
  static ConstantPtr equal(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr ne(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr lt(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr le(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr gt(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr ge(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr equal(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return equal(a, b); }
  static ConstantPtr ne(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return ne(a, b); }
  static ConstantPtr lt(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return lt(a, b); }
  static ConstantPtr le(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return le(a, b); }
  static ConstantPtr gt(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return gt(a, b); }
  static ConstantPtr ge(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return ge(a, b); }
  // Whether `a` lies in the closed range `range` (a pair or two-element vector low,
  // high); a null bound leaves that side open.
  static ConstantPtr between(const ConstantPtr& a, const ConstantPtr& range);
  static ConstantPtr between(Heap* heap, const ConstantPtr& a, const ConstantPtr& range) { return between(a, range); }

  // ---- unary operators (the second operand is ignored) -----------------------------------
  static ConstantPtr neg(const ConstantPtr& a, const ConstantPtr& ignored);
  static ConstantPtr abs(const ConstantPtr& a, const ConstantPtr& ignored);
  static ConstantPtr logicalNot(const ConstantPtr& a, const ConstantPtr& ignored);
  static ConstantPtr neg(Heap* heap, const ConstantPtr& a, const ConstantPtr& ignored) { return neg(a, ignored); }
  static ConstantPtr abs(Heap* heap, const ConstantPtr& a, const ConstantPtr& ignored) { return abs(a, ignored); }
  static ConstantPtr logicalNot(Heap* heap, const ConstantPtr& a, const ConstantPtr& ignored) { return logicalNot(a, ignored); }

  // ---- membership and element access -------------------------------------------------------
  // Whether each element of `item` is in `container` (a vector, pair, matrix, set,
  // dictionary's keys, or a scalar): a BOOL of the item's shape.
  static ConstantPtr in(const ConstantPtr& item, const ConstantPtr& container);
  static ConstantPtr in(Heap* heap, const ConstantPtr& item, const ConstantPtr& container) { return in(item, container); }
  // `value[index]`: see engine/ops/element_access.h for the index forms.
  static ConstantPtr at(Heap* heap, const ConstantPtr& value, const ConstantPtr& index);
  // The positions (INT vector) of the true elements of a BOOL vector or scalar.
  static ConstantPtr at(const ConstantPtr& mask, const ConstantPtr& ignored);
  // `args` = [target, index, value]: assigns in place and returns the target.
  static ConstantPtr fillInPlace(Heap* heap, std::vector<ConstantPtr>& args);

  // ---- conversion ---------------------------------------------------------------------
  // `b` is an INT scalar holding a packed type and scale (packTypeAndScale).
  static ConstantPtr cast(const ConstantPtr& a, const ConstantPtr& b);
  static ConstantPtr cast(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) { return cast(a, b); }
  static ConstantPtr asInt(Heap* heap, const ConstantPtr& a, const ConstantPtr& ignored);
  static ConstantPtr asLong(Heap* heap, const ConstantPtr& a, const ConstantPtr& ignored);
  static ConstantPtr asDouble(Heap* heap, const ConstantPtr& a, const ConstantPtr& ignored);
  static ConstantPtr asString(Heap* heap, const ConstantPtr& a, const ConstantPtr& ignored);
  static ConstantPtr asSymbol(Heap* heap, const ConstantPtr& a, const ConstantPtr& ignored);
  static ConstantPtr date(Heap* heap, const ConstantPtr& a, const ConstantPtr& ignored);
  static ConstantPtr timestamp(Heap* heap, const ConstantPtr& a, const ConstantPtr& ignored);
  // `scale` is an integral scalar.
  static ConstantPtr asDecimal128(Heap* heap, const ConstantPtr& a, const ConstantPtr& scale);

  // ---- copies and builders ---------------------------------------------------------------
  // A copy that shares nothing the caller may change.
  static ConstantPtr copy(const ConstantPtr& a, const ConstantPtr& ignored);
  static ConstantPtr copy(Heap* heap, const ConstantPtr& a, const ConstantPtr& ignored) { return copy(a, ignored); }
  // A copy of the value and, recursively, of every value it holds (ANY vectors,
  // dictionaries, tables).
  static ConstantPtr deepCopy(Heap* heap, const ConstantPtr& a, const ConstantPtr& ignored);
  // A pair of two scalars, in their common type.
  static ConstantPtr pair(const ConstantPtr& first, const ConstantPtr& second);
  static ConstantPtr pair(Heap* heap, const ConstantPtr& first, const ConstantPtr& second) { return pair(first, second); }
  // The values from `first` to `last` inclusive, counting down when last < first: two
  // integral scalars (an INT or LONG vector) or two temporal scalars of one type.
  static ConstantPtr seq(const ConstantPtr& first, const ConstantPtr& last);
  static ConstantPtr seq(Heap* heap, const ConstantPtr& first, const ConstantPtr& last) { return seq(first, last); }
  // A matrix from columns (vectors, matrices, tables), or (type, rows, columns
  // [, column capacity [, default value]]) for a new one.
  static ConstantPtr matrix(Heap* heap, std::vector<ConstantPtr>& args);
  // An array vector from the end positions of its rows and the flat values.
  static ConstantPtr arrayVector(const ConstantPtr& index, const ConstantPtr& values);
  static ConstantPtr arrayVector(Heap* heap, const ConstantPtr& index, const ConstantPtr& values) { return arrayVector(index, values); }

  // ---- metaprogramming (implemented by the interpreter in engine/script) ---------------
  // Each takes its arguments as the script builtin named in the comment does and gives
  // a MetaCode value (evaluate: the value of the code).
  static ConstantPtr parseExpression(Heap* heap, std::vector<ConstantPtr>& args);  // parseExpr(text)
  static ConstantPtr expression(Heap* heap, std::vector<ConstantPtr>& args);       // expr(x, op, y ...)
  static ConstantPtr binaryExpr(Heap* heap, std::vector<ConstantPtr>& args);       // binaryExpr(x, y, op)
  static ConstantPtr makeCall(Heap* heap, std::vector<ConstantPtr>& args);         // makeCall(f, args...)
  static ConstantPtr sqlCol(Heap* heap, std::vector<ConstantPtr>& args);           // sqlCol(name, ...)
  static ConstantPtr sqlColAlias(Heap* heap, std::vector<ConstantPtr>& args);      // sqlColAlias(col, alias)
  static ConstantPtr evaluate(Heap* heap, std::vector<ConstantPtr>& args);         // eval(code)

  // ---- runtime -------------------------------------------------------------------------
  // The version text ("3.00.4.3 2025.10.23 LINUX x86_64"); its first word is the version.
  static ConstantPtr version(Heap* heap, const ConstantPtr& ignored1, const ConstantPtr& ignored2);
  // `args` = [name, value]: sets a dynamic configuration entry of the runtime.
  static ConstantPtr setDynamicConfig(Heap* heap, std::vector<ConstantPtr>& args);

  // ---- remote sessions (defined in engine/remote) ---------------------------------------
  // `args` = [host, port, user, password]: a connection handle to another engine.
  static ConstantPtr xdb(Heap* heap, std::vector<ConstantPtr>& args);
  // `args` = [handle, script] or [handle, function, arguments...]: the remote result.
  static ConstantPtr remoteRun(Heap* heap, std::vector<ConstantPtr>& args);

  // ---- stream tables and subscriptions (defined in engine/streaming) -------------------
  // Each takes its arguments as the script function of the same name does.
  static ConstantPtr streamTable(Heap* heap, std::vector<ConstantPtr>& args);  // (capacity:size, names, types) or (table)
  static ConstantPtr enableTablePersistence(Heap* heap, std::vector<ConstantPtr>& args);
  static ConstantPtr enableTableCachePurge(Heap* heap, std::vector<ConstantPtr>& args);
  static ConstantPtr disableTablePersistence(Heap* heap, std::vector<ConstantPtr>& args);
  static ConstantPtr clearTablePersistence(Heap* heap, std::vector<ConstantPtr>& args);
  static ConstantPtr setStreamTableTimestamp(Heap* heap, std::vector<ConstantPtr>& args);
  static ConstantPtr setStreamTableFilterColumn(Heap* heap, std::vector<ConstantPtr>& args);
  static ConstantPtr getStreamTableProperty(Heap* heap, std::vector<ConstantPtr>& args);
  static ConstantPtr getPersistenceMeta(Heap* heap, std::vector<ConstantPtr>& args);
  static ConstantPtr subscribeTable(Heap* heap, std::vector<ConstantPtr>& args);
  static ConstantPtr unsubscribeTable(Heap* heap, std::vector<ConstantPtr>& args);
  static ConstantPtr getStreamingStat(Heap* heap, std::vector<ConstantPtr>& args);
  static ConstantPtr getTopicProcessedOffset(Heap* heap, std::vector<ConstantPtr>& args);
  static ConstantPtr removeTopicOffset(Heap* heap, std::vector<ConstantPtr>& args);

  // ---- stream engines (defined in engine/streaming/engines) -----------------------------
  // A dictionary from engine type name to a table with one row per live engine of it.
  static ConstantPtr getStreamEngineStat(Heap* heap, std::vector<ConstantPtr>& args);
  static ConstantPtr getStreamEngine(Heap* heap, std::vector<ConstantPtr>& args);   // (name)
  static ConstantPtr dropStreamEngine(Heap* heap, std::vector<ConstantPtr>& args);  // (name)
};

}  // namespace vlm
