// The heap of a local session: the session's variables in definition order. Names
// that are not variables resolve to the process's shared objects, so script sees a
// shared table by its name; a variable of the same name hides the shared object. Names
// that are neither go to the session's name resolver, when it has one.
#pragma once

#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/runtime/session.h"

namespace vlm {

class SessionHeap : public Heap {
 public:
  explicit SessionHeap(Session* session) { setSession(session); }

  bool contains(const std::string& name) const override;
  ConstantPtr getValue(const std::string& name) const override;
  // Defines or replaces a variable; a variable defined as constant can't be replaced
  // (RuntimeException).
  void set(const std::string& name, const ConstantPtr& value, bool constant = false) override;
  bool remove(const std::string& name) override;
  std::vector<std::string> variableNames() const override;

  // The session's own variables only (no shared objects).
  bool hasVariable(const std::string& name) const { return index_.count(name) != 0; }
  ConstantPtr getVariable(const std::string& name) const;
  bool isConstant(const std::string& name) const;
  static std::string constantMessage(const std::string& name);

 private:
  struct Variable {
    std::string name;
    ConstantPtr value;
    bool constant;
  };
  std::list<Variable> variables_;
  std::unordered_map<std::string, std::list<Variable>::iterator> index_;
};

}  // namespace vlm
