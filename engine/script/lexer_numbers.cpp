// Numeric literals, temporal literals, durations and typed nulls.
//
// Written forms (the type follows from the form alone):
//   12 INT (LONG when it does not fit), 12l LONG, 12h SHORT, 12c CHAR, 12f FLOAT
//   1.5 1e3 1.5e-3 DOUBLE, 1.5f FLOAT
//   2024.01.02 DATE, 2024.01M MONTH, 2024.01.02T13 DATEHOUR
//   13:30m MINUTE, 13:30:00 SECOND, 13:30:00.000 TIME, 13:30:00.000000000 NANOTIME
//   2024.01.02T13:30:00 DATETIME, ...T13:30:00.000 TIMESTAMP, ...T13:30:00.000000000 NANOTIMESTAMP
//   5ns 5us 5ms 5s 5m 5H 5d 5w 5M 5y 5B DURATION
//   00i 00l 00f 00F 00d ... typed nulls (the letter is the type's null symbol)
// A bare 13:30 is the pair 13 : 30, so that slices such as x[10:20] keep working.
#include <array>
#include <climits>
#include <string>

#include "engine/script/lexer.h"
#include "engine/types/data_type.h"

namespace vlm::script {

namespace lexer_numbers_detail {

constexpr std::array<int, 22> kTypedNullTypes = {
    DT_BOOL,     DT_CHAR,     DT_SHORT,     DT_INT,           DT_LONG,  DT_DATE,     DT_MONTH,  DT_TIME,
    DT_MINUTE,   DT_SECOND,   DT_DATETIME,  DT_TIMESTAMP,     DT_NANOTIME, DT_NANOTIMESTAMP, DT_FLOAT, DT_DOUBLE,
    DT_SYMBOL,   DT_STRING,   DT_DATEHOUR,  DT_UUID,          DT_IP,    DT_INT128};

// The type whose null symbol is `letter` ('i' for INT, 'F' for DOUBLE ...), or -1.
int typedNullType(char letter) {
  for (int type : kTypedNullTypes)
    if (getDataTypeSymbol(type) == letter) return type;
  return -1;
}

constexpr std::array<const char*, 11> kDurationUnits = {"ns", "us", "ms", "s", "m", "H", "d", "w", "M", "y", "B"};

bool isDurationUnit(const std::string& suffix) {
  for (const char* unit : kDurationUnits)
    if (suffix == unit) return true;
  return false;
}

// Value of a run of decimal digits; false when it exceeds `limit`.
bool digitsValue(std::string_view digits, unsigned long long limit, unsigned long long& out) {
  out = 0;
  for (char c : digits) {
    unsigned d = static_cast<unsigned>(c - '0');
    if (out > (limit - d) / 10) return false;
    out = out * 10 + d;
  }
  return true;
}

int fieldValue(std::string_view text) {
  int v = 0;
  for (char c : text) v = v * 10 + (c - '0');
  return v;
}

}  // namespace lexer_numbers_detail

size_t Lexer::scanDigits() {
  size_t start = pos_;
  while (isDigit(peekChar())) advance();
  return pos_ - start;
}

void Lexer::finishLiteral(Token& token, size_t start, int dataType) const {
  token.kind = TokenKind::Literal;
  token.dataType = dataType;
  token.text = std::string(src_.substr(start, pos_ - start));
  token.value = token.text;
  if (isNameChar(peekChar())) {
    fail(token.position, "invalid literal '" + token.text + std::string(1, peekChar()) + "...'");
  }
}

Token Lexer::lexNumber() {
  using namespace lexer_numbers_detail;
  Token token = startToken(TokenKind::Literal);
  const SourcePosition at = token.position;
  size_t start = pos_;
  size_t intDigits = scanDigits();

  // Typed null: 00 followed by the null symbol of a type.
  if (intDigits == 2 && src_[start] == '0' && src_[start + 1] == '0' && isNameStart(peekChar()) &&
      !isNameChar(peekChar(1))) {
    int type = typedNullType(peekChar());
    if (type < 0) fail(at, std::string("unknown typed null '00") + peekChar() + "'");
    advance();
    token.isNull = true;
    finishLiteral(token, start, type);
    return token;
  }

  if (peekChar() == '.' && isDigit(peekChar(1))) {
    advance();
    size_t d2Start = pos_;
    size_t d2 = scanDigits();
    if (peekChar() == '.' && isDigit(peekChar(1))) {
      advance();
      size_t d3Start = pos_;
      size_t d3 = scanDigits();
      std::string written(src_.substr(start, pos_ - start));
      if (intDigits != 4 || d2 != 2 || d3 != 2) fail(at, "invalid date '" + written + "' (write yyyy.MM.dd)");
      int month = fieldValue(src_.substr(d2Start, 2));
      int day = fieldValue(src_.substr(d3Start, 2));
      if (month < 1 || month > 12 || day < 1 || day > 31) fail(at, "invalid date '" + written + "'");
      if (peekChar() == 'T' && isDigit(peekChar(1))) {
        advance();
        lexTimeOfDay(token, start, at, true);
        return token;
      }
      finishLiteral(token, start, DT_DATE);
      return token;
    }
    if (peekChar() == 'M' && !isNameChar(peekChar(1))) {
      advance();
      std::string written(src_.substr(start, pos_ - start));
      int month = fieldValue(src_.substr(d2Start, d2));
      if (intDigits != 4 || d2 != 2 || month < 1 || month > 12) fail(at, "invalid month '" + written + "' (write yyyy.MMM)");
      finishLiteral(token, start, DT_MONTH);
      return token;
    }
    lexNumberSuffix(token, start, at, true);
    return token;
  }

  if (intDigits <= 2 && peekChar() == ':' && isDigit(peekChar(1)) && isDigit(peekChar(2)) &&
      lexTimeOfDay(token, start, at, false)) {
    return token;
  }
  lexNumberSuffix(token, start, at, false);
  return token;
}

// Reads ":mm", ":mm:ss", ":mm:ss.fff" after the hour digits. Without a date before
// it, a bare "hh:mm" is not a time (false, nothing consumed): it is a pair.
bool Lexer::lexTimeOfDay(Token& token, size_t start, const SourcePosition& at, bool afterDate) {
  using namespace lexer_numbers_detail;
  auto written = [&]() { return std::string(src_.substr(start, pos_ - start)); };
  size_t hourStart = afterDate ? pos_ : start;
  if (afterDate && scanDigits() > 2) fail(at, "invalid hour in '" + written() + "'");
  size_t hourDigits = pos_ - hourStart;
  if (afterDate && peekChar() != ':') {
    if (fieldValue(src_.substr(hourStart, hourDigits)) > 23) fail(at, "invalid hour in '" + written() + "'");
    finishLiteral(token, start, DT_DATEHOUR);
    return true;
  }
  // The form, from what follows ":mm": 'm' (a minute), ":ss" (a second or finer).
  bool twoDigitMinutes = peekChar() == ':' && isDigit(peekChar(1)) && isDigit(peekChar(2)) && !isDigit(peekChar(3));
  bool minuteForm = !afterDate && twoDigitMinutes && peekChar(3) == 'm' && !isNameChar(peekChar(4));
  bool secondsFollow = twoDigitMinutes && peekChar(3) == ':' && isDigit(peekChar(4));
  if (!minuteForm && !secondsFollow) {
    if (!afterDate) return false;
    advance();
    while (isDigit(peekChar()) || peekChar() == ':') advance();
    fail(at, "invalid date and time '" + written() + "' (write yyyy.MM.ddTHH:mm:ss)");
  }
  advance(3);  // ":mm"
  int hour = fieldValue(src_.substr(hourStart, hourDigits));
  int minute = fieldValue(src_.substr(pos_ - 2, 2));
  if (minuteForm) advance();
  if (!minuteForm) {
    advance();  // ':'
    size_t secondStart = pos_;
    size_t secondDigits = scanDigits();
    if (secondDigits != 2 || fieldValue(src_.substr(secondStart, 2)) > 59) fail(at, "invalid second in '" + written() + "'");
  }
  if (hour > 23) fail(at, "invalid hour in '" + written() + "'");
  if (minute > 59) fail(at, "invalid minute in '" + written() + "'");
  int type = minuteForm ? DT_MINUTE : afterDate ? DT_DATETIME : DT_SECOND;
  if (!minuteForm && peekChar() == '.' && isDigit(peekChar(1))) {
    advance();
    size_t fractionDigits = scanDigits();
    if (fractionDigits <= 3) {
      type = afterDate ? DT_TIMESTAMP : DT_TIME;
    } else if (fractionDigits <= 9) {
      type = afterDate ? DT_NANOTIMESTAMP : DT_NANOTIME;
    } else {
      fail(at, "too many fraction digits in '" + written() + "' (at most 9)");
    }
  }
  finishLiteral(token, start, type);
  return true;
}

// Exponent and type suffix of a number whose digits (and fraction) are read.
void Lexer::lexNumberSuffix(Token& token, size_t start, const SourcePosition& at, bool fractional) {
  using namespace lexer_numbers_detail;
  size_t digitsEnd = pos_;
  char e = peekChar();
  if ((e == 'e' || e == 'E') &&
      (isDigit(peekChar(1)) || ((peekChar(1) == '+' || peekChar(1) == '-') && isDigit(peekChar(2))))) {
    advance(isDigit(peekChar(1)) ? 1 : 2);
    scanDigits();
    fractional = true;
  }
  size_t numberEnd = pos_;
  while (isNameStart(peekChar()) && peekChar() != '_') advance();
  std::string suffix(src_.substr(numberEnd, pos_ - numberEnd));
  auto invalid = [&]() {
    while (isNameChar(peekChar())) advance();
    fail(at, "invalid number '" + std::string(src_.substr(start, pos_ - start)) + "'");
  };
  if (isNameChar(peekChar())) invalid();

  int type = -1;
  if (fractional) {
    if (suffix.empty()) type = DT_DOUBLE;
    else if (suffix == "f") type = DT_FLOAT;
    else invalid();
    finishLiteral(token, start, type);
    return;
  }
  unsigned long long value = 0;
  std::string_view digits = src_.substr(start, digitsEnd - start);
  bool fitsLong = digitsValue(digits, static_cast<unsigned long long>(LLONG_MAX), value);
  auto tooLarge = [&](const char* typeName) {
    fail(at, "number '" + std::string(src_.substr(start, pos_ - start)) + "' is out of the range of " + typeName);
  };
  if (suffix.empty()) {
    if (!fitsLong) tooLarge("LONG");
    type = value <= static_cast<unsigned long long>(INT_MAX) ? DT_INT : DT_LONG;
  } else if (suffix == "l") {
    if (!fitsLong) tooLarge("LONG");
    type = DT_LONG;
  } else if (suffix == "h") {
    if (!fitsLong || value > static_cast<unsigned long long>(SHRT_MAX)) tooLarge("SHORT");
    type = DT_SHORT;
  } else if (suffix == "c") {
    if (!fitsLong || value > static_cast<unsigned long long>(CHAR_MAX)) tooLarge("CHAR");
    type = DT_CHAR;
  } else if (suffix == "f") {
    type = DT_FLOAT;
  } else if (isDurationUnit(suffix)) {
    if (!fitsLong || value > static_cast<unsigned long long>(INT_MAX)) tooLarge("a duration");
    type = DT_DURATION;
  } else {
    invalid();
  }
  finishLiteral(token, start, type);
}

}  // namespace vlm::script
