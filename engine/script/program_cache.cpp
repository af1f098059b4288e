#include "engine/script/program_cache.h"

#include <list>
#include <mutex>
#include <unordered_map>

#include "engine/script/code_nodes.h"
#include "engine/script/parser.h"
#include "engine/script/statements.h"

namespace vlm::script {

namespace program_cache_detail {

// The compiled code and the syntax tree it came from (code may refer to its nodes).
struct Compiled {
  ObjectPtr<ProgramNode> syntax;
  CompiledProgram code;
};

// The compiled program of `script`; `keepable` tells whether it may serve later runs:
// not when it holds a literal that is no scalar, which a run may hand out to a caller
// that changes it in place (a vector result in Python, say).
std::shared_ptr<const CompiledProgram> compile(const std::string& script, bool& keepable) {
  auto out = std::make_shared<Compiled>();
  NonScalarLiterals literals;
  out->syntax = Parser::parseScript(script);
  out->code = Compiler::compileProgram(*out->syntax);
  keepable = literals.count() == 0;
  return std::shared_ptr<const CompiledProgram>(out, &out->code);
}

}  // namespace program_cache_detail

using namespace program_cache_detail;

struct ProgramCache::State {
  mutable std::mutex mutex;
  std::list<std::string> recent;  // most recently run first
  struct Entry {
    std::shared_ptr<const CompiledProgram> code;
    std::list<std::string>::iterator position;
  };
  std::unordered_map<std::string, Entry> entries;
};

ProgramCache::ProgramCache() : state_(std::make_unique<State>()) {}
ProgramCache::~ProgramCache() = default;

std::shared_ptr<const CompiledProgram> ProgramCache::compiled(const std::string& script) {
  bool keepable = false;
  if (script.size() > kMaxTextLength) return compile(script, keepable);
  State& s = *state_;
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    auto found = s.entries.find(script);
    if (found != s.entries.end()) {
      s.recent.splice(s.recent.begin(), s.recent, found->second.position);
      return found->second.code;
    }
  }
  // Compiled outside the lock (a script may run another one while it compiles).
  std::shared_ptr<const CompiledProgram> code = compile(script, keepable);
  if (!keepable) return code;
  std::lock_guard<std::mutex> guard(s.mutex);
  if (s.entries.count(script)) return code;
  s.recent.push_front(script);
  s.entries.emplace(script, State::Entry{code, s.recent.begin()});
  if (s.entries.size() > kCapacity) {
    s.entries.erase(s.recent.back());
    s.recent.pop_back();
  }
  return code;
}

size_t ProgramCache::size() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->entries.size();
}

}  // namespace vlm::script
