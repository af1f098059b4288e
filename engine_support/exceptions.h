// The engine's exception classes. Module code and engine code throw and catch the
// same classes, so a handler for RuntimeException catches every module failure too.
#pragma once

#include <exception>
#include <string>

namespace vlm {

class TraceableException : public std::exception {
 public:
  TraceableException() = default;
  const std::string& firstTrace() const noexcept { return trace1_; }
  const std::string& secondTrace() const noexcept { return trace2_; }

 private:
  std::string trace1_;
  std::string trace2_;
};

class RuntimeException : public TraceableException {
 public:
  explicit RuntimeException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

class MemoryException : public TraceableException {
 public:
  MemoryException() : message_("Out of memory") {}
  explicit MemoryException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Throws `failure` on as the MemoryException it is (a refusal of the memory limit, or
// of the system), and returns for any other failure: for code that reports failures as
// text but must let the memory limit surface as itself (MemoryError in Python).
inline void rethrowIfOutOfMemory(const std::exception& failure) {
  if (const auto* refused = dynamic_cast<const MemoryException*>(&failure)) throw *refused;
}

// A bad argument of a named function; what() is the message, never the function name.
class IllegalArgumentException : public TraceableException {
 public:
  IllegalArgumentException(std::string functionName, std::string message)
      : functionName_(std::move(functionName)), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& functionName() const noexcept { return functionName_; }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string functionName_;
  std::string message_;
};

// Operands of an operation whose types cannot meet. Deliberately not a
// RuntimeException: the module turns it into NotImplemented.
class IncompatibleTypeException : public TraceableException {
 public:
  explicit IncompatibleTypeException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A syntax error in engine script, with its position.
class SyntaxException : public TraceableException {
 public:
  explicit SyntaxException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Raised by `throw` in script and by user-visible failures of script evaluation;
// carries the thrown value's text.
class UserException : public TraceableException {
 public:
  UserException(std::string type, std::string message)
      : type_(std::move(type)), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& exceptionType() const noexcept { return type_; }

 private:
  std::string type_;
  std::string message_;
};

}  // namespace vlm
