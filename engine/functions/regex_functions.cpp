// Builtin regular-expression functions over texts: regexCount, regexFind,
// regexFindStr and regexReplace. Patterns are ECMAScript regular expressions,
// compiled once per call. The matcher recurses once per character it consumes, so a
// call whose texts are long for its pattern runs on a helper thread with a large
// stack, and one that would not fit even there is refused with an error.
#include <regex>

#include "engine/functions/deep_stack.h"
#include "engine/functions/registry.h"
#include "engine/functions/tuple_support.h"
#include "engine/functions/text_support.h"

namespace vlm::regex_functions {

using namespace fnargs;
using text_support::TextInput;

// A pattern compiled once, with the size of the automaton it becomes (a counted
// repetition {m,n} repeats its atom).
struct Pattern {
  std::regex regex;
  size_t states = 0;
};

// Also measures how deeply groups nest, which the pattern compiler recurses through.
size_t estimateStates(const std::string& text, size_t& nesting) {
  size_t states = text.size() + 2, depth = 0;
  nesting = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == '(' || text[i] == '[') nesting = std::max(nesting, ++depth);
    if ((text[i] == ')' || text[i] == ']') && depth > 0) --depth;
    if (text[i] != '{') continue;
    size_t largest = 0, value = 0;
    for (size_t j = i + 1; j < text.size() && text[j] != '}'; ++j) {
      if (text[j] >= '0' && text[j] <= '9') value = std::min<size_t>(value * 10 + (text[j] - '0'), 100000000);
      else value = 0;
      largest = std::max(largest, value);
    }
    states += largest * 8;
  }
  return states;
}

constexpr size_t MAX_PATTERN_NESTING = 200;
constexpr size_t MAX_PATTERN_STATES = 1000000;

Pattern compile(const char* function, const ConstantPtr& value) {
  std::string text = text_support::textParam(function, "pattern", value);
  Pattern p;
  size_t nesting = 0;
  p.states = estimateStates(text, nesting);
  if (nesting > MAX_PATTERN_NESTING || p.states > MAX_PATTERN_STATES)
    throwArgument(function, std::string(function) + ": the regular expression is too large or nests too deeply.");
  try {
    p.regex = std::regex(text, std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    throwArgument(function, std::string(function) + ": invalid regular expression '" + text + "' (" + e.what() + ").");
  }
  return p;
}

// Bytes of stack that matching a text of `length` characters may take at most.
constexpr size_t STACK_PER_STEP = 256;
constexpr size_t INLINE_STACK_LIMIT = size_t(2) << 20;

// Runs work() directly, on a deep stack, or refuses it, by the longest text.
template <class Work>
void runMatching(const char* function, const Pattern& p, const TextInput& in, Work work) {
  size_t longest = 0;
  for (INDEX i = 0; i < in.size(); ++i) longest = std::max(longest, in[i].size());
  double need = static_cast<double>(longest + 1) * static_cast<double>(p.states) * STACK_PER_STEP;
  if (need <= INLINE_STACK_LIMIT) {
    work();
  } else if (need <= deep_stack::DEEP_STACK_BYTES * 0.75) {
    deep_stack::runOnDeepStack(work);
  } else {
    throwArgument(function, std::string(function) + ": a text of " + std::to_string(longest) +
                                " characters is too long to match against this pattern.");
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

using Iterator = std::cregex_iterator;

// Matches of p in s from `offset` on; positions are relative to the start of s.
Iterator matchesFrom(std::string_view s, size_t offset, const Pattern& p) {
  if (offset > s.size()) return Iterator();
  auto flags = offset > 0 ? std::regex_constants::match_prev_avail : std::regex_constants::match_default;
  return Iterator(s.data() + offset, s.data() + s.size(), p.regex, flags);
}

// regexCount(X, pattern, [offset=0]): the number of matches from `offset` on (INT).
ConstantPtr regexCountFn(Heap*, std::vector<ConstantPtr>& a) {
  TextInput in("regexCount", a[0]);
  Pattern p = compile("regexCount", a[1]);
  size_t offset = offsetArg("regexCount", a, 2);
  VectorPtr out = newVector(DT_INT, in.size());
  int* dst = dataOf<int>(out);
  runMatching("regexCount", p, in, [&] {
    for (INDEX i = 0; i < in.size(); ++i)
      dst[i] = static_cast<int>(std::distance(matchesFrom(in[i], offset, p), Iterator()));
  });
  return in.scalar() ? out->get(0) : ConstantPtr(out);
}

// regexFind(X, pattern, [offset=0]): the position of the first match at or after
// `offset`, -1 when there is none (INT).
ConstantPtr regexFindFn(Heap*, std::vector<ConstantPtr>& a) {
  TextInput in("regexFind", a[0]);
  Pattern p = compile("regexFind", a[1]);
  size_t offset = offsetArg("regexFind", a, 2);
  VectorPtr out = newVector(DT_INT, in.size());
  int* dst = dataOf<int>(out);
  runMatching("regexFind", p, in, [&] {
    for (INDEX i = 0; i < in.size(); ++i) {
      Iterator it = matchesFrom(in[i], offset, p);
      dst[i] = it == Iterator() ? -1 : static_cast<int>((*it)[0].first - in[i].data());
    }
  });
  return in.scalar() ? out->get(0) : ConstantPtr(out);
}

// regexFindStr(X, pattern, [onlyFirst=true], [offset=0]): the first matching text of
// each text ("" when none); with onlyFirst false, every matching text: a STRING vector
// for a scalar X, an ANY vector of them for a vector X.
ConstantPtr regexFindStrFn(Heap*, std::vector<ConstantPtr>& a) {
  TextInput in("regexFindStr", a[0]);
  Pattern p = compile("regexFindStr", a[1]);
  ConstantPtr firstArg = optionalArg(a, 2);
  bool onlyFirst = firstArg ? boolParam("regexFindStr", "onlyFirst", firstArg) : true;
  size_t offset = offsetArg("regexFindStr", a, 3);
  std::vector<std::vector<std::string>> found(in.size());
  runMatching("regexFindStr", p, in, [&] {
    for (INDEX i = 0; i < in.size(); ++i) {
      for (Iterator it = matchesFrom(in[i], offset, p); it != Iterator(); ++it) {
        found[i].push_back((*it)[0].str());
        if (onlyFirst) break;
      }
    }
  });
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
// replaced; the replacement may refer to groups ($1, $&). Keeps X's type.
ConstantPtr regexReplaceFn(Heap*, std::vector<ConstantPtr>& a) {
  TextInput in("regexReplace", a[0]);
  Pattern p = compile("regexReplace", a[1]);
  std::string replacement = text_support::textParam("regexReplace", "replacement", a[2]);
  size_t offset = offsetArg("regexReplace", a, 3);
  std::vector<std::string> texts(in.size());
  runMatching("regexReplace", p, in, [&] {
    for (INDEX i = 0; i < in.size(); ++i) {
      std::string_view s = in[i];
      if (offset > s.size()) {
        texts[i] = std::string(s);
        continue;
      }
      std::string out(s.substr(0, offset));
      const char* tail = s.data() + offset;
      for (Iterator it = matchesFrom(s, offset, p); it != Iterator(); ++it) {
        out.append(it->prefix().first, it->prefix().second);
        out += it->format(replacement);
        tail = (*it)[0].second;
      }
      out.append(tail, s.data() + s.size());
      texts[i] = std::move(out);
    }
  });
  return text_support::textResult(in, texts);
}

const FunctionRegistrar registrars[] = {
    {"regexCount", regexCountFn, 2, 3, {"X", "pattern", "offset"}},
    {"regexFind", regexFindFn, 2, 3, {"X", "pattern", "offset"}},
    {"regexFindStr", regexFindStrFn, 2, 4, {"X", "pattern", "onlyFirst", "offset"}},
    {"regexReplace", regexReplaceFn, 3, 4, {"X", "pattern", "replacement", "offset"}},
};

}  // namespace vlm::regex_functions
