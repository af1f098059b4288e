#include "engine/regex/regex_program.h"

#include "engine/regex/regex_error.h"

namespace vlm::regex {

namespace regex_program_detail {

class Compiler {
 public:
  explicit Compiler(const Syntax& syntax) : syntax_(syntax) { prog_.groupCount = syntax.groupCount; }

  Program run() {
    emit({Op::Save, 0, 0, 0});
    node(syntax_.root);
    emit({Op::Save, 0, 1, 0});
    emit({Op::Match});
    analyseStart();
    return std::move(prog_);
  }

 private:
  const Syntax& syntax_;
  Program prog_;

  uint32_t here() const { return static_cast<uint32_t>(prog_.insts.size()); }

  uint32_t emit(Inst inst) {
    if (prog_.insts.size() >= MAX_PROGRAM_SIZE)
      throw RegexError(RegexError::Kind::TooLarge, "the regular expression is too large or nests too deeply.");
    prog_.insts.push_back(inst);
    return here() - 1;
  }

  // A split, its branches set once they are known.
  uint32_t emitSplit() { return emit({Op::Split}); }
  // Sets the branches of the split at `at` to a and b, preferring a when `preferA`.
  void setSplit(uint32_t at, uint32_t a, uint32_t b, bool preferA) {
    prog_.insts[at].x = preferA ? a : b;
    prog_.insts[at].y = preferA ? b : a;
  }

  void node(int id) {
    const Node& n = syntax_.nodes[id];
    switch (n.kind) {
      case NodeKind::Empty:
        return;
      case NodeKind::Bytes: {
        const ByteSet& set = syntax_.sets[n.set];
        if (set.count() == 1) {
          int b = 0;
          while (!set.test(b)) ++b;
          emit({Op::Byte, static_cast<uint8_t>(b)});
        } else {
          prog_.sets.push_back(set);
          emit({Op::Set, 0, static_cast<uint32_t>(prog_.sets.size() - 1)});
        }
        return;
      }
      case NodeKind::Begin: emit({Op::Assert, ASSERT_BEGIN}); return;
      case NodeKind::End: emit({Op::Assert, ASSERT_END}); return;
      case NodeKind::WordBoundary: emit({Op::Assert, ASSERT_WORD_BOUNDARY}); return;
      case NodeKind::NotWordBoundary: emit({Op::Assert, ASSERT_NOT_WORD_BOUNDARY}); return;
      case NodeKind::Group:
        emit({Op::Save, 0, static_cast<uint32_t>(2 * n.group)});
        node(n.children[0]);
        emit({Op::Save, 0, static_cast<uint32_t>(2 * n.group + 1)});
        return;
      case NodeKind::Concat:
        for (int child : n.children) node(child);
        return;
      case NodeKind::Alternate:
        alternate(n);
        return;
      case NodeKind::Repeat:
        repeat(n);
        return;
    }
  }

  void alternate(const Node& n) {
    std::vector<uint32_t> jumps;
    for (size_t i = 0; i + 1 < n.children.size(); ++i) {
      uint32_t split = emitSplit();
      node(n.children[i]);
      jumps.push_back(emit({Op::Jump}));
      setSplit(split, split + 1, here(), true);
    }
    node(n.children.back());
    for (uint32_t j : jumps) prog_.insts[j].x = here();
  }

  // Emits one copy of the child; false when the child compiles to nothing, in which
  // case every repetition of it is nothing as well.
  bool copy(int child) {
    uint32_t start = here();
    node(child);
    return here() != start;
  }

  void repeat(const Node& n) {
    int child = n.children[0];
    if (n.max < 0) {
      // min-1 plain copies, then a loop back over one more copy (or, for min 0, a loop
      // that may be entered zero times).
      for (int i = 0; i + 1 < n.min; ++i)
        if (!copy(child)) return;
      if (n.min >= 1) {
        uint32_t body = here();
        if (!copy(child)) return;
        uint32_t split = emitSplit();
        setSplit(split, body, split + 1, n.greedy);
        return;
      }
      uint32_t split = emitSplit();
      if (!copy(child)) {
        prog_.insts.pop_back();
        return;
      }
      emit({Op::Jump, 0, split});
      setSplit(split, split + 1, here(), n.greedy);
      return;
    }
    for (int i = 0; i < n.min; ++i)
      if (!copy(child)) return;
    std::vector<uint32_t> splits;
    for (int i = n.min; i < n.max; ++i) {
      splits.push_back(emitSplit());
      if (!copy(child)) {
        prog_.insts.pop_back();
        return;
      }
    }
    for (uint32_t s : splits) setSplit(s, s + 1, here(), n.greedy);
  }

  // Where a match away from the beginning of the text can start: the bytes its first
  // step consumes, unless it can match the empty text there.
  void analyseStart() {
    std::vector<bool> seen(prog_.insts.size(), false);
    std::vector<uint32_t> todo{0};
    bool reached = false, empty = false;
    ByteSet first;
    while (!todo.empty()) {
      uint32_t pc = todo.back();
      todo.pop_back();
      if (seen[pc]) continue;
      seen[pc] = true;
      const Inst& in = prog_.insts[pc];
      switch (in.op) {
        case Op::Byte: reached = true; first.set(in.byte); break;
        case Op::Set: reached = true; first |= prog_.sets[in.x]; break;
        case Op::Match: reached = true; empty = true; break;
        case Op::Split: todo.push_back(in.y); todo.push_back(in.x); break;
        case Op::Jump: todo.push_back(in.x); break;
        case Op::Save: todo.push_back(pc + 1); break;
        case Op::Assert:
          if (in.byte != ASSERT_BEGIN) todo.push_back(pc + 1);
          break;
      }
    }
    prog_.onlyAtBegin = !reached;
    prog_.skippable = reached && !empty;
    for (int b = 0; b < 256; ++b) prog_.firstBytes[b] = first.test(b);
    if (first.count() == 1)
      for (int b = 0; b < 256; ++b)
        if (first.test(b)) prog_.singleFirstByte = b;
  }
};

}  // namespace regex_program_detail

Program compileRegex(const Syntax& syntax) { return regex_program_detail::Compiler(syntax).run(); }

}  // namespace vlm::regex
