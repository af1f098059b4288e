// The syntax tree of a regular expression and the parser that builds it from an
// ECMAScript pattern. Nodes live in one vector and refer to their children by index,
// so that no tree operation recurses through owning pointers.
#pragma once

#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vlm::regex {

using ByteSet = std::bitset<256>;

enum class NodeKind : uint8_t {
  Empty,            // matches the empty text
  Bytes,            // one byte out of a set
  Begin,            // ^: the start of the text
  End,              // $: the end of the text
  WordBoundary,     // \b
  NotWordBoundary,  // \B
  Group,            // a capturing group around its one child
  Concat,           // its children one after the other
  Alternate,        // the first of its children that leads to a match
  Repeat,           // its one child repeated min to max times (max < 0: unbounded)
};

struct Node {
  NodeKind kind = NodeKind::Empty;
  bool greedy = true;           // Repeat: prefers more repetitions
  int set = -1;                 // Bytes: index into Syntax::sets
  int group = 0;                // Group: capture number (1-based)
  int min = 0, max = 0;         // Repeat bounds
  std::vector<int> children;
};

struct Syntax {
  std::vector<Node> nodes;
  std::vector<ByteSet> sets;
  int root = -1;
  int groupCount = 0;
};

// Groups may nest this deep at most; a syntax tree may be this high at most.
constexpr int MAX_GROUP_NESTING = 200;
constexpr int MAX_TREE_HEIGHT = 1000;
// A syntax tree may have this many nodes at most: far more than any pattern that
// the matcher's memory budget compiles needs.
constexpr size_t MAX_TREE_NODES = 800000;
// A pattern may have this many capturing groups at most.
constexpr int MAX_GROUPS = 1000;
// The largest bound a counted repetition {m,n} may name (the matcher's own limit).
constexpr int MAX_REPEAT_BOUND = 1000;

// Parses `pattern`; throws RegexError when it is malformed, uses a construct that is
// refused (backreferences, lookaround) or is too large.
Syntax parseRegex(std::string_view pattern);

// Whether the pattern can match the empty text.
bool canMatchEmpty(const Syntax& syntax);

// Whether `c` is a word character for \w and \b: a letter, a digit or '_'.
inline bool isWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace vlm::regex
