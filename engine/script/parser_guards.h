// Scoped changes of the parser's mode and nesting depth.
#pragma once

#include "engine/script/parser.h"

namespace vlm::script {

// Counts one level of nesting and refuses input nested deeper than kMaxNesting, so
// that hostile or generated input cannot exhaust the stack.
class Parser::DepthGuard {
 public:
  DepthGuard(Parser& parser, const Token& at) : parser_(parser) {
    if (++parser_.nesting_ > kMaxNesting) {
      --parser_.nesting_;
      parser_.fail(at, "nesting is too deep (more than " + std::to_string(kMaxNesting) + " levels)");
    }
  }
  ~DepthGuard() { --parser_.nesting_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  Parser& parser_;
};

// Switches the parser to `mode` for one bracketed part and restores the mode after.
class Parser::ModeGuard {
 public:
  ModeGuard(Parser& parser, const Mode& mode) : depth_(parser, parser.cur()), parser_(parser), saved_(parser.mode_) {
    parser_.mode_ = mode;
  }
  ~ModeGuard() { parser_.mode_ = saved_; }
  ModeGuard(const ModeGuard&) = delete;
  ModeGuard& operator=(const ModeGuard&) = delete;

 private:
  DepthGuard depth_;
  Parser& parser_;
  Mode saved_;
};

}  // namespace vlm::script
