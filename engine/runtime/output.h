// Output sinks: where a session's printed output and call-by-name results go.
#pragma once

#include <string>

#include "engine/values/constant.h"

namespace vlm {

class Output {
 public:
  virtual ~Output() = default;
  virtual bool start() { return true; }
  // Receives the value of a call by name (runFunction) or of a script run for output.
  virtual bool write(const ConstantPtr& value) = 0;
  // Receives text printed by script (print, writeLog to the console).
  virtual bool writeText(const std::string& text) = 0;
  virtual void close() {}
};
using OutputPtr = SmartPointer<Output>;

// Swallows everything.
class DummyOutput : public Output {
 public:
  bool write(const ConstantPtr&) override { return true; }
  bool writeText(const std::string&) override { return true; }
};

// Prints text to the process's standard output; values are not printed. The
// default sink of a new local session.
class ConsoleOutput : public Output {
 public:
  bool write(const ConstantPtr&) override { return true; }
  bool writeText(const std::string& text) override;
};

// Keeps the last value written (call by name reads it back).
class KeepLastOutput : public Output {
 public:
  bool write(const ConstantPtr& value) override {
    last_ = value;
    return true;
  }
  bool writeText(const std::string&) override { return true; }
  const ConstantPtr& last() const { return last_; }
  void reset() { last_.clear(); }

 private:
  ConstantPtr last_;
};

}  // namespace vlm
