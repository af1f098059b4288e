/*
 * Holds the table of binary operators and answers lookups in both directions: from an operator to
 * its precedence and function name, and from a function name back to the operator. The table is
 * keyed by canonical spellings, so text as written has to go through canonicalBinaryOperator
 * before a lookup. Unary forms and compound assignments are not in the table; the functions
 * concerned test for them directly.
 */
#include "engine/script/operators.h"

namespace vlm::script {

namespace operators_detail {

struct BinaryOperatorInfo {
  const char* op;
  int precedence;
  const char* functionName;  // the engine function the operator calls
};

// An empty functionName marks an operator without an engine function of its own, such as not in;
// it still has a precedence. The other function names must stay distinct, because the reverse
// lookup stops at the first match.
constexpr BinaryOperatorInfo kBinaryOperators[] = {
    {"<-", PREC_APPEND, "<-_2"},
    {"or", PREC_OR, "or"},
    {"and", PREC_AND, "and"},
    {"==", PREC_COMPARE, "==_2"},
    {"!=", PREC_COMPARE, "!=_2"},
    {"<", PREC_COMPARE, "<_2"},
    {"<=", PREC_COMPARE, "<=_2"},
    {">", PREC_COMPARE, ">_2"},
    {">=", PREC_COMPARE, ">=_2"},
    {"in", PREC_COMPARE, "in"},
    {"not in", PREC_COMPARE, ""},
    {"like", PREC_COMPARE, "like"},
    {"not like", PREC_COMPARE, ""},
    {"ilike", PREC_COMPARE, "ilike"},
    {"not ilike", PREC_COMPARE, ""},
    {"between", PREC_COMPARE, "between"},
    {"not between", PREC_COMPARE, ""},
    {"eq", PREC_COMPARE, "eq"},
    {"ne", PREC_COMPARE, "ne"},
    {"lt", PREC_COMPARE, "lt"},
    {"le", PREC_COMPARE, "le"},
    {"gt", PREC_COMPARE, "gt"},
    {"ge", PREC_COMPARE, "ge"},
    {":", PREC_PAIR, ":_2"},
    {"..", PREC_PAIR, ".._2"},
    {"|", PREC_BITOR, "|_2"},
    {"^", PREC_BITXOR, "^_2"},
    {"&", PREC_BITAND, "&_2"},
    {"<<", PREC_SHIFT, "<<_2"},
    {">>", PREC_SHIFT, ">>_2"},
    {"+", PREC_ADD, "+_2"},
    {"-", PREC_ADD, "-_2"},
    {"*", PREC_MUL, "*_2"},
    {"/", PREC_MUL, "/_2"},
    {"\\", PREC_MUL, "\\_2"},
    {"%", PREC_MUL, "%_2"},
};

const BinaryOperatorInfo* findBinary(std::string_view op) {
  for (const auto& info : kBinaryOperators)
    if (op == info.op) return &info;
  return nullptr;
}

// The not forms are left out because they are two words, while isWordOperator is asked about one.
constexpr const char* kWordOperators[] = {"and", "or", "in", "like", "ilike", "between",
                                          "eq", "ne", "lt", "le", "gt", "ge"};

}  // namespace operators_detail

int binaryPrecedence(std::string_view op) {
  const auto* info = operators_detail::findBinary(op);
  return info ? info->precedence : -1;
}

std::string canonicalBinaryOperator(std::string_view written) {
  if (written == "=") return "==";
  if (written == "<>") return "!=";
  if (written == "&&") return "and";
  if (written == "||") return "or";
  return std::string(written);
}

bool isWordOperator(std::string_view word) {
  for (const char* w : operators_detail::kWordOperators)
    if (word == w) return true;
  return false;
}

std::string operatorFunctionName(std::string_view op, int arity) {
  if (arity == 1) {
    if (op == "-") return "-_1";
    if (op == "!") return "!_1";
    return "";
  }
  if (arity != 2) return "";
  const auto* info = operators_detail::findBinary(op);
  return info ? info->functionName : "";
}

// op and arity are written only on success; on false they keep the caller's values.
bool operatorOfFunctionName(std::string_view functionName, std::string& op, int& arity) {
  if (functionName == "-_1" || functionName == "!_1") {
    op = std::string(functionName.substr(0, 1));
    arity = 1;
    return true;
  }
  // Without this test an empty name would match the empty functionName of not in.
  if (functionName.empty()) return false;
  auto match = [&](const operators_detail::BinaryOperatorInfo& info) {
    if (functionName != info.functionName) return false;
    op = info.op;
    arity = 2;
    return true;
  };
  for (const auto& info : operators_detail::kBinaryOperators)
    if (match(info)) return true;
  return false;
}

bool isCompoundAssignment(std::string_view op) {
  // += passes, while <=, >=, == and != fail because their first character is not in the list.
  return op.size() == 2 && op[1] == '=' && std::string_view("+-*/\\%&|^").find(op[0]) != std::string_view::npos;
}

std::string compoundBaseOperator(std::string_view op) {
  return isCompoundAssignment(op) ? std::string(op.substr(0, 1)) : std::string();
}

}  // namespace vlm::script
