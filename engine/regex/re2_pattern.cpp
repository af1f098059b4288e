/*
 * Turns a parsed syntax tree back into pattern text that RE2 accepts. The Printer walks the tree
 * from its root and appends to one output string: print writes a node by its kind, leaving byte
 * sets to set and quantified nodes to repeat, which calls print again for its child. Parentheses
 * are added where a child would otherwise bind differently, and they are non-capturing, so the
 * capturing groups keep the numbers the parser gave them.
 */
#include "engine/regex/re2_pattern.h"

namespace vlm::regex {

namespace re2_pattern_detail {

bool isPlainByte(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Letters and digits stand as they are and other bytes are written in hex, so none can be read as
// an operator: '-' (0x2d) becomes \x{2d}, even inside brackets. `c` must lie in 0 to 255, since
// its two halves index the hex digits.
void appendByte(std::string& out, int c) {
  if (isPlainByte(c)) {
    out += static_cast<char>(c);
    return;
  }
  static const char* hex = "0123456789abcdef";
  out += "\\x{";
  out += hex[c >> 4];
  out += hex[c & 15];
  out += '}';
}

class Printer {
 public:
  explicit Printer(const Syntax& syntax) : s_(syntax) {}

  std::string run() {
    print(s_.root);
    return std::move(out_);
  }

 private:
  const Syntax& s_;
  std::string out_;

  // Whether a node matches only the empty text without looking at anything, so that
  // repeating it, however often, matches the empty text.
  bool matchesOnlyEmpty(int n) const {
    const Node& node = s_.nodes[n];
    if (node.kind == NodeKind::Empty) return true;
    // A Group counts as not empty, whatever it holds: repeat drops a node for which this is true,
    // and dropping a capturing group would shift the numbers of the groups after it.
    if (node.kind != NodeKind::Concat && node.kind != NodeKind::Alternate && node.kind != NodeKind::Repeat) return false;
    for (int child : node.children)
      if (!matchesOnlyEmpty(child)) return false;
    return true;
  }

  void set(const ByteSet& bytes) {
    if (bytes.count() == 1) {
      for (int c = 0; c < 256; ++c)
        if (bytes.test(c)) appendByte(out_, c);
      return;
    }
    if (bytes.none()) {  // matches nothing
      out_ += "[^\\x{00}-\\x{ff}]";
      return;
    }
    // Each run of consecutive bytes becomes one range. For \D the runs are 0x00 to 0x2f and 0x3a
    // to 0xff, which gives [\x{00}-\x{2f}\x{3a}-\x{ff}].
    out_ += '[';
    for (int c = 0; c < 256;) {
      if (!bytes.test(c)) {
        ++c;
        continue;
      }
      int last = c;
      while (last + 1 < 256 && bytes.test(last + 1)) ++last;
      appendByte(out_, c);
      if (last > c) {
        out_ += '-';
        appendByte(out_, last);
      }
      c = last + 1;
    }
    out_ += ']';
  }

  // A node that a quantifier can follow without parentheses.
  bool isAtom(int n) const {
    NodeKind k = s_.nodes[n].kind;
    return k == NodeKind::Bytes || k == NodeKind::Group;
  }

  void repeat(const Node& node) {
    int child = node.children[0];
    if (matchesOnlyEmpty(child)) return;
    // A repeat under a repeat is wrapped too: a{2}{3} is printed as (?:a{2}){3}, and (?:a+)? must
    // not come out as the lazy a+?.
    bool wrap = !isAtom(child);
    if (wrap) out_ += "(?:";
    print(child);
    if (wrap) out_ += ')';
    if (node.min == 0 && node.max < 0) out_ += '*';
    else if (node.min == 1 && node.max < 0) out_ += '+';
    else if (node.min == 0 && node.max == 1) out_ += '?';
    else if (node.max < 0) out_ += '{' + std::to_string(node.min) + ",}";
    else if (node.min == node.max) out_ += '{' + std::to_string(node.min) + '}';
    else out_ += '{' + std::to_string(node.min) + ',' + std::to_string(node.max) + '}';
    if (!node.greedy) out_ += '?';
  }

  void print(int n) {
    const Node& node = s_.nodes[n];
    switch (node.kind) {
      case NodeKind::Empty: break;
      case NodeKind::Bytes: set(s_.sets[node.set]); break;
      case NodeKind::Begin: out_ += "\\A"; break;
      case NodeKind::End: out_ += "\\z"; break;
      case NodeKind::WordBoundary: out_ += "\\b"; break;
      case NodeKind::NotWordBoundary: out_ += "\\B"; break;
      case NodeKind::Group:
        out_ += '(';
        print(node.children[0]);
        out_ += ')';
        break;
      case NodeKind::Concat:
        for (int child : node.children) {
          // An alternation inside a sequence keeps its bounds.
          bool wrap = s_.nodes[child].kind == NodeKind::Alternate;
          if (wrap) out_ += "(?:";
          print(child);
          if (wrap) out_ += ')';
        }
        break;
      // An alternation directly under another needs no parentheses: a|(?:b|c) printed as a|b|c
      // tries the same branches in the same order.
      case NodeKind::Alternate:
        for (size_t i = 0; i < node.children.size(); ++i) {
          if (i) out_ += '|';
          print(node.children[i]);
        }
        break;
      case NodeKind::Repeat: repeat(node); break;
    }
  }
};

}  // namespace re2_pattern_detail

std::string toRe2Pattern(const Syntax& syntax) { return re2_pattern_detail::Printer(syntax).run(); }

}  // namespace vlm::regex
