#include "engine/regex/matcher.h"

#include <cstring>
#include <utility>

namespace vlm::regex {

void Matcher::ThreadList::reset(size_t programSize) {
  sparse.assign(programSize, 0);
  dense.assign(programSize, 0);
  pcs.assign(programSize, 0);
  clear();
}

Matcher::Matcher(const Program& program, bool captureGroups)
    : program_(program), slotCount_(captureGroups ? program.slotCount() : 2) {
  for (ThreadList& l : lists_) l.reset(program.insts.size());
  scratch_.assign(slotCount_, -1);
  stack_.resize(program.insts.size() + 1);
  best_.assign(slotCount_, -1);
}

bool Matcher::assertionHolds(uint8_t kind, std::string_view text, size_t pos) const {
  switch (kind) {
    case ASSERT_BEGIN:
      return pos == 0;
    case ASSERT_END:
      return pos == text.size();
    default: {
      bool before = pos > 0 && isWordByte(static_cast<unsigned char>(text[pos - 1]));
      bool after = pos < text.size() && isWordByte(static_cast<unsigned char>(text[pos]));
      return (before != after) == (kind == ASSERT_WORD_BOUNDARY);
    }
  }
}

// Follows the instructions that consume nothing from `pc`, in priority order, and
// adds every thread that waits on a byte or a match to `list` with the capture slots
// of its path (starting from scratch_, which it leaves as it found it).
void Matcher::addThread(ThreadList& list, uint32_t pc, std::string_view text, size_t pos) {
  // Every instruction is visited at most once per list and pushes at most one job, so
  // the stack never outgrows the program.
  Job* stack = stack_.data();
  size_t depth = 0;
  stack[depth++] = {pc, -1, 0};
  while (depth > 0) {
    Job job = stack[--depth];
    if (job.slot >= 0) {
      scratch_[job.slot] = job.value;
      continue;
    }
    for (uint32_t at = job.pc; !list.contains(at);) {
      list.mark(at);
      const Inst& in = program_.insts[at];
      if (in.op == Op::Jump) {
        at = in.x;
      } else if (in.op == Op::Split) {
        stack[depth++] = {in.y, -1, 0};
        at = in.x;
      } else if (in.op == Op::Save) {
        if (static_cast<int>(in.x) < slotCount_) {
          stack[depth++] = {0, static_cast<int32_t>(in.x), scratch_[in.x]};
          scratch_[in.x] = static_cast<int64_t>(pos);
        }
        ++at;
      } else if (in.op == Op::Assert) {
        if (!assertionHolds(in.byte, text, pos)) break;
        ++at;
      } else {
        size_t t = list.count++;
        list.pcs[t] = at;
        if (list.caps.size() < list.count * slotCount_) list.caps.resize(list.count * slotCount_ * 2);
        copySlots(&list.caps[t * slotCount_], scratch_.data());
        break;
      }
    }
  }
}

// The first position at or after `pos` whose byte can start a match (the text's end
// when there is none).
size_t Matcher::skipToCandidate(std::string_view text, size_t pos) const {
  if (program_.singleFirstByte >= 0) {
    const void* hit = std::memchr(text.data() + pos, program_.singleFirstByte, text.size() - pos);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
  }
  while (pos < text.size() && !program_.firstBytes[static_cast<unsigned char>(text[pos])]) ++pos;
  return pos;
}

bool Matcher::search(std::string_view text, size_t from, bool anchored, bool notEmpty) {
  if (from > text.size()) return false;
  ThreadList* current = &lists_[0];
  ThreadList* next = &lists_[1];
  current->clear();
  bool matched = false;
  for (size_t pos = from;; ++pos) {
    if (!matched && (!anchored || pos == from)) {
      if (current->count == 0 && pos > 0) {
        if (program_.onlyAtBegin) break;
        if (program_.skippable && !anchored) {
          pos = skipToCandidate(text, pos);
          if (pos == text.size()) break;
        }
      }
      // A new thread starting here ranks below every thread that started earlier.
      std::fill(scratch_.begin(), scratch_.end(), -1);
      addThread(*current, 0, text, pos);
    }
    if (current->count == 0) {
      if (matched || anchored || pos >= text.size()) break;
      current->clear();
      continue;  // nothing can start here; try the next position
    }
    next->clear();
    bool hasByte = pos < text.size();
    unsigned char c = hasByte ? static_cast<unsigned char>(text[pos]) : 0;
    for (size_t t = 0; t < current->count; ++t) {
      const Inst& in = program_.insts[current->pcs[t]];
      int64_t* caps = &current->caps[t * slotCount_];
      if (in.op == Op::Match) {
        if (notEmpty && caps[0] == static_cast<int64_t>(pos)) continue;
        copySlots(best_.data(), caps);
        matched = true;
        break;  // threads of lower priority can no longer win
      }
      bool consumes = hasByte && (in.op == Op::Byte ? c == in.byte : program_.sets[in.x][c]);
      if (!consumes) continue;
      copySlots(scratch_.data(), caps);
      addThread(*next, current->pcs[t] + 1, text, pos + 1);
    }
    std::swap(current, next);
    if (!hasByte) break;
  }
  return matched;
}

}  // namespace vlm::regex
