/*
 * Compiles a pattern by parsing it, printing the tree as an RE2 pattern and handing that to RE2,
 * then searches, counts and replaces with the result. Regex::search is the one place that turns
 * RE2's spans into offsets in the text; MatchWalker calls it repeatedly, moving its own start
 * offset after each match. Counting goes through a second compiled pattern when there is one and
 * through a MatchWalker otherwise. appendReplacement works only on spans already found and runs no
 * search.
 */
#include "engine/regex/regex.h"

#include <re2/re2.h>

#include "engine/regex/re2_pattern.h"
#include "engine/regex/regex_syntax.h"

namespace vlm::regex {

namespace regex_detail {

RE2::Options re2Options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);  // byte by byte
  options.set_log_errors(false);
  return options;
}

}  // namespace regex_detail

Regex::Regex(std::string_view pattern) {
  Syntax syntax = parseRegex(pattern);
  re_ = std::make_unique<RE2>(toRe2Pattern(syntax), regex_detail::re2Options());
  if (!re_->ok()) {
    // The pattern was checked above, so what RE2 refuses is a size it won't compile.
    if (re_->error_code() == RE2::ErrorPatternTooLarge || re_->error_code() == RE2::ErrorRepeatSize)
      throw RegexError(RegexError::Kind::TooLarge, "the regular expression is too large or nests too deeply.");
    throw RegexError(RegexError::Kind::Invalid, re_->error());
  }
  groupCount_ = syntax.groupCount;
  // The shortcut in count moves on by the end of each match alone, which makes progress only if no
  // match is empty. The prefix is lazy, so the leftmost match is still found first, and its s flag
  // lets it cross line breaks.
  if (!canMatchEmpty(syntax)) {
    nextEnd_ = std::make_unique<RE2>("(?s:.*?)(?:" + re_->pattern() + ")", regex_detail::re2Options());
    // The longer pattern may fail to compile where the plain one did; count then falls back on
    // walking the matches.
    if (!nextEnd_->ok()) nextEnd_.reset();
  }
}

size_t Regex::count(std::string_view text, size_t from) const {
  size_t n = 0;
  if (nextEnd_) {
    // Every match is non-empty: the next search starts where the last match ended.
    re2::StringPiece whole(text.data(), text.size()), match;
    // The match begins at `from` and includes the skipped prefix, so only its end is of use. For
    // ab in "xabab" the first match is "xab", ending at 3, the second "ab", ending at 5, and the
    // loop stops with n = 2.
    while (from < text.size() && nextEnd_->Match(whole, from, text.size(), RE2::ANCHOR_START, &match, 1)) {
      ++n;
      from = static_cast<size_t>(match.data() - text.data()) + match.size();
    }
    return n;
  }
  MatchWalker walk(*this, text, from, false);
  while (walk.next()) ++n;
  return n;
}

// The destructor and the moves are defined here because the header only declares RE2, and
// unique_ptr needs the complete type to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::search(std::string_view text, size_t from, std::vector<Span>& groups) const {
  if (from > text.size() || groups.empty()) return false;
  const size_t count = std::min(groups.size(), static_cast<size_t>(groupCount_) + 1);
  // The library's spans: on the stack for patterns of a few groups.
  constexpr size_t ON_STACK = 16;
  re2::StringPiece few[ON_STACK];
  std::vector<re2::StringPiece> many;
  re2::StringPiece* spans = few;
  if (count > ON_STACK) {
    many.resize(count);
    spans = many.data();
  }
  if (!re_->Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, spans,
                  static_cast<int>(count)))
    return false;
  for (size_t k = 0; k < count; ++k) {
    if (spans[k].data() == nullptr) {
      groups[k] = Span{};
    } else {
      // The spans point into the whole text, not into the part after `from`, so the offsets count
      // from the start of the text.
      int64_t start = spans[k].data() - text.data();
      groups[k] = Span{start, start + static_cast<int64_t>(spans[k].size())};
    }
  }
  for (size_t k = count; k < groups.size(); ++k) groups[k] = Span{};
  return true;
}

// Keeps a reference to the regex and a view of the text, so both must outlive the walker.
MatchWalker::MatchWalker(const Regex& regex, std::string_view text, size_t from, bool captureGroups)
    : regex_(regex), text_(text), from_(from), groups_(captureGroups ? regex.groupCount() + 1 : 1) {}

bool MatchWalker::next() {
  if (done_ || !regex_.search(text_, from_, groups_)) {
    done_ = true;
    return false;
  }
  // After an empty match at the very end of the text this is size + 1, which search refuses, and
  // so the walk ends.
  from_ = end() > start() ? end() : end() + 1;
  return true;
}

namespace regex_replace_detail {

void appendGroup(std::string& out, const std::vector<Span>& groups, std::string_view text, int group) {
  if (group >= static_cast<int>(groups.size()) || groups[group].start < 0) return;
  const Span& s = groups[group];
  out.append(text.substr(static_cast<size_t>(s.start), static_cast<size_t>(s.end - s.start)));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace regex_replace_detail

void appendReplacement(std::string& out, std::string_view replacement, const std::vector<Span>& groups,
                       std::string_view text) {
  using namespace regex_replace_detail;
  // Counts the groups the caller passed, not those of the pattern: with spans from a walk without
  // captureGroups, $1 gives the empty text.
  const int groupCount = static_cast<int>(groups.size()) - 1;
  size_t n = replacement.size();
  for (size_t i = 0; i < n; ++i) {
    char c = replacement[i];
    if (c != '$' || i + 1 == n) {
      out += c;
      continue;
    }
    char d = replacement[i + 1];
    if (d == '$') {
      out += '$';
      ++i;
    } else if (d == '&') {
      appendGroup(out, groups, text, 0);
      ++i;
    } else if (d == '`') {
      // Needs the spans of a successful match, because the start and end of element 0 are used
      // here and below without a check.
      out.append(text.substr(0, static_cast<size_t>(groups[0].start)));
      ++i;
    } else if (d == '\'') {
      out.append(text.substr(static_cast<size_t>(groups[0].end)));
      ++i;
    } else if (isDigit(d)) {
      int group = d - '0';
      ++i;
      // A second digit is taken only if that group exists. With 3 groups, $12 is group 1 followed
      // by a literal 2; with 12 groups it is group 12.
      if (i + 1 < n && isDigit(replacement[i + 1]) && group * 10 + (replacement[i + 1] - '0') <= groupCount) {
        group = group * 10 + (replacement[i + 1] - '0');
        ++i;
      }
      appendGroup(out, groups, text, group);
    } else {
      // Only the '$' is written; the character after it goes through the loop as usual.
      out += c;
    }
  }
}

}  // namespace vlm::regex
