#include "engine/regex/regex.h"

#include "engine/regex/regex_syntax.h"

namespace vlm::regex {

Regex::Regex(std::string_view pattern) : program_(compileRegex(parseRegex(pattern))) {}

bool MatchWalker::next() {
  if (done_) return false;
  bool found;
  if (!started_) {
    started_ = true;
    found = matcher_.search(text_, from_);
  } else if (start() == end()) {
    size_t at = end();
    if (at >= text_.size()) {
      found = false;
    } else {
      found = matcher_.search(text_, at, true, true) || matcher_.search(text_, at + 1);
    }
  } else {
    found = matcher_.search(text_, end());
  }
  done_ = !found;
  return found;
}

namespace regex_replace_detail {

void appendGroup(std::string& out, const Matcher& m, std::string_view text, int group) {
  if (group > m.groupCount() || m.start(group) < 0) return;
  out.append(text.substr(static_cast<size_t>(m.start(group)), static_cast<size_t>(m.end(group) - m.start(group))));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace regex_replace_detail

void appendReplacement(std::string& out, std::string_view replacement, const Matcher& m, std::string_view text) {
  using namespace regex_replace_detail;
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
      appendGroup(out, m, text, 0);
      ++i;
    } else if (d == '`') {
      out.append(text.substr(0, static_cast<size_t>(m.start(0))));
      ++i;
    } else if (d == '\'') {
      out.append(text.substr(static_cast<size_t>(m.end(0))));
      ++i;
    } else if (isDigit(d)) {
      int group = d - '0';
      ++i;
      if (i + 1 < n && isDigit(replacement[i + 1]) && group * 10 + (replacement[i + 1] - '0') <= m.groupCount()) {
        group = group * 10 + (replacement[i + 1] - '0');
        ++i;
      }
      appendGroup(out, m, text, group);
    } else {
      out += c;
    }
  }
}

}  // namespace vlm::regex
