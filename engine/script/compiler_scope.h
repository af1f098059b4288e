// The compiler's view of where a name lives. Internal to the compiler.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace vlm::script {

// What the methods of a class see: its attributes and methods by bare name.
struct ClassInfo {
  std::string name;
  std::vector<std::string> attributes;
  std::vector<std::string> methods;
  int attributeIndex(const std::string& n) const;
  bool hasMethod(const std::string& n) const;
};

class Scope {
 public:
  // The top level of a script: every name is global.
  Scope() = default;
  // A function's scope; `outer` is the enclosing function's (null when the function is
  // defined at the top level).
  Scope(Scope* outer, const ClassInfo* cls) : outer_(outer), top_(false), cls_(cls) {}

  bool isTop() const noexcept { return top_; }
  const ClassInfo* classInfo() const noexcept { return cls_; }
  // Adds a local; returns its slot (the existing one when the name is a local already).
  int add(const std::string& name, bool readOnly);
  // The slot of a local, or of an enclosing function's local that this scope then
  // captures; -1 when the name is neither.
  int find(const std::string& name);
  bool isReadOnly(int slot) const { return readOnly_[slot]; }
  // Records that code of this scope stores into the slot (an assignment, a loop or
  // catch variable, undef).
  void markAssigned(int slot) { assigned_.push_back(slot); }
  bool isAssigned(int slot) const {
    for (int s : assigned_)
      if (s == slot) return true;
    return false;
  }
  int slotCount() const noexcept { return static_cast<int>(readOnly_.size()); }
  const std::vector<std::pair<int, int>>& captures() const noexcept { return captures_; }

 private:
  Scope* outer_ = nullptr;
  bool top_ = true;
  const ClassInfo* cls_ = nullptr;
  std::unordered_map<std::string, int> slots_;
  std::vector<bool> readOnly_;
  std::vector<int> assigned_;
  std::vector<std::pair<int, int>> captures_;
};

}  // namespace vlm::script
