// Builtin regular-expression functions over texts: regexCount, regexFind,
// regexFindStr and regexReplace. Patterns are ECMAScript regular expressions,
// compiled once per call and matched by RE2 in time linear in each text.
#include "engine/functions/registry.h"
#include "engine/functions/text/text_support.h"
#include "engine/functions/support/tuple_support.h"
#include "engine/regex/regex.h"

namespace vlm::regex_functions {

using namespace fnargs;
using text_support::TextInput;

// The pattern argument compiled, with the function's name in any error.
regex::Regex compile(const char* function, const ConstantPtr& value) {
  std::string text = text_support::textParam(function, "pattern", value);
  try {
    return regex::Regex(text);
  } catch (const regex::RegexError& e) {
    if (e.kind() == regex::RegexError::Kind::Invalid)
      throwArgument(function, std::string(function) + ": invalid regular expression '" + text + "' (" + e.message() + ").");
    throwArgument(function, std::string(function) + ": " + e.message());
  }
}

// The optional non-negative offset at argument `index` (0 when absent).
size_t offsetArg(const char* function, const std::vector<ConstantPtr>& a, size_t index) {
  ConstantPtr arg = optionalArg(a, index);
  if (!arg) return 0;
  long long v = integerParam(function, "offset", arg);
  if (v < 0) throwArgument(function, std::string(function) + ": offset must not be negative.");
  return static_cast<size_t>(v);
}

// regexCount(X, pattern, [offset=0]): the number of matches from `offset` on (INT).
ConstantPtr regexCountFn(Heap*, std::vector<ConstantPtr>& a) {
  TextInput in("regexCount", a[0]);
  regex::Regex p = compile("regexCount", a[1]);
  size_t offset = offsetArg("regexCount", a, 2);
  VectorPtr out = newVector(DT_INT, in.size());
  int* dst = dataOf<int>(out);
  for (INDEX i = 0; i < in.size(); ++i)
    dst[i] = in[i].empty() ? 0 : static_cast<int>(p.count(in[i], offset));  // the null text matches nothing
  return in.scalar() ? out->get(0) : ConstantPtr(out);
}

// regexFind(X, pattern, [offset=0]): the position of the first match at or after
// `offset`, -1 when there is none (INT).
ConstantPtr regexFindFn(Heap*, std::vector<ConstantPtr>& a) {
  TextInput in("regexFind", a[0]);
  regex::Regex p = compile("regexFind", a[1]);
  size_t offset = offsetArg("regexFind", a, 2);
  VectorPtr out = newVector(DT_INT, in.size());
  int* dst = dataOf<int>(out);
  std::vector<regex::Span> match(1);
  for (INDEX i = 0; i < in.size(); ++i)
    dst[i] = !in[i].empty() && p.search(in[i], offset, match) ? static_cast<int>(match[0].start) : -1;
  return in.scalar() ? out->get(0) : ConstantPtr(out);
}

// regexFindStr(X, pattern, [onlyFirst=true], [offset=0]): the first matching text of
// each text ("" when none); with onlyFirst false, every matching text: a STRING vector
// for a scalar X, an ANY vector of them for a vector X.
ConstantPtr regexFindStrFn(Heap*, std::vector<ConstantPtr>& a) {
  TextInput in("regexFindStr", a[0]);
  regex::Regex p = compile("regexFindStr", a[1]);
  ConstantPtr firstArg = optionalArg(a, 2);
  bool onlyFirst = firstArg ? boolParam("regexFindStr", "onlyFirst", firstArg) : true;
  size_t offset = offsetArg("regexFindStr", a, 3);
  std::vector<std::vector<std::string>> found(in.size());
  for (INDEX i = 0; i < in.size(); ++i) {
    regex::MatchWalker walk(p, in[i], offset, false);
    while (!in[i].empty() && walk.next()) {
      found[i].emplace_back(in[i].substr(walk.start(), walk.end() - walk.start()));
      if (onlyFirst) break;
    }
  }
  if (onlyFirst) {
    std::vector<std::string> texts(in.size());
    for (INDEX i = 0; i < in.size(); ++i)
      if (!found[i].empty()) texts[i] = std::move(found[i][0]);
    return text_support::textValue(DT_STRING, in.scalar(), texts);
  }
  if (in.scalar()) return text_support::textValue(DT_STRING, false, found[0]);
  std::vector<ConstantPtr> lists;
  lists.reserve(found.size());
  for (auto& texts : found) lists.push_back(text_support::textValue(DT_STRING, false, texts));
  return tuple_support::tupleOf(lists);
}

// regexReplace(X, pattern, replacement, [offset=0]): every match from `offset` on
// replaced; the replacement may refer to the match and its groups ($&, $1, ...).
// Keeps X's type.
ConstantPtr regexReplaceFn(Heap*, std::vector<ConstantPtr>& a) {
  TextInput in("regexReplace", a[0]);
  regex::Regex p = compile("regexReplace", a[1]);
  std::string replacement = text_support::textParam("regexReplace", "replacement", a[2]);
  size_t offset = offsetArg("regexReplace", a, 3);
  std::vector<std::string> texts(in.size());
  for (INDEX i = 0; i < in.size(); ++i) {
    std::string_view s = in[i];
    if (offset > s.size() || s.empty()) {
      texts[i] = std::string(s);
      continue;
    }
    std::string out(s.substr(0, offset));
    size_t tail = offset;
    regex::MatchWalker walk(p, s, offset, true);
    while (walk.next()) {
      out.append(s.substr(tail, walk.start() - tail));
      regex::appendReplacement(out, replacement, walk.groups(), s);
      tail = walk.end();
    }
    out.append(s.substr(tail));
    texts[i] = std::move(out);
  }
  return text_support::textResult(in, texts);
}

const FunctionRegistrar registrars[] = {
    {"regexCount", regexCountFn, 2, 3, {"X", "pattern", "offset"}},
    {"regexFind", regexFindFn, 2, 3, {"X", "pattern", "offset"}},
    {"regexFindStr", regexFindStrFn, 2, 4, {"X", "pattern", "onlyFirst", "offset"}},
    {"regexReplace", regexReplaceFn, 3, 4, {"X", "pattern", "replacement", "offset"}},
};

}  // namespace vlm::regex_functions
