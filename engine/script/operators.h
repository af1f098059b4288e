// Operators of engine script: their precedence and their engine function names.
//
// Binary operators, lowest precedence first (all left-associative):
//   <-                                  append in place
//   or ||                               logical or
//   and &&                              logical and
//   == != < <= > >= (= and <> too)      comparison; also the words in, like, ilike,
//   between, eq, ne, lt, le, gt, ge     and not in, not like, not ilike, not between
//   : ..                                pair, inclusive range
//   |                                   bitwise or
//   ^                                   bitwise xor
//   &                                   bitwise and
//   << >>                               shifts
//   + -                                 additive
//   * / \ %                             multiplicative (\ is true division)
// then unary - and ! (not), then postfix call, index, member and partial application.
#pragma once

#include <string>
#include <string_view>

namespace vlm::script {

enum Precedence : int {
  PREC_ALIAS = -2,   // expr as name: only in argument lists, select lists and parentheses
  PREC_SQL = -1,     // select, exec, update, delete, insert: they take every clause that follows
  PREC_LOWEST = 0,   // lambdas, whose body takes every operator that follows
  PREC_APPEND = 1,
  PREC_OR = 2,
  PREC_AND = 3,
  PREC_COMPARE = 4,
  PREC_PAIR = 5,
  PREC_BITOR = 6,
  PREC_BITXOR = 7,
  PREC_BITAND = 8,
  PREC_SHIFT = 9,
  PREC_ADD = 10,
  PREC_MUL = 11,
  PREC_UNARY = 12,
  PREC_POSTFIX = 13,
  PREC_PRIMARY = 14,
};

// Precedence of a canonical binary operator ("+", "==", "and", "not in" ...); -1
// when `op` is not one.
int binaryPrecedence(std::string_view op);

// Canonical form of a binary operator as written: "=" and "==" give "==", "<>" gives
// "!=", "&&" gives "and", "||" gives "or"; others are returned unchanged.
std::string canonicalBinaryOperator(std::string_view written);

// Whether a word is an infix operator when it follows an operand (and, in, like ...).
bool isWordOperator(std::string_view word);

// Name of the engine function that implements an operator with `arity` operands:
// "+_2", "-_1", "\\_2", "and", "in" ...; empty when there is none.
std::string operatorFunctionName(std::string_view op, int arity);

// The operator of an engine operator function name ("+_2" gives "+" with arity 2);
// false when the name is not an operator function.
bool operatorOfFunctionName(std::string_view functionName, std::string& op, int& arity);

// Compound assignment operators ("+=", ...) and the binary operator each applies.
bool isCompoundAssignment(std::string_view op);
std::string compoundBaseOperator(std::string_view op);

}  // namespace vlm::script
