// sleep, memory figures, log levels, file existence, share by function, synchronized
// dictionaries, reference counts and value descriptions.
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/runtime/shared_objects.h"
#include "engine/script/tests/interpreter_test_support.h"
#include "engine_support/logger.h"

namespace vlm::system_functions_test {

using script::test_support::ScriptTest;
// Adds only a suite name to ScriptTest, whose run, define, expectValues and expectErrors the tests
// below use.
class SystemBuiltins : public ScriptTest {};

TEST_F(SystemBuiltins, SleepAndMemory) {
  auto start = std::chrono::steady_clock::now();
  run("sleep(30)");
  // sleepFn measures its end on the same steady clock and starts after `start` was read, so the
  // elapsed time can't fall below 30 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer replaces the C allocator, whose statistics then read zero.
  const char* inUse = "m[`residentBytes] > 0";
#else
  const char* inUse = "m[`allocatedBytes] > 0 && m[`residentBytes] > 0";
#endif
  // Rows run in order in one session: the second reads the `m` that the first assigns. The figures
  // vary from run to run, so only their names and order are compared, and that two of them are
  // above zero.
  expectValues({
      {"m = mem(); keys(m)", "STRING[] [allocatedBytes,freeBytes,residentBytes,virtualBytes]"},
      {inUse, "BOOL true"},
      {"keys(mem(true))", "STRING[] [allocatedBytes,freeBytes,residentBytes,virtualBytes]"},
      {"keys(getMemoryStat())", "STRING[] [allocatedBytes,freeBytes]"},
  });
  expectErrors({{"sleep(-1)", "sleep: milliseconds must not be negative."}});
}

TEST_F(SystemBuiltins, LogLinesAtALevel) {
  // The log is shared by the whole process, so its level is saved here and put back before the
  // first ASSERT, which could leave the test early.
  int saved = log_inst.getLevel();
  log_inst.setLevel(LOG_INFO);
  log_inst.clearRing();
  // Levels are given both by name and by number: 0 is DEBUG and 3 is ERROR.
  run("writeLogLevel(`WARNING, \"disk\", 90); writeLogLevel(0, \"hidden\"); writeLogLevel(3, \"two\\nlines\")");
  log_inst.flush();
  std::vector<std::string> lines = log_inst.recentLines();
  log_inst.setLevel(saved);
  ASSERT_EQ(lines.size(), 2u);  // the DEBUG line is below the log's level
  EXPECT_NE(lines[0].find("<WARNING> :disk 90"), std::string::npos) << lines[0];
  // The text looked for holds a backslash and an n, not a line break: a newline in an argument is
  // escaped so that one call stays one log line.
  EXPECT_NE(lines[1].find("<ERROR> :two\\nlines"), std::string::npos) << lines[1];
  expectErrors({{"writeLogLevel(`LOUD, 1)", "the level must be DEBUG, INFO, WARNING or ERROR"}});
}

TEST_F(SystemBuiltins, PathsAreTestedNotOpened) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "vlm_exists_test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "a.txt") << "x";
  // Passing the directory as a variable spares quoting the path inside the script text.
  define("dir", Util::createString(dir.string()));
  expectValues({
      {"exists(dir)", "BOOL true"},
      {"exists([dir + \"/a.txt\", dir + \"/missing\"])", "BOOL[] [true,false]"},
  });
  expectErrors({{"exists(\"\")", "exists: a path must be a non-empty text"}, {"exists(1)", "exists expects a path"}});
  std::filesystem::remove_all(dir);
}

TEST_F(SystemBuiltins, ShareAndSynchronizedDictionaries) {
  // Writing `c` through `d` must show under the shared name: two starting pairs and one more give
  // size 3. In the last row two INT scalars are type codes for an empty dictionary, and NULL skips
  // the shared name so that `ordered` can be given.
  expectValues({
      {"share(1 2 3, \"sharedByFunction\")", "INT[] [1,2,3]"},
      {"objByName(\"sharedByFunction\", true)", "INT[] [1,2,3]"},
      {"d = syncDict(`a`b, 1 2, \"sharedDict\"); d[`c] = 3; d[`c]", "INT 3"},
      {"size(objByName(\"sharedDict\", true))", "INT 3"},
      {"e = syncDict(18, 4, NULL, true); e[\"x\"] = 1; isOrderedDict(e)", "BOOL true"},
  });
  // The first error relies on the name still being shared by the rows above, so the removals come
  // after it.
  expectErrors({{"share(1, \"sharedByFunction\")", "already exists"}, {"syncDict(`a`b, 1 2 3)", "must have the same length"}});
  SharedObjectRegistry::instance().remove("sharedByFunction");
  SharedObjectRegistry::instance().remove("sharedDict");
}

// Sessions writing one shared dictionary at once lose nothing.
TEST_F(SystemBuiltins, SynchronizedDictionaryTakesConcurrentWrites) {
  run("syncDict(4, 4, \"counts\")");
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([w] {
      // Every writer has its own session; the dictionary found by name is what they share.
      SessionPtr s = VelmoraLib::createSession();
      // The key ranges don't overlap: writer 1 takes 1000 to 1499, writer 2 takes 2000 to 2499.
      // Four writers of 500 keys make the 2000 expected below, and a lost write would lower it.
      VelmoraLib::execute(s, "d = objByName(\"counts\", true); for (i in 0..499) { d[" + std::to_string(w) + " * 1000 + i] = i }");
    });
  for (auto& t : writers) t.join();
  expectValues({{"size(objByName(\"counts\", true))", "INT 2000"}});
  SharedObjectRegistry::instance().remove("counts");
}

TEST_F(SystemBuiltins, ReferenceCountsAndDescriptions) {
  define("t", Util::createTable({"a"}, {run("1 2")}));
  // refCount leaves out its own hold, so a value held by one variable counts 1. Later rows read
  // the `c` assigned in the third.
  expectValues({
      {"x = 1 2 3; refCount(\"x\")", "INT 1"},
      {"u = t; refCount(`t)", "INT 2"},  // tables are shared by assignment
      {"c = constantDesc(1 2 3); c[`form] + \" \" + c[`type]", "STRING VECTOR INT"},
      {"c[`size]", "INT 3"},
      {"c[`memory] > 0", "BOOL true"},
      {"constantDesc(matrix(1 2, 3 4))[`columns]", "INT 2"},
  });
  expectErrors({{"refCount(`nope)", "refCount: there is no variable [nope]."}});
}

}  // namespace vlm::system_functions_test
