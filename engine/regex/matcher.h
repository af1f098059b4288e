// Runs a compiled regular expression over texts. Every thread of the pattern's
// automaton advances in lock step, one byte at a time, so a search takes time
// proportional to the text length times the program size and never backtracks; no
// step recurses. Threads are ordered by priority, which gives the leftmost match and,
// among matches starting there, the one a backtracking matcher would report first
// (greedy quantifiers prefer more, lazy ones fewer, alternatives the earlier branch).
//
// A Matcher keeps its working memory between searches: make one per pattern and
// reuse it over many texts. It is not safe to share between threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/regex/regex_program.h"

namespace vlm::regex {

class Matcher {
 public:
  // Tracks where every group matched when `captureGroups`, else only the whole match.
  Matcher(const Program& program, bool captureGroups);

  // Searches `text` for a match starting at or after `from` (only at `from` when
  // `anchored`); with `notEmpty` empty matches are passed over. Assertions look at the
  // whole text: ^ holds only at its start, \b sees the byte before `from`.
  bool search(std::string_view text, size_t from, bool anchored = false, bool notEmpty = false);

  // Where group k (0: the whole match) of the last successful search starts and ends;
  // -1 when the group took no part in the match or groups are not tracked.
  int64_t start(int k) const { return slot(2 * k); }
  int64_t end(int k) const { return slot(2 * k + 1); }
  int groupCount() const { return program_.groupCount; }

 private:
  struct ThreadList {
    std::vector<uint32_t> sparse, dense;  // the instructions already visited
    uint32_t visited = 0;
    std::vector<uint32_t> pcs;    // threads waiting on a byte or a match, by priority
    std::vector<int64_t> caps;    // their capture slots, slotCount per thread
    size_t count = 0;
    void reset(size_t programSize);
    void clear() { visited = 0, count = 0; }
    bool contains(uint32_t pc) const { return sparse[pc] < visited && dense[sparse[pc]] == pc; }
    void mark(uint32_t pc) { sparse[pc] = visited, dense[visited++] = pc; }
  };
  // A step of addThread's depth-first walk: an instruction to visit, or a capture slot
  // to restore once the branch that set it is done.
  struct Job {
    uint32_t pc;
    int32_t slot;  // >= 0: restore this slot to `value`
    int64_t value;
  };

  int64_t slot(int s) const { return s < slotCount_ ? best_[s] : -1; }
  // Copies a thread's capture slots; most searches track only the match's two.
  void copySlots(int64_t* to, const int64_t* from) const {
    if (slotCount_ == 2) {
      to[0] = from[0], to[1] = from[1];
    } else {
      std::copy(from, from + slotCount_, to);
    }
  }
  void addThread(ThreadList& list, uint32_t pc, std::string_view text, size_t pos);
  bool assertionHolds(uint8_t kind, std::string_view text, size_t pos) const;
  size_t skipToCandidate(std::string_view text, size_t pos) const;

  const Program& program_;
  int slotCount_;
  ThreadList lists_[2];
  std::vector<int64_t> scratch_, best_;
  std::vector<Job> stack_;
};

}  // namespace vlm::regex
