// Builtins that read the session: objects by name, definitions, printing, the user.
#include "engine/runtime/output.h"
#include "engine/runtime/shared_objects.h"
#include "engine/script/tests/interpreter_test_support.h"
#include "engine_support/logger.h"

namespace vlm::script {
namespace {

using test_support::ScriptTest;
// Adds nothing to ScriptTest; it gives these tests their own suite name on top of the session that
// the base supplies as session_.
class SessionFunctions : public ScriptTest {};

// Keeps the text handed to writeText, one entry per call. Values passed to write are accepted and
// dropped, so a test sees just what arrives as text.
class TextSink : public Output {
 public:
  bool write(const ConstantPtr&) override { return true; }
  bool writeText(const std::string& text) override {
    lines.push_back(text);
    return true;
  }
  std::vector<std::string> lines;
};

TEST_F(SessionFunctions, ObjectsByNameAndDefinedNames) {
  run("x = 1 2 3; def f(a) { return a }");
  // The registry is reached through instance() and not through the session, so this entry has to
  // be removed by hand at the end of the test.
  SharedObjectRegistry::instance().share("sessionFnShared", Util::createInt(7));
  // The shape of the answer follows the shape of the argument: one name gives a BOOL scalar, while
  // `x`nothing or the one-element ["sessionFnShared"] gives a vector. The kind may be a string or
  // the bare word (DEF, SHARED), and DEF also finds the builtin sum.
  expectValues({
      {"objByName(`x)", "INT[] [1,2,3]"},
      {"objByName(\"sessionFnShared\")", "INT 7"},
      {"objByName(`sessionFnShared, true)", "INT 7"},
      {"defined(`x)", "BOOL true"},
      {"defined(`x`nothing)", "BOOL[] [true,false]"},
      {"defined(`f, \"DEF\")", "BOOL true"},
      {"defined(`sum, \"DEF\")", "BOOL true"},
      {"defined(`sessionFnShared, \"SHARED\")", "BOOL true"},
      {"defined(`x, \"SHARED\")", "BOOL false"},
      {"defined(`f, DEF)", "BOOL true"},
      {"defined([\"sessionFnShared\"], SHARED)", "BOOL[] [true]"},
  });
  // With true as second argument the lookup does not fall back to session variables: x is found
  // without it and missing with it.
  expectErrors({{"objByName(`nothing)", "Can't find the object with name nothing"},
                {"objByName(`x, true)", "Can't find the object with name x"},
                {"defined(`x, 9)", "the object kind must be VAR, SHARED or DEF"}});
  SharedObjectRegistry::instance().remove("sessionFnShared");
}

TEST_F(SessionFunctions, UndefRemovesVariablesFunctionsAndSharedObjects) {
  run("x = 1; y = 2; def f() { return 1 }; share 5 as sessionFnUndef");
  run("undef(`x`y)");
  EXPECT_FALSE(session_->hasVariable("x"));
  EXPECT_FALSE(session_->hasVariable("y"));
  run("undef(`f, \"DEF\")");
  // A removed function must fail like one that was never defined, so the call itself is tried.
  EXPECT_NE(errorOf("f()").find("The function [f] is not defined"), std::string::npos);
  run("undef(\"sessionFnUndef\", \"SHARED\")");
  EXPECT_FALSE(SharedObjectRegistry::instance().contains("sessionFnUndef"));
  // The variable x went away in the first undef above, so this second one must raise an error and
  // not pass silently.
  expectErrors({{"undef(`x)", "Can't undefine [x]: no such variable."}});
}

TEST_F(SessionFunctions, DefsAndObjsListWhatTheSessionHas) {
  run("def myAdder(a, b = 1) { return a + b }\nv = 1 2 3");
  // The % matches the rest of the name. Assigning d here also makes it a session variable, which
  // the objs() check below relies on.
  EXPECT_EQ(run("d = defs(\"myAdd%\"); d.name[0]")->getString(), "myAdder");
  EXPECT_EQ(run("d.syntax[0]")->getString(), "myAdder(a, b)");
  // Two parameters, but b has a default, so one argument is enough.
  EXPECT_EQ(run("d.minParamCount[0]")->getInt(), 1);
  EXPECT_TRUE(run("d.userDefined[0]")->getBool());
  EXPECT_EQ(run("defs(\"sum\").rows()")->getInt(), 1);
  // v and d are listed, the function myAdder is not, and o is missing because objs() runs before
  // its result is assigned.
  EXPECT_EQ(run("o = objs(); o.name")->getString(), "[v,d]");
  EXPECT_EQ(run("o.form[0]")->getString(), "VECTOR");
}

TEST_F(SessionFunctions, PrintWritesToTheSessionOutput) {
  // The raw pointer is kept to read the lines after the output has been handed to the session.
  auto* sink = new TextSink();
  session_->setOutput(OutputPtr(sink));
  run("print(1 2 3); print(\"a\", `b)");
  // Two print calls give two entries; the two arguments of the second are joined by a blank. A
  // wrong count stops the test before the entries are indexed.
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_EQ(sink->lines[0], "[1,2,3]");
  EXPECT_EQ(sink->lines[1], "a b");
}

TEST_F(SessionFunctions, WriteLogWritesOneLineWhateverTheText) {
  if (log_inst.getLogFile() != "") GTEST_SKIP() << "the log goes to a file";
  // The script string holds a real line break once its \n is unescaped. The log must show it as a
  // backslash and an n again, so that the text cannot start a second log line.
  EXPECT_EQ(run("writeLog(\"from script\\n<ERROR> :forged\", 1 2)")->getType(), DT_VOID);
  log_inst.flush();
  std::vector<std::string> lines = log_inst.recentLines();
  ASSERT_FALSE(lines.empty());
  const std::string& last = lines.back();
  EXPECT_NE(last.find("from script\\n<ERROR> :forged [1,2]"), std::string::npos) << last;
  EXPECT_EQ(last.find('\n'), std::string::npos);
}

TEST_F(SessionFunctions, UserAndAccess) {
  ConstantPtr who = run("getCurrentSessionAndUser()");
  ASSERT_GT(who->size(), 1);
  EXPECT_EQ(who->get(1)->getType(), DT_STRING);
  EXPECT_EQ(who->get(1)->getString(), session_->getUser());
  EXPECT_EQ(who->get(0)->getLong(), session_->getSessionId());
  // The access is asked for the session's own user, since an unknown name is an error, as the last
  // check shows.
  ConstantPtr access = run("getUserAccess(getCurrentSessionAndUser()[1])");
  ASSERT_TRUE(access->isTable());
  EXPECT_EQ(access->rows(), 1);
  EXPECT_EQ(static_cast<Table*>(access.get())->getColumnName(2), "isAdmin");
  EXPECT_EQ(access->getColumn(2)->getType(), DT_BOOL);
  EXPECT_EQ(access->getColumn(2)->getBool(0), session_->getUser() == "admin");
  expectErrors({{"getUserAccess(\"someoneElse\")", "The user [someoneElse] does not exist."}});
}

TEST_F(SessionFunctions, VersionIsTheEngineVersionText) {
  std::string v = run("version()")->getString();
  EXPECT_FALSE(v.empty());
  // The text up to the first blank, or all of it when there is none, must have its first dot at
  // index 1. So 3.1 passes, while a two-digit leading number such as 10.1 would fail.
  EXPECT_EQ(v.substr(0, v.find(' ')).find('.'), 1u);
}

}  // namespace
}  // namespace vlm::script
