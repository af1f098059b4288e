// Regular expressions in ECMAScript syntax, matched by RE2 in time linear in the text:
// compiling a pattern, walking its successive matches in a text, and filling in a
// replacement text for a match.
//
// Supported: literals and escapes (\n \t \r \f \v \0 \xHH \uHHHH \cX, any other
// escaped character stands for itself), ".", classes [...] with ranges, negation and
// [:name:] classes, \d \w \s \D \W \S, the assertions ^ $ \b \B, capturing and
// non-capturing (?:...) groups, alternation and the quantifiers * + ? {m} {m,} {m,n}
// (bounds up to 1000), greedy or lazy. Backreferences and lookaround are refused: no
// matcher runs them in linear time. Matching is byte by byte; ^ and $ hold only at the
// ends of the text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/regex/regex_error.h"

namespace re2 {
class RE2;
}

namespace vlm::regex {

// Where a group matched in the text; start -1 when it took no part in the match.
struct Span {
  int64_t start = -1, end = -1;
};

class Regex {
 public:
  // Throws RegexError for a pattern that is malformed, refused or too large.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  int groupCount() const { return groupCount_; }

  // The number of matches in `text` from `from` on, as MatchWalker walks them.
  size_t count(std::string_view text, size_t from) const;

  // Searches `text` for the leftmost match starting at or after `from` and fills
  // `groups` with the spans of the match (element 0) and of its first groups, as many
  // as `groups` holds (at most groupCount() + 1). Assertions look at the whole text: ^
  // holds only at its start, \b sees the byte before `from`. Safe to call from several
  // threads at once.
  bool search(std::string_view text, size_t from, std::vector<Span>& groups) const;

 private:
  std::unique_ptr<re2::RE2> re_;
  // For a pattern that never matches the empty text: the pattern after a lazy
  // prefix, whose match from a position, anchored there, ends where the next match of
  // the pattern ends (found without looking for where it starts).
  std::unique_ptr<re2::RE2> nextEnd_;
  int groupCount_ = 0;
};

// The successive matches of a pattern in a text from an offset on. After a non-empty
// match the search goes on where it ended; after an empty match it goes on from the
// next byte (as JavaScript's global matching does).
class MatchWalker {
 public:
  // With `captureGroups`, groups() holds every group of each match, else the match only.
  MatchWalker(const Regex& regex, std::string_view text, size_t from, bool captureGroups);
  // Moves to the next match; false when there is none.
  bool next();
  size_t start() const { return static_cast<size_t>(groups_[0].start); }
  size_t end() const { return static_cast<size_t>(groups_[0].end); }
  const std::vector<Span>& groups() const { return groups_; }

 private:
  const Regex& regex_;
  std::string_view text_;
  size_t from_;
  std::vector<Span> groups_;
  bool done_ = false;
};

// Appends `replacement` to `out` for the match whose spans are `groups` in `text`. In
// it, $& is the match, $` the text before it, $' the text after it, $$ a dollar sign,
// and $n or $nn group n (two digits when the pattern has that many groups, else one);
// a group that did not take part, or that the pattern lacks, gives the empty text.
// Any other '$' stands for itself.
void appendReplacement(std::string& out, std::string_view replacement, const std::vector<Span>& groups,
                       std::string_view text);

}  // namespace vlm::regex
