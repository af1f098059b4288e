/*
 * Parses a pattern in one pass from left to right into a tree of nodes, which refer to each other
 * and to their byte sets by index. The Parser descends from alternation to sequence to term to
 * atom, and group leads back to alternation; all of them share the read position and the growing
 * tree. Problems are raised as RegexError on the spot, and limits on nodes, height, groups,
 * nesting and repeat bounds keep the tree and the recursion over it bounded. A separate walk over
 * the finished tree computes the shortest possible match, which tells whether a pattern may match
 * the empty text.
 */
#include "engine/regex/regex_syntax.h"

#include <algorithm>
#include <string>

#include "engine/regex/regex_error.h"

namespace vlm::regex {

namespace regex_syntax_detail {

// A finished subtree: the index of its top node and its height, where a leaf has height 1.
// Carrying the height along lets each new parent be checked without walking down its children
// again.
struct Parsed {
  int node;
  int height;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Both ends are included; the set is empty when `from` is above `to`.
ByteSet rangeSet(int from, int to) {
  ByteSet s;
  for (int c = from; c <= to; ++c) s.set(c);
  return s;
}

ByteSet predicateSet(bool (*keep)(int)) {
  ByteSet s;
  for (int c = 0; c < 256; ++c)
    if (keep(c)) s.set(c);
  return s;
}

ByteSet digitSet() { return rangeSet('0', '9'); }
ByteSet wordSet() { return predicateSet([](int c) { return isWordByte(static_cast<unsigned char>(c)); }); }
ByteSet spaceSet() {
  // The range from \t to \r is bytes 9 to 13, so it takes in \n, \v and \f as well.
  return predicateSet([](int c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The POSIX class [:name:] inside a bracket expression; false for an unknown name.
bool namedClass(std::string_view name, ByteSet& out) {
  auto upper = rangeSet('A', 'Z'), lower = rangeSet('a', 'z'), digit = digitSet();
  auto punct = predicateSet([](int c) { return c > 32 && c < 127 && !isWordByte(static_cast<unsigned char>(c)); });
  // The underscore is added by hand so that punct holds it even though word bytes are filtered out
  // above.
  punct.set('_');
  if (name == "alpha") out = upper | lower;
  else if (name == "upper") out = upper;
  else if (name == "lower") out = lower;
  else if (name == "digit" || name == "d") out = digit;
  else if (name == "alnum") out = upper | lower | digit;
  else if (name == "xdigit") out = digit | rangeSet('a', 'f') | rangeSet('A', 'F');
  else if (name == "space" || name == "s") out = spaceSet();
  else if (name == "blank") out = ByteSet().set(' ').set('\t');
  else if (name == "cntrl") out = rangeSet(0, 31).set(127);
  else if (name == "punct") out = punct;
  else if (name == "graph") out = rangeSet(33, 126);
  else if (name == "print") out = rangeSet(32, 126);
  else if (name == "w") out = wordSet();
  else return false;
  return true;
}

// An escape read from the pattern: one byte, a class of bytes, or a code point that
// takes several bytes in UTF-8.
struct Escape {
  // The kind says which of the fields below holds the result; the others keep their defaults.
  enum class Kind { Byte, Class, Wide } kind = Kind::Byte;
  unsigned char byte = 0;
  ByteSet set;
  uint32_t codePoint = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view pattern) : p_(pattern) {}

  // The tree is moved out at the end, so a Parser serves for one run.
  Syntax run() {
    Parsed root = alternation();
    // alternation stops at the end or at a ')' that no open group claims, so anything left over
    // here, as in "a)b", starts with such a ')'.
    if (pos_ < p_.size()) invalid("unmatched ')'");
    out_.root = root.node;
    out_.groupCount = groups_;
    return std::move(out_);
  }

 private:
  std::string_view p_;
  size_t pos_ = 0;
  int groups_ = 0;
  int openGroups_ = 0;
  Syntax out_;

  [[noreturn]] void invalid(const std::string& why) { throw RegexError(RegexError::Kind::Invalid, why); }
  [[noreturn]] void unsupported(const std::string& what) {
    throw RegexError(RegexError::Kind::Unsupported, what + " are not supported.");
  }
  [[noreturn]] void tooLarge() {
    throw RegexError(RegexError::Kind::TooLarge, "the regular expression is too large or nests too deeply.");
  }

  bool atEnd() const { return pos_ >= p_.size(); }
  // Past the end this gives '\0', a byte the pattern itself may contain, so only atEnd or hasAhead
  // can tell the two apart.
  char peek(size_t ahead = 0) const { return pos_ + ahead < p_.size() ? p_[pos_ + ahead] : '\0'; }
  bool hasAhead(size_t ahead) const { return pos_ + ahead < p_.size(); }

  // Nodes are named by index because the vector may move its elements as it grows. Children are
  // added before their parent, so a child's index is lower than its parent's.
  int add(Node node) {
    if (out_.nodes.size() >= MAX_TREE_NODES) tooLarge();
    out_.nodes.push_back(std::move(node));
    return static_cast<int>(out_.nodes.size()) - 1;
  }
  Parsed leaf(NodeKind kind) {
    Node n;
    n.kind = kind;
    return {add(std::move(n)), 1};
  }
  Parsed bytes(const ByteSet& set) {
    out_.sets.push_back(set);
    Node n;
    n.kind = NodeKind::Bytes;
    n.set = static_cast<int>(out_.sets.size()) - 1;
    return {add(std::move(n)), 1};
  }
  Parsed parent(NodeKind kind, const std::vector<Parsed>& children) {
    // A single child stands for itself, so a Concat or Alternate node has at least two children.
    // Callers must not pass an empty list.
    if (children.size() == 1) return children[0];
    Node n;
    n.kind = kind;
    int height = 0;
    for (const Parsed& c : children) {
      n.children.push_back(c.node);
      height = std::max(height, c.height);
    }
    // For (ab)* the heights are 1 for the letters, 2 for the sequence, 3 for the group and 4 for
    // the repeat.
    return {add(std::move(n)), checkedHeight(height + 1)};
  }
  // Code that walks the tree recurses once per level, as minimumLength does, so this limit also
  // bounds its stack use.
  int checkedHeight(int height) {
    if (height > MAX_TREE_HEIGHT) tooLarge();
    return height;
  }

  // Leaves a closing ')' unread, for group to consume or for run to reject. The branches of a|b|c
  // become three children of one node, in the order written, which is their order of preference.
  Parsed alternation() {
    std::vector<Parsed> branches{sequence()};
    while (peek() == '|' && !atEnd()) {
      ++pos_;
      branches.push_back(sequence());
    }
    return parent(NodeKind::Alternate, branches);
  }

  Parsed sequence() {
    std::vector<Parsed> items;
    while (!atEnd() && peek() != '|' && peek() != ')') items.push_back(term());
    // An empty branch still needs a node its parent can refer to, as in "a|" or "()".
    if (items.empty()) return leaf(NodeKind::Empty);
    return parent(NodeKind::Concat, items);
  }

  Parsed term() {
    char c = peek();
    bool assertion = false;
    Parsed atom{-1, 0};
    if (c == '^' || c == '$') {
      ++pos_;
      atom = leaf(c == '^' ? NodeKind::Begin : NodeKind::End);
      assertion = true;
    } else if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      pos_ += 2;
      atom = leaf(p_[pos_ - 1] == 'b' ? NodeKind::WordBoundary : NodeKind::NotWordBoundary);
      assertion = true;
    } else {
      atom = this->atom();
    }
    // Quantifiers can be stacked, each wrapping the result of the one before: a{2}{3} is a repeat
    // of a repeat and matches six a's. Only a bare assertion is refused; one inside a group, as in
    // (?:^)*, arrives here as an ordinary atom.
    if (!isQuantifier()) return atom;
    if (assertion) invalid("an assertion cannot be repeated");
    while (isQuantifier()) atom = quantified(atom);
    return atom;
  }

  bool isQuantifier() const {
    char c = peek();
    return !atEnd() && (c == '*' || c == '+' || c == '?' || c == '{');
  }

  // Reads a decimal bound of a counted repetition.
  int bound() {
    // At least one digit is required, so {,3} is an error.
    if (!isDigit(peek()) || atEnd()) invalid("bad repetition bounds");
    long long v = 0;
    while (!atEnd() && isDigit(peek())) {
      // Clamping at 2^40 keeps a long run of digits from overflowing, while the value stays far
      // above the limit checked below.
      v = std::min<long long>(v * 10 + (p_[pos_++] - '0'), 1LL << 40);
    }
    if (v > MAX_REPEAT_BOUND) tooLarge();
    return static_cast<int>(v);
  }

  Parsed quantified(Parsed atom) {
    // These are the bounds of '*', where a max of -1 means unbounded; the other quantifiers change
    // what differs. {2} gives 2 and 2, {2,} gives 2 and -1, {2,5} gives 2 and 5.
    int min = 0, max = -1;
    char c = p_[pos_++];
    if (c == '+') {
      min = 1;
    } else if (c == '?') {
      max = 1;
    } else if (c == '{') {
      min = bound();
      max = min;
      if (peek() == ',' && !atEnd()) {
        ++pos_;
        max = peek() == '}' ? -1 : bound();
      }
      if (peek() != '}' || atEnd()) invalid("bad repetition bounds");
      ++pos_;
      if (max >= 0 && max < min) invalid("bad repetition bounds");
    }
    Node n;
    n.kind = NodeKind::Repeat;
    n.min = min;
    n.max = max;
    // A '?' straight after a quantifier makes it lazy and is not a quantifier of its own, so a+?
    // is one node.
    if (peek() == '?' && !atEnd()) {
      ++pos_;
      n.greedy = false;
    }
    n.children.push_back(atom.node);
    return {add(std::move(n)), checkedHeight(atom.height + 1)};
  }

  // The caller must make sure that a character is left, as the loop in sequence does.
  Parsed atom() {
    char c = p_[pos_];
    switch (c) {
      case '(':
        return group();
      case '[':
        ++pos_;
        return bytes(bracket());
      case '.': {
        ++pos_;
        ByteSet all;
        all.set();
        all.reset('\n');
        all.reset('\r');
        return bytes(all);
      }
      case '*':
      case '+':
      case '?':
      case '{':
        // invalid throws, so control does not run on into the next case.
        invalid("nothing to repeat");
      case '\\':
        return escapeAtom();
      default:
        ++pos_;
        // The cast matters where char is signed: a byte above 0x7F would otherwise become a
        // negative index into the set.
        return bytes(ByteSet().set(static_cast<unsigned char>(c)));
    }
  }

  Parsed group() {
    ++pos_;
    bool capturing = true;
    if (peek() == '?' && !atEnd()) {
      char kind = peek(1);
      if (kind == ':') {
        capturing = false;
        pos_ += 2;
      } else if (kind == '=' || kind == '!') {
        unsupported("lookahead assertions");
      } else if (kind == '<' && (peek(2) == '=' || peek(2) == '!')) {
        unsupported("lookbehind assertions");
      } else if (kind == '<') {
        unsupported("named groups");
      } else {
        invalid("unknown group kind '(?" + std::string(hasAhead(1) ? 1 : 0, kind) + "'");
      }
    }
    // The depth is checked on the way in, before the recursion it limits. The height check alone
    // would not do, since it runs only on the way back and non-capturing groups add no height.
    if (++openGroups_ > MAX_GROUP_NESTING) tooLarge();
    // The number is taken before the content is parsed, so groups are numbered by their opening
    // parenthesis: in ((a)b) the outer group is 1 and the inner one 2.
    int number = capturing ? ++groups_ : 0;
    if (groups_ > MAX_GROUPS) tooLarge();
    Parsed inner = alternation();
    if (atEnd() || peek() != ')') invalid("missing ')'");
    ++pos_;
    --openGroups_;
    // A non-capturing group leaves no node behind; its effect is only in the shape of the tree,
    // such as an Alternate directly inside a Concat for (?:a|b)c.
    if (!capturing) return inner;
    Node n;
    n.kind = NodeKind::Group;
    n.group = number;
    n.children.push_back(inner.node);
    return {add(std::move(n)), checkedHeight(inner.height + 1)};
  }

  Parsed escapeAtom() {
    Escape e = escape(false);
    if (e.kind == Escape::Kind::Byte) return bytes(ByteSet().set(e.byte));
    if (e.kind == Escape::Kind::Class) return bytes(e.set);
    std::string utf8 = encodeUtf8(e.codePoint);
    std::vector<Parsed> items;
    for (char b : utf8) items.push_back(bytes(ByteSet().set(static_cast<unsigned char>(b))));
    return parent(NodeKind::Concat, items);
  }

  // Takes code points from 0x80 to 0xFFFF, which is what escape passes on as Wide. 0xE9 becomes
  // the two bytes C3 A9, and 0x20AC the three bytes E2 82 AC.
  static std::string encodeUtf8(uint32_t cp) {
    std::string s;
    if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
    } else {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    s += static_cast<char>(0x80 | (cp & 0x3F));
    return s;
  }

  // Exactly `count` digits are required, so \x4 followed by anything but a hex digit is an error.
  // With at most 4 digits the value cannot overflow.
  unsigned hexDigits(int count, const char* what) {
    unsigned v = 0;
    for (int k = 0; k < count; ++k) {
      int d = atEnd() ? -1 : hexValue(peek());
      if (d < 0) invalid(std::string("bad ") + what + " escape");
      v = v * 16 + static_cast<unsigned>(d);
      ++pos_;
    }
    return v;
  }

  // Reads an escape after its backslash; `inClass` for one inside [...], where \b is
  // the backspace and code points beyond one byte are refused.
  Escape escape(bool inClass) {
    ++pos_;  // the backslash
    if (atEnd()) invalid("trailing backslash");
    char c = p_[pos_++];
    Escape e;
    auto byte = [&](int b) {
      e.byte = static_cast<unsigned char>(b);
      return e;
    };
    auto cls = [&](ByteSet s, bool negate) {
      e.kind = Escape::Kind::Class;
      // The complement is taken over all 256 byte values, so \D, \W and \S take in whatever bytes
      // above 0x7F the plain class leaves out.
      e.set = negate ? ~s : s;
      return e;
    };
    switch (c) {
      case 'd': return cls(digitSet(), false);
      case 'D': return cls(digitSet(), true);
      case 'w': return cls(wordSet(), false);
      case 'W': return cls(wordSet(), true);
      case 's': return cls(spaceSet(), false);
      case 'S': return cls(spaceSet(), true);
      case 'f': return byte('\f');
      case 'n': return byte('\n');
      case 'r': return byte('\r');
      case 't': return byte('\t');
      case 'v': return byte('\v');
      case 'b':
        if (inClass) return byte('\b');
        break;
      case 'B':
        if (inClass) invalid("\\B inside a character class");
        break;
      case 'c': {
        char letter = peek();
        if (atEnd() || !((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')))
          invalid("bad control escape");
        ++pos_;
        // The remainder is the same for both cases of a letter: 'J' is 74 and 'j' is 106, and both
        // give 10, the line feed.
        return byte(letter % 32);
      }
      case 'x':
        return byte(static_cast<int>(hexDigits(2, "\\x")));
      case 'u': {
        unsigned cp = hexDigits(4, "\\u");
        if (cp < 0x80) return byte(static_cast<int>(cp));
        // A class matches one byte, and from 0x80 on a code point takes at least two in UTF-8.
        if (inClass) invalid("\\u above 007F inside a character class");
        e.kind = Escape::Kind::Wide;
        e.codePoint = cp;
        return e;
      }
      case '0':
        // Refused so that \01 is not quietly read as a zero byte followed by the digit 1.
        if (!atEnd() && isDigit(peek())) invalid("bad escape \\0 followed by a digit");
        return byte(0);
      default:
        if (c >= '1' && c <= '9') {
          if (inClass) invalid("bad escape inside a character class");
          unsupported("backreferences");
        }
        return byte(c);  // any other character stands for itself
    }
    // \b and \B are assertions outside classes; term() reads those itself.
    invalid("misplaced word-boundary escape");
  }

  // A bracket expression after its '['.
  ByteSet bracket() {
    bool negate = false;
    if (peek() == '^' && !atEnd()) {
      negate = true;
      ++pos_;
    }
    ByteSet set;
    while (true) {
      if (atEnd()) invalid("missing ']'");
      // A ']' closes the class even in first place, so [] matches nothing and [^] matches any
      // byte.
      if (peek() == ']') {
        ++pos_;
        break;
      }
      ByteSet single;
      int low = classAtom(single);
      // A '-' forms a range only between two members. In [a-] and [-a] it is an ordinary byte,
      // read by classAtom like any other.
      if (peek() == '-' && hasAhead(1) && peek(1) != ']') {
        ++pos_;
        ByteSet other;
        int high = classAtom(other);
        // classAtom gives -1 for a class of bytes, so [\w-z] ends up here.
        if (low < 0 || high < 0) invalid("a class cannot bound a range");
        if (low > high) invalid("bad range " + describe(low) + "-" + describe(high));
        set |= rangeSet(low, high);
      } else {
        set |= single;
      }
    }
    // The complement covers all 256 bytes, so [^a] also matches line breaks.
    return negate ? ~set : set;
  }

  // Makes a byte readable in an error message: visible ASCII stands as it is and the rest is shown
  // in hex, so 10 becomes \x0A.
  static std::string describe(int byte) {
    if (byte > 32 && byte < 127) return std::string(1, static_cast<char>(byte));
    static const char* hex = "0123456789ABCDEF";
    return std::string("\\x") + hex[byte >> 4] + hex[byte & 15];
  }

  // One member of a bracket expression into `set`: returns its byte, or -1 when it
  // is a class of several bytes.
  int classAtom(ByteSet& set) {
    char c = peek();
    // A '[' that no ':' follows is an ordinary member of the class.
    if (c == '[' && peek(1) == ':') {
      size_t close = p_.find(":]", pos_ + 2);
      if (close == std::string_view::npos) invalid("missing ':]'");
      std::string_view name = p_.substr(pos_ + 2, close - pos_ - 2);
      if (!namedClass(name, set)) invalid("unknown character class '" + std::string(name) + "'");
      pos_ = close + 2;
      return -1;
    }
    if (c == '\\') {
      // Within a class, escape refuses code points that need several bytes, so what is not a Class
      // here is a single byte.
      Escape e = escape(true);
      if (e.kind == Escape::Kind::Class) {
        set = e.set;
        return -1;
      }
      set.set(e.byte);
      return e.byte;
    }
    ++pos_;
    // Going through unsigned char keeps the result in 0 to 255, so no byte can be mistaken for the
    // -1 of a class.
    unsigned char b = static_cast<unsigned char>(c);
    set.set(b);
    return b;
  }
};

}  // namespace regex_syntax_detail

Syntax parseRegex(std::string_view pattern) { return regex_syntax_detail::Parser(pattern).run(); }

namespace regex_syntax_detail {
// The fewest bytes node `n` matches (capped, so that counted repetitions cannot overflow).
long long minimumLength(const Syntax& s, int n) {
  // The cap is low enough that multiplying it by a repeat bound still fits in a long long, and a
  // capped length is still above zero, which is what canMatchEmpty asks.
  constexpr long long CAP = 1LL << 40;
  const Node& node = s.nodes[n];
  switch (node.kind) {
    case NodeKind::Bytes: return 1;
    case NodeKind::Group: return minimumLength(s, node.children[0]);
    case NodeKind::Concat: {
      long long total = 0;
      for (int child : node.children) total = std::min(CAP, total + minimumLength(s, child));
      return total;
    }
    case NodeKind::Alternate: {
      long long least = CAP;
      for (int child : node.children) least = std::min(least, minimumLength(s, child));
      return least;
    }
    // For (ab|c){3} the shorter branch has length 1, so the result is 3. A min of 0 gives 0
    // whatever the child is.
    case NodeKind::Repeat: return std::min(CAP, node.min * minimumLength(s, node.children[0]));
    default: return 0;  // the empty text and the assertions
  }
}
}  // namespace regex_syntax_detail

// A length above zero proves that no match is empty. Zero only says that one may be: assertions
// count as 0, so this is true for ^ and \b, and also for a|b* because of its second branch.
bool canMatchEmpty(const Syntax& syntax) { return regex_syntax_detail::minimumLength(syntax, syntax.root) == 0; }

}  // namespace vlm::regex
