// Helpers shared by the script tests: parse and show the structure of a script.
#pragma once

#include <string>

#include "engine/script/parser.h"

namespace vlm::script::test_support {

// Structure of a script: the dump of its one statement, or "(program ...)" for more.
inline std::string structureOf(const std::string& source) {
  auto program = Parser::parseScript(source);
  if (program->statements.size() == 1) return program->statements[0]->dump();
  return program->dump();
}

// Structure of one expression parsed as parseExpr parses it.
inline std::string expressionStructure(const std::string& source) {
  return Parser::parseExpressionText(source)->dump();
}

// The message of the SyntaxException a script raises, or "" when it parses.
inline std::string syntaxErrorOf(const std::string& source) {
  try {
    Parser::parseScript(source);
  } catch (const SyntaxException& e) {
    return e.what();
  }
  return "";
}

}  // namespace vlm::script::test_support
