// A compiled regular expression: a program of simple instructions that the matcher
// runs over a text as a set of threads (a simulation of the pattern's automaton), with
// the facts about its first byte that let a search skip ahead.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/regex/regex_syntax.h"

namespace vlm::regex {

enum class Op : uint8_t {
  Byte,    // consumes the byte `byte`
  Set,     // consumes a byte of sets[x]
  Split,   // continues at x, and with lower priority at y
  Jump,    // continues at x
  Save,    // records the position in capture slot x
  Assert,  // continues only where the assertion `byte` (an AssertKind) holds
  Match,   // a match ends here
};

enum AssertKind : uint8_t { ASSERT_BEGIN, ASSERT_END, ASSERT_WORD_BOUNDARY, ASSERT_NOT_WORD_BOUNDARY };

struct Inst {
  Op op;
  uint8_t byte = 0;
  uint32_t x = 0;
  uint32_t y = 0;
};

struct Program {
  std::vector<Inst> insts;  // starts at 0
  std::vector<ByteSet> sets;
  int groupCount = 0;
  // Slots 2k and 2k+1 hold where group k starts and ends; group 0 is the whole match.
  int slotCount() const { return 2 * (groupCount + 1); }
  // Bytes a match can start with when it does not start at the beginning of the
  // text; meaningful only when `skippable`.
  std::array<bool, 256> firstBytes{};
  // The one byte of firstBytes when it has exactly one, else -1.
  int singleFirstByte = -1;
  // A match away from the beginning of the text must start with one of firstBytes
  // (it cannot be empty).
  bool skippable = false;
  // A match can only start at the beginning of the text (every path starts with ^).
  bool onlyAtBegin = false;
};

// Programs may have this many instructions at most (counted repetitions expand).
constexpr size_t MAX_PROGRAM_SIZE = 200000;

// Compiles a parsed pattern; throws RegexError when the program would be too large.
Program compileRegex(const Syntax& syntax);

}  // namespace vlm::regex
