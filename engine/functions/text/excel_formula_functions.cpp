// convertExcelFormula(formula, [colStart="A"], [colEnd], [rowStart=1], [rowEnd]): the
// script of a spreadsheet formula over a block of cells whose columns are the table
// columns named by their letters and whose rows are the table rows from rowStart.
// With rowStart 1:
//   B3          ->  B[2]                 one cell (row r is position r - rowStart)
//   A1:A10      ->  A[0:10]              part of a column
//   A1:A<end>   ->  A                    a whole column (rowEnd given)
//   A1:B10      ->  join(A[0:10], B[0:10])   the cells of a block, column after column
// Functions map to the engine's (SUM sum, AVERAGE avg, IF iif ...), operators to
// script operators (^ pow, & string concatenation, = ==, <> !=); $ marks are ignored.
// A reference outside the block, an unknown function or bad syntax is an error naming
// the place.
#include <cctype>
#include <map>

#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"
#include "engine/util/util.h"

namespace vlm::excel_formula_functions {

using fnargs::throwArgument;

// Translates a spreadsheet formula into script text in one left-to-right pass, without building a
// tree. convertExcelFormulaFn turns the optional limits into numbers, checks their order and hands
// them to a Converter, whose run() enters a chain of methods, one per precedence level, from
// comparison down to primary. Each level returns the script of what it consumed and leaves the
// shared pos_ just after it, so that its caller can wrap the piece in parentheses. Names and cells
// are settled in nameOrReference, against the function table and the block limits; fail() throws
// and so ends the whole conversion.
const std::map<std::string, std::string>& functionNames() {
  // Keys must be upper case, since nameOrReference upper-cases a name before it looks here.
  static const std::map<std::string, std::string> names = {
      {"ABS", "abs"},       {"AND", "and"},       {"AVERAGE", "avg"},     {"COUNT", "count"},   {"EXP", "exp"},
      {"IF", "iif"},        {"LN", "log"},        {"LOG10", "log10"},     {"MAX", "max"},       {"MEDIAN", "med"},
      {"MIN", "min"},       {"MOD", "mod"},       {"NOT", "not"},         {"OR", "or"},         {"POWER", "pow"},
      {"PRODUCT", "prod"},  {"ROUND", "round"},   {"SQRT", "sqrt"},       {"STDEV", "std"},     {"STDEV.S", "std"},
      {"STDEV.P", "stdp"},  {"SUM", "sum"},       {"SUMSQ", "sum2"},      {"VAR", "var"},       {"VAR.S", "var"},
      {"VAR.P", "varp"},    {"FLOOR", "floor"},   {"CEILING", "ceil"},    {"SIGN", "signum"},   {"LOG", "log10"},
  };
  return names;
}

// Column letters as a 1-based number ("A" 1, "Z" 26, "AA" 27).
long long columnNumber(const std::string& letters) {
  long long n = 0;
  // Digits run from 1 to 26 with no zero: "AB" gives 1, then 1 * 26 + 2 = 28. Lower-case letters
  // give the same number.
  for (char c : letters) n = n * 26 + (std::toupper(static_cast<unsigned char>(c)) - 'A' + 1);
  return n;
}

class Converter {
 public:
  // Both starts are 1-based; an end of 0 leaves that side of the block open.
  Converter(std::string text, long long colStart, long long colEnd, long long rowStart, long long rowEnd)
      : text_(std::move(text)), colStart_(colStart), colEnd_(colEnd), rowStart_(rowStart), rowEnd_(rowEnd) {}

  std::string run() {
    skipSpace();
    if (peek() == '=') ++pos_;
    std::string out = comparison();
    skipSpace();
    // comparison() stops at the first character it cannot use, so the rest must be tested here:
    // "A1 B1" would otherwise convert as A1 alone.
    if (pos_ < text_.size()) fail("unexpected '" + text_.substr(pos_, 1) + "'");
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throwArgument("convertExcelFormula", "convertExcelFormula: " + why + " at position " + std::to_string(pos_ + 1) +
                                             " of the formula.");
  }
  // The '\0' at the end matches no digit, letter or operator, which lets the scanning loops stop
  // without a bounds test of their own.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void skipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  bool accept(const std::string& op) {
    skipSpace();
    // Near the end compare() sees fewer characters than op has and reports a difference, so no
    // length test is needed. On a mismatch only the spaces have been consumed.
    if (text_.compare(pos_, op.size(), op) != 0) return false;
    pos_ += op.size();
    return true;
  }

  std::string comparison() {
    std::string left = concatenation();
    // The two-character operators must be tried first: "<" would otherwise match the start of "<="
    // or "<>" and leave the second character to break the right operand.
    for (const char* op : {"<>", "<=", ">=", "=", "<", ">"}) {
      if (!accept(op)) continue;
      std::string o = op;
      std::string script = o == "=" ? "==" : o == "<>" ? "!=" : o;
      return "(" + left + " " + script + " " + concatenation() + ")";
    }
    return left;
  }
  std::string concatenation() {
    // Both operands are wrapped in string() so that numbers are joined as text: 1&2 gives
    // (string(1) + string(2)), not a sum.
    std::string left = additive();
    while (accept("&")) left = "(string(" + left + ") + string(" + additive() + "))";
    return left;
  }
  std::string additive() {
    std::string left = multiplicative();
    while (true) {
      // Wrapping left on each turn makes the chain group from the left: 5-2-1 gives ((5 - 2) - 1).
      // The parentheses also keep the formula's grouping whatever precedence the script gives its
      // operators.
      if (accept("+")) left = "(" + left + " + " + multiplicative() + ")";
      else if (accept("-")) left = "(" + left + " - " + multiplicative() + ")";
      else return left;
    }
  }
  std::string multiplicative() {
    std::string left = power();
    while (true) {
      // Division is written with the script's backslash operator; the doubled backslash in the
      // literal is one character in the output.
      if (accept("*")) left = "(" + left + " * " + power() + ")";
      else if (accept("/")) left = "(" + left + " \\ " + power() + ")";
      else return left;
    }
  }
  std::string power() {
    // Operands come from unary(), so a sign binds tighter than ^: -2^2 gives pow((-2), 2). Chains
    // group from the left: 2^3^2 gives pow(pow(2, 3), 2).
    std::string left = unary();
    while (accept("^")) left = "pow(" + left + ", " + unary() + ")";
    return left;
  }
  std::string unary() {
    if (accept("-")) return "(-" + unary() + ")";
    if (accept("+")) return unary();
    std::string v = primary();
    while (accept("%")) v = "(" + v + " \\ 100)";
    return v;
  }

  std::string primary() {
    skipSpace();
    char c = peek();
    if (c == '(') {
      ++pos_;
      std::string inner = comparison();
      if (!accept(")")) fail("expected ')'");
      return "(" + inner + ")";
    }
    if (c == '"') return stringLiteral();
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return number();
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '$') return nameOrReference();
    fail(c ? "unexpected '" + std::string(1, c) + "'" : "the formula ends too early");
  }

  std::string stringLiteral() {
    std::string out;
    ++pos_;
    while (true) {
      if (pos_ >= text_.size()) fail("a text is not closed");
      char c = text_[pos_++];
      if (c == '"') {
        if (peek() != '"') break;
        ++pos_;  // "" is one quote
      }
      // A doubled quote reaches this line as one quote, and is escaped the script's way along with
      // backslashes: "a""b" becomes "a\"b".
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return "\"" + out + "\"";
  }

  std::string number() {
    size_t start = pos_;
    while (std::isdigit(static_cast<unsigned char>(peek())) || peek() == '.') ++pos_;
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
    }
    std::string digits = text_.substr(start, pos_ - start);
    // A leading zero is added when the number starts with its point: .5 becomes 0.5. Other
    // spellings pass through unchanged.
    return digits.find_first_of(".eE") == std::string::npos ? digits : (digits.front() == '.' ? "0" + digits : digits);
  }

  // A cell (column letters and a row), as 1-based numbers; false when the text at pos_
  // is not one.
  bool cell(long long& col, long long& row) {
    // Kept so that a failed attempt can be undone: the caller rescans the same characters as a
    // name.
    size_t start = pos_;
    if (peek() == '$') ++pos_;
    size_t letters = pos_;
    while (std::isalpha(static_cast<unsigned char>(peek()))) ++pos_;
    std::string cols = text_.substr(letters, pos_ - letters);
    if (peek() == '$') ++pos_;
    size_t digits = pos_;
    while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
    // The character after the digits decides too: LOG10( has the shape of column LOG, row 10, but
    // the parenthesis makes it a function. The limit of three letters also keeps column numbers
    // small, ZZZ being 18278.
    if (cols.empty() || cols.size() > 3 || digits == pos_ || std::isalpha(static_cast<unsigned char>(peek())) ||
        peek() == '(' || peek() == '.') {
      pos_ = start;
      return false;
    }
    col = columnNumber(cols);
    row = std::stoll(text_.substr(digits, pos_ - digits));
    return true;
  }

  std::string columnName(long long col) const {
    std::string s;
    // Inverse of columnNumber, building from the last letter. The n - 1 accounts for the missing
    // zero digit: 28 gives 27 % 26 = 1, "B", then 27 / 26 = 1, "A", so "AB".
    for (long long n = col; n > 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
    return s;
  }

  void checkCell(long long col, long long row) {
    // Must pass before columnPart runs, which subtracts rowStart_ and would give a negative
    // position for an earlier row.
    if (col < colStart_ || (colEnd_ > 0 && col > colEnd_))
      fail("the column " + columnName(col) + " is outside the columns " + columnName(colStart_) + ":" +
           (colEnd_ > 0 ? columnName(colEnd_) : std::string("")));
    if (row < rowStart_ || (rowEnd_ > 0 && row > rowEnd_))
      fail("the row " + std::to_string(row) + " is outside the rows from " + std::to_string(rowStart_) +
           (rowEnd_ > 0 ? " to " + std::to_string(rowEnd_) : std::string("")));
  }

  std::string columnPart(long long col, long long r0, long long r1) {
    std::string name = columnName(col);
    if (r0 == rowStart_ && rowEnd_ > 0 && r1 == rowEnd_) return name;
    if (r0 == r1) return name + "[" + std::to_string(r0 - rowStart_) + "]";
    // The end of a script range is exclusive, hence the + 1: with rowStart 2, A2:A5 becomes
    // A[0:4].
    return name + "[" + std::to_string(r0 - rowStart_) + ":" + std::to_string(r1 - rowStart_ + 1) + "]";
  }

  std::string nameOrReference() {
    long long c0, r0;
    if (cell(c0, r0)) {
      checkCell(c0, r0);
      if (!accept(":")) return columnPart(c0, r0, r0);
      skipSpace();
      long long c1, r1;
      if (!cell(c1, r1)) fail("expected a cell after ':'");
      checkCell(c1, r1);
      // Corners may come in any order. Sorting columns and rows separately turns B1:A10 into
      // A1:B10, as the loop and the ranges below need.
      if (c1 < c0) std::swap(c0, c1);
      if (r1 < r0) std::swap(r0, r1);
      if (c0 == c1) return columnPart(c0, r0, r1);
      std::string cells = columnPart(c0, r0, r1);
      // The joins nest to the left, one column at a time: A1:C2 gives join(join(A[0:2], B[0:2]),
      // C[0:2]).
      for (long long c = c0 + 1; c <= c1; ++c) cells = "join(" + cells + ", " + columnPart(c, r0, r1) + ")";
      return cells;
    }
    size_t start = pos_;
    while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '.' || peek() == '_') ++pos_;
    std::string name = Util::upper(text_.substr(start, pos_ - start));
    // Tested before the parenthesis is required, as these constants stand without one.
    if (name == "TRUE" || name == "FALSE") return name == "TRUE" ? "true" : "false";
    if (!accept("(")) fail("[" + name + "] is neither a cell nor a function call");
    auto it = functionNames().find(name);
    if (it == functionNames().end()) fail("the function " + name + " has no counterpart");
    std::string args;
    // An empty list is accepted, but a separator must be followed by an argument, as comparison()
    // fails on nothing. Argument counts are not checked here.
    if (!accept(")")) {
      do args += (args.empty() ? "" : ", ") + comparison();
      while (accept(",") || accept(";"));
      if (!accept(")")) fail("expected ')' to close " + name);
    }
    return it->second + "(" + args + ")";
  }

  std::string text_;
  size_t pos_ = 0;
  long long colStart_, colEnd_, rowStart_, rowEnd_;
};

long long columnArg(const ConstantPtr& v, long long fallback) {
  if (!v) return fallback;
  std::string s = fnargs::stringParam("convertExcelFormula", "column", v);
  // The same three-letter limit as in cell(), so every column a formula can name can also be a
  // limit.
  if (s.empty() || s.size() > 3) throwArgument("convertExcelFormula", "convertExcelFormula: a column is given by its letters, such as \"A\".");
  for (char c : s)
    if (!std::isalpha(static_cast<unsigned char>(c)))
      throwArgument("convertExcelFormula", "convertExcelFormula: a column is given by its letters, such as \"A\".");
  return columnNumber(s);
}

ConstantPtr convertExcelFormulaFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = "convertExcelFormula";
  std::string formula = fnargs::stringParam(name, "formula", a[0]);
  long long colStart = columnArg(fnargs::optionalArg(a, 1), 1), colEnd = columnArg(fnargs::optionalArg(a, 2), 0);
  ConstantPtr rs = fnargs::optionalArg(a, 3), re = fnargs::optionalArg(a, 4);
  long long rowStart = rs ? fnargs::integerParam(name, "rowStart", rs) : 1;
  long long rowEnd = re ? fnargs::integerParam(name, "rowEnd", re) : 0;
  // With rowStart at least 1, a given rowEnd is at least 1 as well, so 0 stays free to mean that
  // none was given.
  if (rowStart < 1 || (re && rowEnd < rowStart)) throwArgument(name, "convertExcelFormula: the rows must run from 1 or later, rowEnd not before rowStart.");
  if (colEnd > 0 && colEnd < colStart) throwArgument(name, "convertExcelFormula: colEnd comes before colStart.");
  return Util::createString(Converter(formula, colStart, colEnd, rowStart, rowEnd).run());
}

const FunctionRegistrar registrars[] = {
    {"convertExcelFormula", convertExcelFormulaFn, 1, 5, {"formula", "colStart", "colEnd", "rowStart", "rowEnd"}},
};

}  // namespace vlm::excel_formula_functions
