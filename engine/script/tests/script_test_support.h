// Helpers shared by the script tests: parse and show the structure of a script.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/script/parser.h"
#include "engine/script/script_class.h"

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

// A source text and the structure (dump) it must parse to.
struct StructureCase {
  const char* source;
  const char* structure;
};

// Checks each case with `structure` (structureOf or expressionStructure).
template <class Fn>
void expectStructures(const std::vector<StructureCase>& cases, Fn structure) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    try {
      EXPECT_EQ(structure(c.source), c.structure);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// Checks that `errorOf(source)` contains the expected text for each case.
template <class Fn>
void expectErrors(const std::vector<std::pair<const char*, const char*>>& cases, Fn errorOf) {
  for (const auto& [source, expected] : cases) {
    SCOPED_TRACE(source);
    std::string message = errorOf(source);
    EXPECT_EQ(message.rfind("Syntax error at ", 0), 0u) << message;
    EXPECT_NE(message.find(expected), std::string::npos) << message;
  }
}

}  // namespace vlm::script::test_support
