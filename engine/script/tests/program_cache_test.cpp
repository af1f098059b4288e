// Script texts run again reuse their compiled program: every run still starts from the
// literals as written, sees the functions and variables of its own session as they are
// now, and gives what a fresh compile would, also while other sessions run it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/script/script_class.h"
#include "engine/script/script_state.h"
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::script::program_cache_test {

class ProgramCacheTest : public test_support::ScriptTest {
 protected:
  size_t kept() { return ScriptState::of(session_->getHeap()).programs().size(); }
};

TEST_F(ProgramCacheTest, ARunAgainStartsFromTheLiteralsAsWritten) {
  // Each script runs three times; what a run changes in place never reaches its literals.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    expectValues({{"x = 5; x += 1; x", "INT 6"},
                  {"s = \"ab\"; s = s + \"c\"; s", "STRING abc"},
                  {"y = [1, 2, 3]; y[0] = y[0] + 10; y", "INT[] [11,2,3]"},
                  {"z = 1 2 3; z.append!(4); z", "INT[] [1,2,3,4]"},
                  {"d = dict(`a`b, 1 2); d[`c] = 3; size(d)", "INT 3"},
                  {"t = table(1 2 as a); insert into t values (3); exec sum(a) from t", "LONG 6"}});
    // A vector literal a run gives back is the caller's to change: programs with
    // literals that are no scalars are compiled for each run.
    for (const char* script : {"[4, 5]", "(1 2, 3 4)", "1:3"}) {
      ConstantPtr given = run(script);
      if (given->isVector() && given->getType() == DT_INT) given->setInt(0, 99);
      if (given->getType() == DT_ANY) given->get(0)->setInt(0, 99);
    }
    EXPECT_EQ(show("[4, 5]"), "INT[] [4,5]");
    EXPECT_EQ(show("(1 2, 3 4)"), "ANY[] ([1,2],[3,4])");
  }
  // Kept: scripts whose literals are scalars, once each; not those with a vector literal.
  size_t before = kept();
  run("w = 1 2 3; w");
  EXPECT_EQ(kept(), before);
  run("q = 7; q");
  run("q = 7; q");
  EXPECT_EQ(kept(), before + 1);
}

TEST_F(ProgramCacheTest, NamesResolveInTheRunningSessionAsItIsNow) {
  run("def f() { return 1 }");
  run("v = 10");
  EXPECT_EQ(show("f() + v"), "INT 11");
  run("def f() { return 2 }");
  run("v = 20");
  EXPECT_EQ(show("f() + v"), "INT 22");
  SessionPtr other = VelmoraLib::createSession();
  VelmoraLib::execute(other, "def f() { return 5 }; v = 100");
  EXPECT_EQ(describe(VelmoraLib::execute(other, "f() + v")), "INT 105");
  EXPECT_EQ(show("f() + v"), "INT 22");
}

TEST_F(ProgramCacheTest, ErrorsLongTextsAndTheBoundOnKeptPrograms) {
  size_t before = kept();
  // A syntax error is reported each time and nothing is kept for it.
  std::string first = errorOf("x = (1 + ");
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(errorOf("x = (1 + "), first);
  EXPECT_EQ(kept(), before);
  // A run-time error as well, on every run.
  EXPECT_NE(errorOf("undefinedName123 + 1").find("undefinedName123"), std::string::npos);
  EXPECT_NE(errorOf("undefinedName123 + 1").find("undefinedName123"), std::string::npos);
  // Texts longer than the bound run but are not kept.
  std::string longText = "z = 0";
  while (longText.size() <= ProgramCache::kMaxTextLength) longText += "; z = z + 1";
  size_t held = kept();
  longText += "; z";
  EXPECT_GT(run(longText)->getInt(), 300);
  EXPECT_EQ(kept(), held);
  for (size_t i = 0; i < ProgramCache::kCapacity + 10; ++i) run("1 + " + std::to_string(i));
  EXPECT_EQ(kept(), ProgramCache::kCapacity);
  EXPECT_EQ(show("1 + 3"), "INT 4");
}

TEST_F(ProgramCacheTest, SessionsOnSeveralThreadsRunTheSameTextAtOnce) {
  const std::string script = "b = [n, n * 2]; b[1] = b[1] + 1; c = select sum(a) as s from table(1..n as a); b.sum() + c.s[0]";
  std::vector<std::thread> threads;
  std::vector<std::string> failures(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      try {
        SessionPtr s = VelmoraLib::createSession();
        int n = t + 3;
        VelmoraLib::execute(s, "n = " + std::to_string(n));
        for (int i = 0; i < 200; ++i) {
          long long got = VelmoraLib::execute(s, script)->getLong();
          long long want = 3LL * n + 1 + static_cast<long long>(n) * (n + 1) / 2;
          if (got != want) throw std::runtime_error("got " + std::to_string(got) + " instead of " + std::to_string(want));
        }
      } catch (const std::exception& e) {
        failures[t] = e.what();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}

}  // namespace vlm::script::program_cache_test
