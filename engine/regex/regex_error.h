// The error a pattern that cannot be compiled raises. The kind tells callers how to
// word it for their users: a malformed pattern, a construct this matcher refuses
// because it cannot run in time linear in the text, or a pattern too big to compile.
#pragma once

#include <string>

#include "engine_support/exceptions.h"

namespace vlm::regex {

class RegexError : public RuntimeException {
 public:
  enum class Kind { Invalid, Unsupported, TooLarge };
  RegexError(Kind kind, std::string message) : RuntimeException(std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace vlm::regex
