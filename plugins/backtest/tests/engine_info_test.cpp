// The engine status record, users, and functions found by name with their compiled versions.
#include <gtest/gtest.h>

#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/tables/table.h"
#include "plugins/backtest/common/engine_info.h"
#include "plugins/backtest/common/function_lookup.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin::engine_info_test {

using namespace backtest_test;

// Checks what surrounds an engine rather than the engine itself: its one-row status table, the
// session user's access, and the lookup of script functions with their compiled entries. Each test
// gets its own session, and run() executes scripts in it. The lookups take that session's heap, so
// a function uploaded to the session can be found there by name. Failures are compared by their
// full text.
class BacktestEngineServices : public ::testing::Test {
 protected:
  BacktestEngineServices() : session_(VelmoraLib::createSession()) {}
  Heap* heap() const { return session_->getHeap(); }
  ConstantPtr run(const std::string& script) { return VelmoraLib::execute(session_, script); }
  SessionPtr session_;
};

// Reads row 0 only, so the table must have a row. A null cell and an empty string both come out as
// "", which is why the null timestamp is also checked with isNull.
std::vector<std::string> rowOf(const TablePtr& t) {
  std::vector<std::string> cells;
  for (INDEX i = 0; i < t->columns(); ++i) cells.push_back(t->getColumn(i)->getString(0));
  return cells;
}

TEST_F(BacktestEngineServices, StatusRowFollowsTheEngine) {
  BacktestEngineInfo info("demo", heap());
  std::string user = session_->getUser();
  TablePtr fresh = info.getStatusTable();
  EXPECT_EQ(rowOf(fresh), (std::vector<std::string>{"demo", user, "OK", "", "0", ""}));
  EXPECT_TRUE(fresh->getColumn(5)->isNull(0));
  EXPECT_EQ(fresh->getColumnType(5), DT_TIMESTAMP);
  EXPECT_EQ(fresh->getColumnName(3), "lastErrMsg");

  info.setStatus(1);
  info.setLastErrorMessage("x");
  info.numIndicators = 3;
  // Milliseconds since 1970 with no time zone shift: 34200000 of them past midnight of 2024.01.02
  // give 09:30.
  info.snapshotTimestamp = 1704187800000;  // 2024.01.02T09:30:00.000
  EXPECT_TRUE(info.terminated);
  EXPECT_EQ(rowOf(info.getStatusTable()),
            (std::vector<std::string>{"demo", user, "FATAL", "x", "3", "2024.01.02T09:30:00.000"}));
  info.setStatus(2);
  EXPECT_EQ(info.getStatusTable()->getColumn(2)->getString(0), "END");

  // With neither name nor heap, even the status cell is empty, not "OK".
  BacktestEngineInfo crypto;
  EXPECT_EQ(rowOf(crypto.getStatusTable()), (std::vector<std::string>{"", "", "", "", "0", ""}));
  EXPECT_TRUE(crypto.user.empty());
}

TEST_F(BacktestEngineServices, UsersAndAccess) {
  std::string user = getCurrentUserName(heap());
  EXPECT_EQ(user, session_->getUser());
  // Comparing two booleans lets the test hold whichever user the session runs as.
  EXPECT_EQ(isAdminUser(heap(), user), user == "admin");
  EXPECT_EQ(failure([&] { isAdminUser(heap(), "nobody"); }),
            "[PLUGIN::BACKTEST] Fail to get access info for user: nobody.");
}

TEST_F(BacktestEngineServices, FunctionsByNameAndTheirCompiledVersions) {
  EXPECT_EQ(failure([&] { getFunctionDef(heap(), "noSuchFunction"); }),
            "[PLUGIN::BACKTEST] Fail to get function noSuchFunction.");
  std::vector<ConstantPtr> args = {Util::createInt(-3)};
  EXPECT_EQ(callHeapFunctionByName(heap(), "abs", args)->getInt(), 3);
  // The placeholder is found by its name like a real function, and calling it gives a VOID value
  // instead of a failure.
  session_->uploadVariables({"absent"}, {ConstantPtr(new JITEmptyFunctionDef())});
  ConstantPtr voidResult = callHeapFunctionByName(heap(), "absent", args);
  EXPECT_EQ(voidResult->getType(), DT_VOID);

  const std::string noJit = "onSnapshot does not have a JIT version";
  // The refusal names the callback given as second argument, not the function: abs is reported as
  // onSnapshot.
  EXPECT_EQ(failure([&] { getJITFunction(getFunctionDef(heap(), "abs"), "onSnapshot"); }), noJit);
  FunctionDefPtr plain = run("def (ctx, msg, ind) { return 1 }").as<FunctionDef>();
  EXPECT_EQ(failure([&] { getJITFunction(plain, "onSnapshot"); }), noJit);
  // An absent callback, as no function or as the placeholder, runs nothing.
  EXPECT_EQ(getJITFunction(FunctionDefPtr(), "onBar").fn, Falcore::noopEntry().fn);
  EXPECT_EQ(getJITFunction(FunctionDefPtr(new JITEmptyFunctionDef()), "onBar").fn, Falcore::noopEntry().fn);
  FunctionDefPtr compiled = run("@jit def (ctx, msg) { return 1 }").as<FunctionDef>();
  CompiledEntry entry = getJITFunction(compiled, "onOrder");
  EXPECT_TRUE(entry);
  // The entry must also differ from the no-op one, or a strategy's compiled callback could be
  // silently skipped.
  EXPECT_NE(entry.fn, Falcore::noopEntry().fn);
  EXPECT_TRUE(isAbsentCallback(nullptr));
  EXPECT_FALSE(isAbsentCallback(plain.get()));
}

TEST_F(BacktestEngineServices, StatisticsFunctionsAndCategoryNames) {
  StatisticsFunctionTable table;
  resolveStatisticsFunctions(table, heap());
  ASSERT_EQ(table.size(), 11u);
  EXPECT_EQ(table.at(10)->getName(), "covar");
  EXPECT_EQ(table.at(1)->getName(), "imax");
  // Every name but covar resolves as usual. The table is already filled by the first call, so the
  // failure shows that an old entry does not hide a missing function.
  auto withoutCovar = [&](const std::string& name) { return name == "covar" ? FunctionDefPtr() : findFunction(heap(), name); };
  EXPECT_EQ(failure([&] { resolveStatisticsFunctions(table, withoutCovar); }),
            "[PLUGIN::BACKTEST] Can't get Velmora function: covar");

  EXPECT_EQ(getCategoryName(INTEGRAL), "INTEGRAL");
  EXPECT_EQ(getCategoryName(DENARY), "DENARY");
  // Numbers outside the known categories, above or below, give a name and do not fail.
  EXPECT_EQ(getCategoryName(12), "UNKNOWN");
  EXPECT_EQ(getCategoryName(-1), "UNKNOWN");
}

}  // namespace vlm::BacktestPlugin::engine_info_test
