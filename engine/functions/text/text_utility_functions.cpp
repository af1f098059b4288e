// Builtin text utilities: strip, isTitle, wc, snippet, printf-style stringFormat,
// decimalFormat, integer parsing in any radix (parseInt, parseInteger) and symbolCode.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/functions/registry.h"
#include "engine/functions/text/text_support.h"
#include "engine/values/vector.h"

namespace vlm::text_utility_functions {

using namespace fnargs;
using text_support::TextInput;

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// strip(X): blanks, tabs and line breaks removed from both ends.
ConstantPtr stripFn(Heap*, std::vector<ConstantPtr>& a) {
  return text_support::mapText("strip", a[0], [](std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isWhite(s[b])) ++b;
    while (e > b && isWhite(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
  });
}

// isTitle(X): every word starts with an upper-case letter followed by lower-case
// letters, and there is at least one letter.
ConstantPtr isTitleFn(Heap*, std::vector<ConstantPtr>& a) {
  return text_support::mapTextTo<char>("isTitle", a[0], DT_BOOL, [](std::string_view s) -> char {
    bool cased = false, previousCased = false;
    for (char ch : s) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (std::isupper(c)) {
        if (previousCased) return 0;
        previousCased = cased = true;
      } else if (std::islower(c)) {
        if (!previousCased) return 0;
        previousCased = cased = true;
      } else {
        previousCased = false;
      }
    }
    return cased;
  });
}

// wc(X): the number of words (runs of characters other than blanks and line breaks).
ConstantPtr wcFn(Heap*, std::vector<ConstantPtr>& a) {
  return text_support::mapTextTo<int>("wc", a[0], DT_INT, [](std::string_view s) {
    int words = 0;
    bool inWord = false;
    for (char c : s) {
      if (isWhite(c)) inWord = false;
      else if (!inWord) inWord = true, ++words;
    }
    return words;
  });
}

// snippet(X): a one-line preview of any value's text: line breaks shown as blanks,
// at most 100 characters ("..." marks a cut).
ConstantPtr snippetFn(Heap*, std::vector<ConstantPtr>& a) {
  constexpr size_t LIMIT = 100;
  std::string text = a[0]->getString();
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  if (text.size() > LIMIT) text = text.substr(0, LIMIT - 3) + "...";
  return Util::createString(text);
}

// ---- stringFormat ----------------------------------------------------------------------------

// One placeholder of a format: %[flags][width][.precision]conversion.
struct Placeholder {
  std::string spec;  // the checked printf spec, without the conversion letter
  char conversion = 0;
};

// The literal pieces and placeholders of a format, in order: pieces[i] comes before
// placeholders[i]; the last piece ends the text.
struct FormatPlan {
  std::vector<std::string> pieces;
  std::vector<Placeholder> placeholders;
};

FormatPlan planFormat(const std::string& format) {
  FormatPlan plan;
  std::string piece;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      piece += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      piece += '%';
      ++i;
      continue;
    }
    Placeholder p;
    p.spec = "%";
    size_t j = i + 1;
    while (j < format.size() && std::strchr("-+ #0", format[j])) p.spec += format[j++];
    size_t digits = 0;
    auto number = [&] {
      size_t start = j;
      while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) p.spec += format[j++];
      digits = j - start;
      if (digits > 3) throwArgument("stringFormat", "stringFormat: a width or precision may have at most 3 digits.");
    };
    number();
    if (j < format.size() && format[j] == '.') {
      p.spec += format[j++];
      number();
    }
    if (j >= format.size() || !std::strchr("dioxXfFeEgGsc", format[j]))
      throwArgument("stringFormat", "stringFormat: the placeholder at position " + std::to_string(i) +
                                        " must end with one of d i o x X f F e E g G s c (write %% for a percent sign).");
    p.conversion = format[j];
    plan.pieces.push_back(std::move(piece));
    piece.clear();
    plan.placeholders.push_back(std::move(p));
    i = j;
  }
  plan.pieces.push_back(std::move(piece));
  return plan;
}

template <class V>
std::string printfOne(const std::string& spec, V value) {
  int n = std::snprintf(nullptr, 0, spec.c_str(), value);
  if (n < 0) throw RuntimeException("stringFormat failed to format a value.");
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, spec.c_str(), value);
  return out;
}

// Element `i` of `arg` (a scalar stands for every element) by one placeholder; a null
// is written as its text, the empty text.
std::string formatArgument(const Placeholder& p, const ConstantPtr& arg, INDEX i, size_t position) {
  INDEX at = arg->isScalar() ? 0 : i;
  if (arg->isNull(at)) return printfOne(p.spec + "s", "");
  DATA_CATEGORY cat = arg->getCategory();
  auto mismatch = [&](const char* wants) {
    throwArgument("stringFormat", "stringFormat: argument " + std::to_string(position + 1) + " for %" +
                                      std::string(1, p.conversion) + " must be " + wants + ", not " +
                                      getDataTypeName(arg->getType()) + ".");
  };
  switch (p.conversion) {
    case 'd':
    case 'i':
      if (cat != INTEGRAL && cat != LOGICAL) mismatch("an integer");
      return printfOne(p.spec + "lld", arg->getLong(at));
    case 'o':
    case 'x':
    case 'X':
      if (cat != INTEGRAL && cat != LOGICAL) mismatch("an integer");
      return printfOne(p.spec + "ll" + p.conversion, static_cast<unsigned long long>(arg->getLong(at)));
    case 'c':
      if (cat != INTEGRAL) mismatch("a CHAR");
      return printfOne(p.spec + "c", static_cast<int>(static_cast<unsigned char>(arg->getChar(at))));
    case 's': {
      std::string text = arg->isScalar() ? arg->getString() : arg->getString(at);
      return printfOne(p.spec + "s", text.c_str());
    }
    default:
      if (cat != INTEGRAL && cat != LOGICAL && cat != FLOATING && cat != DENARY) mismatch("a number");
      return printfOne(p.spec + p.conversion, arg->getDouble(at));
  }
}

// stringFormat(format, args...): printf-style placeholders filled with the arguments
// in order; vector arguments (of one length) give a STRING vector, one text per element.
ConstantPtr stringFormatFn(Heap*, std::vector<ConstantPtr>& a) {
  FormatPlan plan = planFormat(text_support::textParam("stringFormat", "format", a[0]));
  size_t given = a.size() - 1;
  if (given != plan.placeholders.size())
    throwArgument("stringFormat", "stringFormat: the format has " + std::to_string(plan.placeholders.size()) +
                                      " placeholder(s) but " + std::to_string(given) + " argument(s) were given.");
  INDEX n = -1;
  for (size_t k = 1; k < a.size(); ++k) {
    if (!(a[k]->isScalar() || a[k]->isVector())) throwArgument("stringFormat", "stringFormat takes scalars and vectors.");
    if (a[k]->isScalar()) continue;
    if (n >= 0 && a[k]->size() != n) throwArgument("stringFormat", "stringFormat: the vector arguments must have one length.");
    n = a[k]->size();
  }
  INDEX rows = n < 0 ? 1 : n;
  std::vector<std::string> texts(rows);
  for (INDEX i = 0; i < rows; ++i) {
    std::string out;
    for (size_t k = 0; k < plan.placeholders.size(); ++k) {
      out += plan.pieces[k];
      out += formatArgument(plan.placeholders[k], a[k + 1], i, k);
    }
    out += plan.pieces.back();
    texts[i] = std::move(out);
  }
  return text_support::textValue(DT_STRING, n < 0, texts);
}

// decimalFormat(X, format): numbers by a number pattern, as format does.
ConstantPtr decimalFormatFn(Heap* heap, std::vector<ConstantPtr>& a) {
  FunctionDefPtr format = FunctionRegistry::instance().find("format");
  if (!format) throw RuntimeException("decimalFormat needs the builtin format.");
  return format->call(heap, a);
}

// ---- integer parsing -------------------------------------------------------------------------

// The integer a text names in `radix` (2 to 36): blanks around it, an optional sign,
// "0x" before hex digits; false for anything else or a value beyond [low, high].
bool parseInteger(std::string_view s, int radix, long long low, long long high, long long& out) {
  size_t b = 0, e = s.size();
  while (b < e && isWhite(s[b])) ++b;
  while (e > b && isWhite(s[e - 1])) --e;
  bool negative = false;
  if (b < e && (s[b] == '+' || s[b] == '-')) negative = s[b++] == '-';
  if (radix == 16 && e - b > 2 && s[b] == '0' && (s[b + 1] == 'x' || s[b + 1] == 'X')) b += 2;
  if (b == e) return false;
  unsigned long long limit = negative ? static_cast<unsigned long long>(-(low + 1)) + 1 : static_cast<unsigned long long>(high);
  unsigned long long v = 0;
  for (size_t i = b; i < e; ++i) {
    int c = std::tolower(static_cast<unsigned char>(s[i]));
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : 99;
    if (digit >= radix) return false;
    if (v > (limit - digit) / radix) return false;
    v = v * radix + digit;
  }
  out = negative ? static_cast<long long>(0ULL - v) : static_cast<long long>(v);
  return out >= low && out <= high;
}

int radixArg(const char* function, const std::vector<ConstantPtr>& a, size_t index) {
  ConstantPtr arg = optionalArg(a, index);
  long long radix = arg ? integerParam(function, "radix", arg) : 10;
  if (radix < 2 || radix > 36) throwArgument(function, std::string(function) + ": radix must be between 2 and 36.");
  return static_cast<int>(radix);
}

// Texts parsed as integers of `type` (CHAR, SHORT, INT or LONG); null where a text
// names no integer of that type.
ConstantPtr parseIntegers(const char* function, const ConstantPtr& x, int type, int radix) {
  long long low, high;
  switch (type) {
    case DT_CHAR: low = CHAR_MIN + 1, high = CHAR_MAX; break;
    case DT_SHORT: low = SHRT_MIN + 1, high = SHRT_MAX; break;
    case DT_INT: low = INT_MIN + 1LL, high = INT_MAX; break;
    case DT_LONG: low = LLONG_MIN + 1, high = LLONG_MAX; break;
    default: throwArgument(function, std::string(function) + ": the type must be CHAR, SHORT, INT or LONG.");
  }
  return withStorage(type, function, [&](auto tag) {
    using T = decltype(tag);
    return text_support::mapTextTo<T>(function, x, type, [&](std::string_view s) {
      long long v;
      return parseInteger(s, radix, low, high, v) ? static_cast<T>(v) : nullValueOf<T>();
    });
  });
}

// parseInt(X, [radix=10]): INT.
ConstantPtr parseIntFn(Heap*, std::vector<ConstantPtr>& a) {
  return parseIntegers("parseInt", a[0], DT_INT, radixArg("parseInt", a, 1));
}

// parseInteger(X, type, [radix=10]): the integral type given by a type code or name.
ConstantPtr parseIntegerFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& t = a[1];
  int type = DT_VOID;
  if (t->isScalar() && t->getCategory() == INTEGRAL) type = t->getInt();
  else if (t->isScalar() && t->getCategory() == LITERAL) type = getDataTypeCode(t->getString());
  return parseIntegers("parseInteger", a[0], type, radixArg("parseInteger", a, 2));
}

// symbolCode(X): the ids of a SYMBOL vector's texts in its symbol pool (INT); the null
// symbol is 0.
ConstantPtr symbolCodeFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  if (!x->isVector() || x->getType() != DT_SYMBOL) throwArgument("symbolCode", "symbolCode expects a SYMBOL vector.");
  VectorPtr out = newVector(DT_INT, x->size());
  if (x->size() > 0 && !x->getInt(0, x->size(), dataOf<int>(out)))
    throw RuntimeException("symbolCode failed to read the symbol ids.");
  out->setNullFlag(false);
  return out;
}

const FunctionRegistrar registrars[] = {
    {"decimalFormat", decimalFormatFn, 2, 2, {"X", "format"}},
    {"isTitle", isTitleFn, 1, 1, {"X"}},
    {"parseInt", parseIntFn, 1, 2, {"X", "radix"}},
    {"parseInteger", parseIntegerFn, 2, 3, {"X", "type", "radix"}},
    {"snippet", snippetFn, 1, 1, {"obj"}},
    {"stringFormat", stringFormatFn, 1, INT32_MAX, {"format", "args"}},
    {"strip", stripFn, 1, 1, {"X"}},
    {"symbolCode", symbolCodeFn, 1, 1, {"X"}},
    {"wc", wcFn, 1, 1, {"X"}},
};

}  // namespace vlm::text_utility_functions
