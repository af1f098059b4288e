// Compiled programs of the script texts a session ran recently. A program that sends
// the same text again and again (a query run per request, a lookup with its values
// bound as variables) skips parsing and compiling after the first run. Compiled code
// keeps no state of a run: the engine never changes a literal in place and names are
// looked up on each run. Programs with a literal that is no scalar (a vector, a pair)
// are not kept: a run may hand that very object to Python, which may change it. Each
// session keeps its own (in its ScriptState), so what they hold goes with the session.
#pragma once

#include <memory>
#include <string>

#include "engine/script/compiler.h"

namespace vlm::script {

class ProgramCache {
 public:
  // Texts longer than this are compiled every time (and not kept).
  static constexpr size_t kMaxTextLength = 4096;
  // Programs kept; the least recently run goes first.
  static constexpr size_t kCapacity = 64;

  ProgramCache();
  ~ProgramCache();
  ProgramCache(const ProgramCache&) = delete;
  ProgramCache& operator=(const ProgramCache&) = delete;

  // The compiled program of `script`, parsed and compiled now when it is not kept (and
  // then kept when it may serve later runs).
  // Syntax and compile errors are thrown as usual and nothing is kept for them.
  std::shared_ptr<const CompiledProgram> compiled(const std::string& script);
  // Programs currently kept.
  size_t size() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vlm::script
