// What the interpreter keeps per session: the user functions defined with `def` and
// the script classes, by name, in definition order, and the compiled programs of
// recent script texts. Kept with the session's heap.
//
// Every definition or removal, in any session, moves a process-wide generation
// counter; call sites cache the function they resolved together with the state and
// the generation, so a call repeats the name lookup only after a definition changed.
#pragma once

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/script/program_cache.h"
#include "engine/values/function_def.h"

namespace vlm {
class OstrelClass;
}

namespace vlm::script {

class ScriptState : public Object {
 public:
  // A new or dropped state moves the generation too: a call site must never take a
  // state at a reused address for the one it cached.
  ScriptState() { bump(); }
  ~ScriptState() override { bump(); }

  // The state of the heap's session, created on first use.
  static ScriptState& of(Heap* heap);
  static uint64_t generation() noexcept { return generation_.load(std::memory_order_acquire); }

  FunctionDefPtr findFunction(const std::string& name) const;
  void defineFunction(const std::string& name, const FunctionDefPtr& fn);
  bool removeFunction(const std::string& name);
  std::vector<FunctionDefPtr> functions() const;

  ObjectPtr<OstrelClass> findClass(const std::string& name) const;
  void defineClass(const std::string& name, const ObjectPtr<OstrelClass>& cls);

  // The compiled programs of the script texts this session ran recently.
  ProgramCache& programs() noexcept { return programs_; }

  // Held while script calls a function it found by name: a function or class that is
  // replaced or removed meanwhile is kept until the outermost such call returns, so
  // that code never runs on a freed definition. The state belongs to one session and
  // a session is used by one thread at a time, so the count needs no atomics.
  class CallGuard {
   public:
    explicit CallGuard(ScriptState& s) : state_(s) { ++state_.calls_; }
    ~CallGuard() {
      if (--state_.calls_ == 0 && !state_.retired_.empty()) state_.retired_.clear();
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

   private:
    ScriptState& state_;
  };

 private:
  void retire(const ObjectPtr<Object>& old) {
    if (calls_ > 0 && old) retired_.push_back(old);
  }
  template <class T>
  struct Named {
    std::vector<std::pair<std::string, T>> items;
    std::unordered_map<std::string, size_t> index;
    void put(const std::string& name, const T& value);
    bool erase(const std::string& name);
    T find(const std::string& name) const;
  };
  static void bump() noexcept { generation_.fetch_add(1, std::memory_order_acq_rel); }

  Named<FunctionDefPtr> functions_;
  Named<ObjectPtr<OstrelClass>> classes_;
  ProgramCache programs_;
  int calls_ = 0;
  std::vector<ObjectPtr<Object>> retired_;
  static std::atomic<uint64_t> generation_;
};

}  // namespace vlm::script
