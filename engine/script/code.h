// Executable code: the form the interpreter runs. The compiler turns a syntax tree
// into a tree of these nodes once (names resolved to frame slots, literals turned
// into values, operators and builtins looked up), so that running code does no
// string lookups or parsing per evaluated node.
#pragma once

#include <string>
#include <vector>

#include "engine/script/token.h"
#include "engine/values/constant.h"

namespace vlm {
class OOInstance;
}

namespace vlm::script {

class UserFunction;
class QueryContext;

// How a statement ended.
enum class Flow { Normal, Break, Continue, Return };

// The argument lists of the builtins one frame calls (FunctionDef::call takes a
// vector), kept for its next calls: a new vector per call would cost an allocation and
// a free, more than the work of a small builtin on scalars. Calls nest (f(g(x)) takes
// a list for f while g's is in use), so a few lists are kept.
class ArgumentLists {
 public:
  ArgumentLists() = default;
  ArgumentLists(const ArgumentLists&) = delete;
  ArgumentLists& operator=(const ArgumentLists&) = delete;
  ~ArgumentLists() {
    for (int i = 0; i < count_; ++i) delete spare_[i];
  }
  // A list of `count` empty entries.
  std::vector<ConstantPtr>* take(size_t count) {
    std::vector<ConstantPtr>* list = count_ > 0 ? spare_[--count_] : new std::vector<ConstantPtr>();
    try {
      list->resize(count);
    } catch (...) {
      delete list;
      throw;
    }
    return list;
  }
  // Releases the entries and keeps the list, unless enough are kept or it grew large.
  void give(std::vector<ConstantPtr>* list) noexcept {
    list->clear();
    if (count_ < kKept && list->capacity() <= kMaxRoom) spare_[count_++] = list;
    else delete list;
  }

 private:
  static constexpr int kKept = 4;
  static constexpr size_t kMaxRoom = 64;
  std::vector<ConstantPtr>* spare_[kKept];
  int count_ = 0;
};

// The last read of a plain dictionary by a STRING key held in a local (d[k]) in a frame (see
// IndexExpr): code reads one key several times in a row (ctx[k] tested, changed in place,
// read again), and while the dictionary's pairs stay the same (Dictionary::changeCount) the
// key gives the same value object, found once. A read (code node) that keeps finding its
// own kept read unused stops using them (code that changes the dictionary between its
// reads: a key read once, then set).
struct KeyedRead {
  ConstantPtr dictionary;
  uint64_t changes = 0;
  std::string key;
  ConstantPtr value;
  bool hit = false;            // whether the last read was this one again
  const void* reader = nullptr;  // the read (code node) that kept it
};

// One activation: a function call, or the top level of a script run.
struct Frame {
  Heap* heap = nullptr;
  ConstantPtr* slots = nullptr;          // locals (parameters first); null at the top level
  const UserFunction* function = nullptr;  // the running function; null at the top level
  OOInstance* self = nullptr;            // methods: the instance they run on
  ConstantPtr result;                    // the returned value, or the last statement's value
  QueryContext* query = nullptr;         // the SQL statement running in this frame, if any
  ArgumentLists arguments;               // for the builtins it calls (see FrameArguments)
  KeyedRead lastKeyed;
};

class Expr : public Object {
 public:
  explicit Expr(SourcePosition pos) : position_(pos) {}
  virtual ConstantPtr eval(Frame& frame) const = 0;
  // The value without taking a new reference when the expression already holds one
  // (locals, constants): saves the counting on hot paths. A computed value is kept
  // alive in `holder`. The result is valid until the frame's slot changes.
  virtual const ConstantPtr& evalRef(Frame& frame, ConstantPtr& holder) const {
    holder = eval(frame);
    return holder;
  }
  // The value for an argument that the callee changes in place: eval, except where the
  // value belongs to a container that must know of the change first (t.x, see
  // Table::columnToChange).
  virtual ConstantPtr evalForChange(Frame& frame) const { return eval(frame); }
  // The value when the expression is a constant known at compile time; else empty.
  virtual ConstantPtr constantValue() const { return ConstantPtr(); }
  // Whether the value is held by something the expression does not own (a column of
  // a query's table): a function that changes its argument in place gets a copy.
  virtual bool heldElsewhere() const { return false; }
  // Whether eval gives a copy of a value the code keeps (a container literal): a callee
  // is then given that copy, never the value itself, since it may return what it got.
  virtual bool evalCopies() const { return false; }
  // Whether evaluating the expression only reads a value that is there already (a
  // literal, a variable, a column): it changes nothing, so when it runs among other
  // such reads makes no difference.
  virtual bool readsOnly() const { return false; }
  // As a condition (if, while, iif): 1 or 0 where the expression can tell without
  // making its value, which would be a BOOL scalar of that truth (a comparison of two
  // numbers); else -1, with the value in `value` for the caller to judge.
  virtual int truth(Frame& frame, ConstantPtr& value) const {
    value = eval(frame);
    return -1;
  }
  const SourcePosition& position() const noexcept { return position_; }

 private:
  SourcePosition position_;
};
using ExprCode = ObjectPtr<Expr>;

class Stmt : public Object {
 public:
  explicit Stmt(SourcePosition pos) : position_(pos) {}
  virtual Flow exec(Frame& frame) const = 0;
  const SourcePosition& position() const noexcept { return position_; }

 private:
  SourcePosition position_;
};
using StmtCode = ObjectPtr<Stmt>;

// " (line L, column C)": appended to messages that name a place in the script.
std::string atPosition(const SourcePosition& pos);
// "a DATE", "an INT": a type or form name with its article, for messages.
std::string withArticle(const std::string& noun);
// The text with its first letter in upper case.
std::string capitalized(std::string text);

}  // namespace vlm::script
