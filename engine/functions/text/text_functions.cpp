// Builtin text functions over STRING, SYMBOL and BLOB scalars and vectors. The empty
// text is the null text: text results of a null are empty, predicates of a null are
// false and lengths of a null are 0.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/text/text_support.h"
#include "engine/ops/operator_imp.h"

namespace vlm::text_functions {

using namespace fnargs;

using text_support::checkTextSize;
using text_support::mapText;
using text_support::mapTextTo;
using text_support::TextInput;
using text_support::textResult;

// Maps byte by byte, so the length never changes. The cast to unsigned char is required: bytes
// from 0x80 on are negative where char is signed, and std::tolower is undefined for such values.
std::string lowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The counterpart of lowerText, with the same cast for the same reason.
std::string upperText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Blank means what isspace accepts, so tabs and line ends are trimmed as well as spaces.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Returns a view into s without copying, so callers turn it into a std::string before s goes away.
// Both loops stop when b meets e, which makes an all-blank text an empty view.
std::string_view trimText(std::string_view s, bool left, bool right) {
  size_t b = 0, e = s.size();
  while (left && b < e && isBlank(s[b])) ++b;
  while (right && e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

ConstantPtr upperFn(Heap*, std::vector<ConstantPtr>& a) { return mapText("upper", a[0], upperText); }
ConstantPtr lowerFn(Heap*, std::vector<ConstantPtr>& a) { return mapText("lower", a[0], lowerText); }
ConstantPtr trimFn(Heap*, std::vector<ConstantPtr>& a) {
  return mapText("trim", a[0], [](std::string_view s) { return std::string(trimText(s, true, true)); });
}
ConstantPtr ltrimFn(Heap*, std::vector<ConstantPtr>& a) {
  return mapText("ltrim", a[0], [](std::string_view s) { return std::string(trimText(s, true, false)); });
}
ConstantPtr rtrimFn(Heap*, std::vector<ConstantPtr>& a) {
  return mapText("rtrim", a[0], [](std::string_view s) { return std::string(trimText(s, false, true)); });
}

// Upper-case first letter of every word, the rest lower-case.
ConstantPtr initcapFn(Heap*, std::vector<ConstantPtr>& a) {
  return mapText("initcap", a[0], [](std::string_view s) {
    // With the whole text lower-cased first, the loop only has to raise the first letters.
    std::string out = lowerText(s);
    bool start = true;
    for (char& c : out) {
      // Digits count as part of a word despite the variable's name: "a1b" becomes "A1b". Any other
      // character ends the word, so "o'neil" becomes "O'Neil".
      bool alpha = std::isalnum(static_cast<unsigned char>(c)) != 0;
      if (alpha && start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      start = !alpha;
    }
    return out;
  });
}

ConstantPtr strlenFn(Heap*, std::vector<ConstantPtr>& a) {
  // Counts bytes, so an e-acute in UTF-8 adds 2.
  return mapTextTo<int>("strlen", a[0], DT_INT, [](std::string_view s) { return static_cast<int>(s.size()); });
}

// A non-negative integer parameter that fits a text position.
size_t positionParam(const char* function, const char* param, const ConstantPtr& value) {
  long long v = integerParam(function, param, value);
  if (v < 0) throwArgument(function, std::string("The argument '") + param + "' of " + function + " must not be negative.");
  // Larger values are cut to INT32_MAX before the cast, so a huge length simply means "to the end"
  // for the callers that cut texts.
  return static_cast<size_t>(std::min<long long>(v, INT32_MAX));
}

// substr(X, offset, [length]): `length` characters from the 0-based `offset` (to the end
// when no length); positions past the end give an empty text.
ConstantPtr substrFn(Heap*, std::vector<ConstantPtr>& a) {
  size_t offset = positionParam("substr", "offset", a[1]);
  ConstantPtr lengthArg = optionalArg(a, 2);
  // npos makes substr run to the end of the text.
  size_t length = lengthArg ? positionParam("substr", "length", lengthArg) : std::string_view::npos;
  return mapText("substr", a[0], [=](std::string_view s) {
    // The offset is tested first because string_view::substr throws when it lies past the end. A
    // length that reaches too far needs no test, as substr shortens it: offset 1 and length 9 on
    // "abc" give "bc".
    return offset >= s.size() ? std::string() : std::string(s.substr(offset, length));
  });
}

// One body serves left and right; the flag selects the reported name and the end that is kept.
template <bool Left>
ConstantPtr sideFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = Left ? "left" : "right";
  size_t n = positionParam(name, "length", a[1]);
  return mapText(name, a[0], [=](std::string_view s) {
    // Limiting k to the text size keeps s.size() - k from wrapping below zero: right("abc", 5) has
    // k = 3 and returns the whole text.
    size_t k = std::min(n, s.size());
    return std::string(Left ? s.substr(0, k) : s.substr(s.size() - k));
  });
}

// Accepts only a text scalar. A missing value, a vector or a number is reported under the
// builtin's own name, before getString is reached.
std::string textParam(const char* function, const char* param, const ConstantPtr& value) {
  if (!value || !value->isScalar() || value->getCategory() != LITERAL)
    throwArgument(function, std::string("The argument '") + param + "' of " + function + " must be a STRING scalar.");
  return value->getString();
}

// strReplace(X, pattern, replacement): every occurrence; an empty pattern changes nothing.
ConstantPtr strReplaceFn(Heap*, std::vector<ConstantPtr>& a) {
  std::string pattern = textParam("strReplace", "pattern", a[1]);
  std::string replacement = textParam("strReplace", "replacement", a[2]);
  return mapText("strReplace", a[0], [&](std::string_view s) {
    // find would match an empty pattern at the same position each time and from would never
    // advance, so the loop would not end.
    if (pattern.empty()) return std::string(s);
    std::string out;
    size_t from = 0;
    // The search resumes after the matched text and looks only at the input, so a replacement is
    // never replaced again: "aaa" with "aa" to "b" gives "ba".
    for (size_t at; (at = s.find(pattern, from)) != std::string_view::npos; from = at + pattern.size()) {
      // Checked before the text grows by this step. The sum is made in double so that it can't
      // wrap around.
      checkTextSize("strReplace", static_cast<double>(out.size()) + (at - from) + replacement.size());
      out.append(s.substr(from, at - from));
      out.append(replacement);
    }
    // Adds what follows the last match, or the whole text when there was none.
    out.append(s.substr(from));
    return out;
  });
}

// The flag selects startsWith or endsWith, along with the parameter name used in error messages.
template <bool Start>
ConstantPtr affixFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = Start ? "startsWith" : "endsWith";
  std::string affix = textParam(name, Start ? "prefix" : "suffix", a[1]);
  return mapTextTo<char>(name, a[0], DT_BOOL, [&](std::string_view s) -> char {
    // Needed because an empty affix fits every text, which would otherwise make a null true.
    if (s.empty()) return 0;
    return Start ? s.starts_with(affix) : s.ends_with(affix);
  });
}

// strpos(X, sub): the 0-based position of the first occurrence, or -1.
ConstantPtr strposFn(Heap*, std::vector<ConstantPtr>& a) {
  std::string sub = textParam("strpos", "subStr", a[1]);
  return mapTextTo<int>("strpos", a[0], DT_INT, [&](std::string_view s) {
    // The position is a byte offset, and an empty sub is found at 0.
    size_t at = s.find(sub);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
  });
}

// SQL LIKE: '%' matches any run of characters, '_' exactly one. Greedy matching with
// one backtrack point for the last '%', so it runs in O(text x pattern) at worst.
bool likeMatch(std::string_view text, std::string_view pattern, bool foldCase) {
  // Folds single bytes, so ilike ignores case without building lower-cased copies of the text and
  // the pattern.
  auto same = [foldCase](char a, char b) {
    return foldCase ? std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)) : a == b;
  };
  // t and p are the current positions in text and pattern. starP is the last '%' met, npos until
  // there is one, and starT is where the text after its run begins. For "aab" against "%ab", the
  // 'b' fails at t = 1, so starT moves to 1, p returns to 1, and "ab" then matches to the end.
  size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    // '%' is kept out of the literal comparison; otherwise a '%' in the text would use it up as a
    // plain character and the wildcard would be lost.
    if (p < pattern.size() && (pattern[p] == '_' || (pattern[p] != '%' && same(pattern[p], text[t])))) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '%') {
      // Overwriting the previous '%' is enough: the part before this one matched as early as
      // possible, which leaves the most text for the rest. The run starts out empty.
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      // The last '%' takes one more character, and the pattern after it is tried again from there.
      p = starP + 1;
      t = ++starT;
    } else {
      // Without an earlier '%' nothing can absorb the mismatch.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  // Remaining '%' signs stand for empty runs and have been skipped. Anything else left over still
  // needs a character, so "ab" does not match "ab_".
  return p == pattern.size();
}

template <bool FoldCase>
ConstantPtr likeFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = FoldCase ? "ilike" : "like";
  std::string pattern = textParam(name, "pattern", a[1]);
  // A null is false for every pattern, even "%", which likeMatch alone would accept.
  return mapTextTo<char>(name, a[0], DT_BOOL, [&](std::string_view s) -> char { return !s.empty() && likeMatch(s, pattern, FoldCase); });
}

// lpad / rpad(X, length, [pattern=" "]): padded (or cut) to `length` characters.
template <bool Left>
ConstantPtr padFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = Left ? "lpad" : "rpad";
  size_t length = positionParam(name, "length", a[1]);
  ConstantPtr patternArg = optionalArg(a, 2);
  std::string pattern = patternArg ? textParam(name, "pattern", patternArg) : " ";
  // An empty pattern would never make pad longer, and the filling loop below would not end.
  if (pattern.empty()) throwArgument(name, std::string("The pad pattern of ") + name + " must not be empty.");
  // One check before the mapping is enough, since no result is longer than length.
  checkTextSize(name, static_cast<double>(length));
  return mapText(name, a[0], [&](std::string_view s) {
    // Besides cutting longer texts, this return guarantees that length - s.size() below is
    // positive and can't wrap.
    if (s.size() >= length) return std::string(s.substr(0, length));
    std::string pad;
    while (pad.size() < length - s.size()) pad += pattern;
    // The loop adds whole patterns and may overshoot: 5 missing characters with "ab" give
    // "ababab", cut here to "ababa".
    pad.resize(length - s.size());
    // The pad starts with the first character of the pattern on either side, so lpad("x", 4, "ab")
    // is "abax".
    return Left ? pad + std::string(s) : std::string(s) + pad;
  });
}

// repeat(X, n): X written n times.
ConstantPtr repeatFn(Heap*, std::vector<ConstantPtr>& a) {
  long long n = integerParam("repeat", "n", a[1]);
  if (n < 0) throwArgument("repeat", "The repeat count must not be negative.");
  return mapText("repeat", a[0], [n](std::string_view s) {
    // Returns before the loop, which for a huge n would otherwise spin over an empty text without
    // any size limit stopping it.
    if (s.empty()) return std::string();
    // The product is formed in double because it could overflow an integer, and it is checked
    // before reserve asks for the memory.
    checkTextSize("repeat", static_cast<double>(s.size()) * n);
    std::string out;
    out.reserve(s.size() * n);
    for (long long k = 0; k < n; ++k) out.append(s);
    return out;
  });
}

// Character-class predicates over a whole text; an empty text is false.
enum CharClass { ALPHA, DIGIT, SPACE, UPPER, LOWER, ALNUM };

// Gives the answer for one text; classFn applies it to each element with the class fixed at
// compile time.
bool textIsOfClass(std::string_view s, CharClass cls) {
  // std::all_of is true for an empty range, so without this a null would count as being of any
  // class tested that way.
  if (s.empty()) return false;
  // Takes the C classification function as a pointer and widens each byte through unsigned char,
  // as these functions require.
  auto all = [s](int (*test)(int)) {
    return std::all_of(s.begin(), s.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
  };
  // Keeps texts without letters from counting as cased: "123" has no lower-case letter, yet is not
  // upper.
  auto hasLetter = [s] {
    return std::any_of(s.begin(), s.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
  };
  switch (cls) {
    case ALPHA: return all(std::isalpha);
    case DIGIT: return all(std::isdigit);
    case SPACE: return all(std::isspace);
    case ALNUM: return all(std::isalnum);
    // Cased: at least one letter and no letter of the other case.
    case UPPER: return hasLetter() && !std::any_of(s.begin(), s.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; });
    // Digits and signs don't matter, so "a1" is lower, while "Ab1" fails both this test and the
    // one for UPPER.
    case LOWER: return hasLetter() && !std::any_of(s.begin(), s.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; });
  }
  // Reached only for a value outside the enum, as each case above returns.
  return false;
}

template <CharClass Class>
ConstantPtr classFn(Heap*, std::vector<ConstantPtr>& a) {
  // Indexed by the enum value, so the names must stay in the order of CharClass; a new class needs
  // its entry at the same place.
  static const char* names[] = {"isAlpha", "isDigit", "isSpace", "isUpper", "isLower", "isAlNum"};
  return mapTextTo<char>(names[Class], a[0], DT_BOOL, [](std::string_view s) -> char { return textIsOfClass(s, Class); });
}

// split(X, [delimiter=","]) of a scalar text: the pieces as a STRING vector.
ConstantPtr splitFn(Heap*, std::vector<ConstantPtr>& a) {
  // Only element 0 is read below, so a vector would lose the rest; it is refused before that.
  if (!a[0]->isScalar()) throwArgument("split", "split takes a STRING scalar; apply it to each element of a vector.");
  TextInput in("split", a[0]);
  ConstantPtr delimArg = optionalArg(a, 1);
  std::string delimiter = delimArg ? textParam("split", "delimiter", delimArg) : ",";
  std::string_view s = in[0];
  std::vector<std::string> pieces;
  if (delimiter.empty()) {
    // Cuts into single bytes. An empty text gives no pieces here, whereas with a delimiter it
    // gives one empty piece.
    for (char c : s) pieces.emplace_back(1, c);
  } else {
    // from marks the start of the current piece. In "a,b,,c" it moves through 0, 2, 4 and 5, and
    // the empty piece between the two commas is kept.
    size_t from = 0;
    for (size_t at; (at = s.find(delimiter, from)) != std::string_view::npos; from = at + delimiter.size())
      pieces.emplace_back(s.substr(from, at - from));
    // The rest after the last delimiter is always added, even when empty: "a," gives "a" and "".
    pieces.emplace_back(s.substr(from));
  }
  // Starts with no elements and room for the pieces, because appendString adds at the end. A
  // SYMBOL input stays SYMBOL; other text types give STRING.
  VectorPtr out = Util::createVector(in.type() == DT_SYMBOL ? DT_SYMBOL : DT_STRING, 0, static_cast<INDEX>(pieces.size()));
  out->appendString(pieces.data(), static_cast<int>(pieces.size()));
  return out;
}

// concat(X, Y): the texts joined element by element, through the text "+" operator.
ConstantPtr concatFn(Heap*, std::vector<ConstantPtr>& a) {
  // These temporaries exist only for the type check in their constructor, which refuses a non-text
  // argument before the operator sees it.
  TextInput("concat", a[0]);
  TextInput("concat", a[1]);
  return OperatorImp::add(a[0], a[1]);
}

// A number pattern: "0.00" (two decimals), "#,##0.0" (thousands separated), "0.0%"
// (a percentage), "0.000E0" (scientific). The count of '0' and '#' after the point
// is the number of decimals; text before and after the digits is kept.
struct NumberPattern {
  // Digits after the point; in scientific form, those of the mantissa.
  int decimals = 0;
  bool grouping = false, percent = false, scientific = false;
  // Literal text around the placeholders, written back unchanged by apply.
  std::string prefix, suffix;

  explicit NumberPattern(const std::string& pattern) {
    // The first and last placeholder bound the number; what lies outside is literal. "$0" has the
    // prefix "$" and "0.0%" the suffix "%".
    size_t first = pattern.find_first_of("0#"), last = pattern.find_last_of("0#");
    if (first == std::string::npos) throwArgument("format", "The number pattern '" + pattern + "' has no digit placeholder.");
    prefix = pattern.substr(0, first);
    std::string body = pattern.substr(first, last - first + 1);
    suffix = pattern.substr(last + 1);
    // Only an 'E' between placeholders means scientific form, so "0 EUR" keeps " EUR" as its
    // suffix. In "0.00E0" the mantissa is "0.00", which gives 2 decimals.
    size_t e = body.find('E');
    scientific = e != std::string::npos;
    std::string mantissa = scientific ? body.substr(0, e) : body;
    grouping = mantissa.find(',') != std::string::npos;
    size_t point = mantissa.find('.');
    // Taken from the length of the mantissa: "#,##0.0" has 7 characters with the point at index 5,
    // so 7 - 5 - 1 = 1.
    if (point != std::string::npos) decimals = static_cast<int>(mantissa.size() - point - 1);
    if (decimals > 17) throwArgument("format", "A number pattern can have at most 17 decimals.");
    // Looks only after the digits; a '%' in the prefix is plain text and does not scale the value.
    percent = suffix.find('%') != std::string::npos;
  }

  std::string apply(double v) const {
    // Scaled before rounding, so the decimals apply to the percentage: 0.1234 with "0.0%" is 12.34
    // and prints 12.3%.
    if (percent) v *= 100;
    // Halves round away from zero, as round() does (printf alone would round them to even).
    double scale = std::pow(10.0, decimals), scaled = v * scale;
    // From 1e15 on the value is printed as it is: a double has hardly any fraction left there, and
    // the scaled value of a huge number could be infinite. Scientific form leaves rounding to
    // printf, because these decimals belong to the mantissa, not to the value.
    if (!scientific && std::fabs(scaled) < 1e15) v = std::round(scaled) / scale;
    const char* spec = scientific ? "%.*E" : "%.*f";
    // The first call only measures, so no fixed buffer can cut the number; 1e300 without decimals
    // needs 301 characters.
    std::string digits(static_cast<size_t>(std::snprintf(nullptr, 0, spec, decimals, v)), '\0');
    // The size includes the terminating zero, which falls on the string's own terminator.
    std::snprintf(digits.data(), digits.size() + 1, spec, decimals, v);
    if (grouping && !scientific) {
      // Grouping covers only the digits between the sign and the point. Skipping the sign keeps
      // "-123456" from becoming "-,123,456".
      size_t start = digits[0] == '-' ? 1 : 0, end = digits.find('.');
      if (end == std::string::npos) end = digits.size();
      // Runs from right to left so that an insertion doesn't shift the places still to come:
      // "1234567.9" gets commas at 4 and then 1. The index is signed because it can drop below
      // zero, as with "12", where it starts at -1.
      for (long long at = static_cast<long long>(end) - 3; at > static_cast<long long>(start); at -= 3) digits.insert(static_cast<size_t>(at), ",");
    }
    return prefix + digits + suffix;
  }
};

// format(X, pattern): numbers by a number pattern; null gives an empty text.
ConstantPtr formatFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  numericInput("format", x);
  // Parsed once, before the loop, so a bad pattern fails even when there is nothing to format.
  NumberPattern pattern(textParam("format", "format", a[1]));
  TypedArray<double> values(x);
  // The texts start out empty, so skipping a null in the loop leaves its result empty.
  std::vector<std::string> texts(values.size());
  for (INDEX i = 0; i < values.size(); ++i)
    if (!isNullValue(values.data()[i])) texts[i] = pattern.apply(values.data()[i]);
  if (x->isScalar()) return Util::createString(texts[0]);
  VectorPtr out = Util::createVector(DT_STRING, 0, values.size());
  out->appendString(texts.data(), static_cast<int>(texts.size()));
  return out;
}

// A row gives the script name, the function, the least and greatest number of arguments and the
// parameter names. The functions read their required arguments without checking the count, so the
// minimum must cover them; those beyond it are read through optionalArg. The template flags
// matter: affixFn<false> is endsWith and sideFn<false> is right.
const FunctionRegistrar registrars[] = {
    {"concat", concatFn, 2, 2, {"X", "Y"}},
    {"endsWith", affixFn<false>, 2, 2, {"X", "suffix"}},
    {"format", formatFn, 2, 2, {"X", "format"}},
    {"ilike", likeFn<true>, 2, 2, {"X", "pattern"}},
    {"initcap", initcapFn, 1, 1, {"X"}},
    {"isAlNum", classFn<ALNUM>, 1, 1, {"X"}},
    {"isAlpha", classFn<ALPHA>, 1, 1, {"X"}},
    {"isDigit", classFn<DIGIT>, 1, 1, {"X"}},
    {"isLower", classFn<LOWER>, 1, 1, {"X"}},
    {"isSpace", classFn<SPACE>, 1, 1, {"X"}},
    {"isUpper", classFn<UPPER>, 1, 1, {"X"}},
    {"left", sideFn<true>, 2, 2, {"X", "length"}},
    {"like", likeFn<false>, 2, 2, {"X", "pattern"}},
    {"lower", lowerFn, 1, 1, {"X"}},
    {"lpad", padFn<true>, 2, 3, {"X", "length", "pattern"}},
    {"ltrim", ltrimFn, 1, 1, {"X"}},
    {"repeat", repeatFn, 2, 2, {"X", "n"}},
    {"right", sideFn<false>, 2, 2, {"X", "length"}},
    {"rpad", padFn<false>, 2, 3, {"X", "length", "pattern"}},
    {"rtrim", rtrimFn, 1, 1, {"X"}},
    {"split", splitFn, 1, 2, {"X", "delimiter"}},
    {"startsWith", affixFn<true>, 2, 2, {"X", "prefix"}},
    {"strReplace", strReplaceFn, 3, 3, {"X", "pattern", "replacement"}},
    {"strlen", strlenFn, 1, 1, {"X"}},
    {"strpos", strposFn, 2, 2, {"X", "subStr"}},
    {"substr", substrFn, 2, 3, {"X", "offset", "length"}},
    {"trim", trimFn, 1, 1, {"X"}},
    {"upper", upperFn, 1, 1, {"X"}},
};

}  // namespace vlm::text_functions
