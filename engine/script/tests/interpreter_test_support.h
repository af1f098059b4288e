// Helpers of the interpreter tests: a session to run script on, and the text and type
// of what a script gives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/runtime/velmora_lib.h"
#include "engine/tables/table.h"
#include "engine/values/function_def.h"
#include "engine/util/util.h"

namespace vlm::script::test_support {

class ScriptTest : public ::testing::Test {
 protected:
  ScriptTest() : session_(VelmoraLib::createSession()) {}

  ConstantPtr run(const std::string& script) { return VelmoraLib::execute(session_, script); }
  void define(const std::string& name, const ConstantPtr& value) { session_->uploadVariables({name}, {value}); }
  // t: a table with INT columns a (1 2) and b (3 4).
  void defineTable() {
    define("t", Util::createTable({"a", "b"}, {run("1 2"), run("3 4")}));
  }
  // "TYPE text" of the value a script gives, e.g. "INT 3", "DOUBLE[] [1.5,2]".
  std::string show(const std::string& script) { return describe(run(script)); }
  static std::string describe(const ConstantPtr& v) {
    std::string type = getDataTypeName(v->getType());
    if (v->isVector()) type += "[]";
    else if (!v->isScalar()) type += " " + getDataFormName(v->getForm());
    return type + " " + v->getString();
  }
  // The message of the exception a script raises, or "" when it runs.
  std::string errorOf(const std::string& script) {
    try {
      run(script);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  struct Case {
    const char* script;
    const char* shown;  // describe() of its value
  };
  void expectValues(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.script);
      try {
        EXPECT_EQ(show(c.script), c.shown);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }
  // Each script must fail with a message that contains the expected text.
  void expectErrors(const std::vector<std::pair<const char*, const char*>>& cases) {
    for (const auto& [script, expected] : cases) {
      SCOPED_TRACE(script);
      std::string message = errorOf(script);
      EXPECT_NE(message.find(expected), std::string::npos) << "message: " << message;
    }
  }

  SessionPtr session_;
};

}  // namespace vlm::script::test_support
