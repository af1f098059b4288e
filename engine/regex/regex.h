// Regular expressions in ECMAScript syntax, matched in time linear in the text:
// compiling a pattern, walking its successive matches in a text, and filling in a
// replacement text for a match.
//
// Supported: literals and escapes (\n \t \r \f \v \0 \xHH \uHHHH \cX, any other
// escaped character stands for itself), ".", classes [...] with ranges, negation and
// [:name:] classes, \d \w \s \D \W \S, the assertions ^ $ \b \B, capturing and
// non-capturing (?:...) groups, alternation and the quantifiers * + ? {m} {m,} {m,n},
// greedy or lazy. Backreferences and lookaround are refused: no matcher runs them in
// linear time. Matching is byte by byte; ^ and $ hold only at the ends of the text.
#pragma once

#include <string>
#include <string_view>

#include "engine/regex/matcher.h"
#include "engine/regex/regex_error.h"
#include "engine/regex/regex_program.h"

namespace vlm::regex {

class Regex {
 public:
  // Throws RegexError for a pattern that is malformed, refused or too large.
  explicit Regex(std::string_view pattern);
  const Program& program() const { return program_; }
  int groupCount() const { return program_.groupCount; }

 private:
  Program program_;
};

// The successive matches of a pattern in a text from an offset on. After an empty
// match, a non-empty match at the same position is tried first, else the search goes
// on from the next byte; after a non-empty match it goes on where that match ended.
class MatchWalker {
 public:
  MatchWalker(Matcher& matcher, std::string_view text, size_t from)
      : matcher_(matcher), text_(text), from_(from) {}
  // Moves to the next match; false when there is none.
  bool next();
  size_t start() const { return static_cast<size_t>(matcher_.start(0)); }
  size_t end() const { return static_cast<size_t>(matcher_.end(0)); }

 private:
  Matcher& matcher_;
  std::string_view text_;
  size_t from_;
  bool started_ = false, done_ = false;
};

// Appends `replacement` to `out` for the last match of `matcher` in `text`. In it, $&
// is the match, $` the text before it, $' the text after it, $$ a dollar sign, and $n
// or $nn group n (two digits when the pattern has that many groups, else one); a group
// that did not take part, or that the pattern lacks, gives the empty text. Any other
// '$' stands for itself.
void appendReplacement(std::string& out, std::string_view replacement, const Matcher& matcher, std::string_view text);

}  // namespace vlm::regex
