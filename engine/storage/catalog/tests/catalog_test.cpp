// Catalogs: the rules of the catalog set and its file form, the catalog functions with
// their refusals, the order of the catalog file and the database directory when a
// database is dropped, and the lock that serialises changes between writers.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "engine/runtime/runtime_config.h"
#include "engine/script/tests/interpreter_test_support.h"
#include "engine/storage/catalog/catalog_file.h"
#include "engine/storage/catalog/catalog_set.h"
#include "engine/storage/fs/files.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"
#include "engine/tests/error_of.h"

namespace vlm::storage::catalog_test {

using test_support::errorOf;

namespace fs = std::filesystem;

// Names are added against alphabetical order (b before a, s2 before s1), so a set that sorted them
// would fail. The name s1 appears in both catalogs because schema names need to be unique only
// within their catalog.
TEST(CatalogSet, ChangesFollowTheRulesAndKeepCreationOrder) {
  CatalogSet set;
  set.addCatalog("b");
  set.addCatalog("a");
  set.addSchema("b", "dfs://db1", "s2");
  set.addSchema("b", "dfs://db2", "s1");
  set.addSchema("a", "dfs://db3", "s1");
  struct Case {
    std::function<void()> change;
    const char* message;
  };
  // Each case breaks one rule against the state built above. The cases share that set, so a
  // refused change that still took effect would disturb later cases or the checks after the loop.
  const Case cases[] = {
      {[&] { set.addCatalog("a"); }, "Catalog 'a' already exists."},
      {[&] { set.removeCatalog("zz"); }, "Catalog 'zz' does not exist."},
      {[&] { set.removeCatalog("b"); }, "Catalog 'b' still has schemas."},
      {[&] { set.addSchema("zz", "dfs://db9", "s"); }, "Catalog 'zz' does not exist."},
      {[&] { set.addSchema("b", "dfs://db9", "s1"); }, "Schema 's1' already exists in catalog 'b'."},
      // A database already behind a schema: the message names that schema.
      {[&] { set.addSchema("a", "dfs://db1", "x"); }, "Schema 's2' already exists in catalog 'b'."},
      {[&] { set.removeSchema("a", "s2"); }, "Schema 's2' does not exist in catalog 'a'."},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.change), c.message);
  ASSERT_EQ(set.catalogs().size(), 2u);
  EXPECT_EQ(set.catalogs()[0].name, "b");
  ASSERT_EQ(set.catalogs()[0].schemas.size(), 2u);
  EXPECT_EQ(set.catalogs()[0].schemas[0].name, "s2");
  EXPECT_EQ(set.catalogs()[0].schemas[1].dbUrl, "dfs://db2");

  // Takes s1 out of b by its database. Catalog a must then lose its own s1 before it can be
  // removed, which leaves b with s2 alone for the round trip through the file form.
  EXPECT_EQ(set.removeSchemasOf("dfs://db2"), 1);
  set.removeSchema("a", "s1");
  set.removeCatalog("a");
  CatalogSet back = CatalogSet::decode(set.encode(), "f");
  ASSERT_EQ(back.catalogs().size(), 1u);
  ASSERT_EQ(back.catalogs()[0].schemas.size(), 1u);
  EXPECT_EQ(back.catalogs()[0].schemas[0].dbUrl, "dfs://db1");
}

// Damages an encoded set one byte at a time, then cuts off its end, and expects decode to refuse
// every variant.
TEST(CatalogSet, DamagedFilesAreRefused) {
  CatalogSet set;
  set.addCatalog("c");
  set.addSchema("c", "dfs://d", "s");
  std::string file = set.encode();
  for (size_t i = 0; i < file.size(); ++i) {
    std::string damaged = file;
    // Flipping one bit keeps the length and can leave plausible text: the catalog name c (0x63)
    // becomes C (0x43). Such a file still parses field by field, so it takes the checksum to
    // notice the change.
    damaged[i] = static_cast<char>(damaged[i] ^ 0x20);
    EXPECT_NE(errorOf([&] { CatalogSet::decode(damaged, "f"); }).find("Corrupt catalog file 'f'"), std::string::npos) << i;
  }
  // Dropping the last byte covers a file that was cut short, which the loop above does not, as it
  // keeps the size.
  EXPECT_NE(errorOf([&] { CatalogSet::decode(file.substr(0, file.size() - 1), "f"); }).find("Corrupt"), std::string::npos);
}

// Gives each test a data root of its own, so catalog files and databases from one test are not
// seen by the next. The process id separates test programs running at once, and the counter
// separates tests within one program.
class CatalogFunctions : public script::test_support::ScriptTest {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vlm_catalog_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    // A process id can be used again, so a directory left by an earlier run that never reached
    // TearDown is cleared first.
    fs::remove_all(root_);
    RuntimeConfig::instance().setDynamic("dataRoot", Util::createString(root_.string()));
  }
  void TearDown() override {
    // The setting outlives the fixture, so it stops naming this directory before the directory is
    // deleted.
    RuntimeConfig::instance().setDynamic("dataRoot", Util::createString(""));
    fs::remove_all(root_);
  }
  // The message without the script position the interpreter adds.
  std::string refusal(const std::string& script) {
    // When the message carries no position, find gives npos and substr keeps the whole text.
    std::string m = errorOf(script);
    return m.substr(0, m.find(" (line "));
  }
  fs::path root_;
  // Static because gtest builds a new fixture object for each test; a plain member would start at
  // 0 every time and repeat the directory name.
  static inline int counter_ = 0;
};

// Runs the catalog functions through scripts: listing order, exact matching of names, the current
// catalog of each session, and dropping a schema. Both catalogs and schemas are created against
// alphabetical order so that sorting would show.
TEST_F(CatalogFunctions, CatalogsAndSchemasAreKeptInCreationOrder) {
  EXPECT_EQ(show("getAllCatalogs()"), "STRING[] []");
  EXPECT_EQ(show("getCurrentCatalog()"), "STRING ");
  run(R"(
    createCatalog("zeta"); createCatalog("alpha")
    database("dfs://d2", VALUE, 1 2); database("dfs://d1", VALUE, 1 2)
    createSchema("zeta", "dfs://d2", "b"); createSchema("zeta", "dfs://d1", "a")
    setDefaultCatalog("alpha")
  )");
  EXPECT_EQ(show("getAllCatalogs()"), "STRING[] [zeta,alpha]");
  EXPECT_EQ(show("exec schema from getSchemaByCatalog(\"zeta\")"), "STRING[] [b,a]");
  EXPECT_EQ(show("exec dbUrl from getSchemaByCatalog(\"zeta\")"), "STRING[] [dfs://d2,dfs://d1]");
  EXPECT_EQ(show("getCurrentCatalog()"), "STRING alpha");
  EXPECT_EQ(show("existsCatalog(\"zeta\")"), "BOOL true");
  EXPECT_EQ(show("existsCatalog(\"Zeta\")"), "BOOL false");
  // The name rule: the right side of the comparison is the parameter.
  EXPECT_EQ(show("f = def (catalog, schema) {return exec dbUrl from getSchemaByCatalog(catalog) where schema=schema}; "
                 "f(\"zeta\", \"a\")"),
            "STRING[] [dfs://d1]");
  // Another session has its own current catalog.
  SessionPtr other = VelmoraLib::createSession();
  EXPECT_EQ(VelmoraLib::execute(other, "getCurrentCatalog()")->getString(), "");
  run("dropSchema(\"zeta\", \"b\")");
  EXPECT_EQ(show("exec schema from getSchemaByCatalog(\"zeta\")"), "STRING[] [a]");
  EXPECT_TRUE(fs::exists(root_ / "d2" / "_database.meta"));  // dropSchema leaves the database
}

// Checks the message of each refused call, and that the catalog file holds the same bytes after
// all of them as before.
TEST_F(CatalogFunctions, RefusalsNameWhatIsWrongAndChangeNothing) {
  run(R"(createCatalog("c"); database("dfs://d", VALUE, 1 2); createSchema("c", "dfs://d", "s"))");
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"createCatalog(\"c\")", "Catalog 'c' already exists."},
      {"createCatalog(\"a-b\")", "Invalid catalog name 'a-b'."},
      {"dropCatalog(\"c\")", "Catalog 'c' still has schemas."},
      {"dropCatalog(\"nope\")", "Catalog 'nope' does not exist."},
      {"setDefaultCatalog(\"nope\")", "Catalog 'nope' does not exist."},
      {"getSchemaByCatalog(\"nope\")", "Catalog 'nope' does not exist."},
      {"createSchema(\"nope\", \"dfs://d\", \"t\")", "Catalog 'nope' does not exist."},
      {"createSchema(\"c\", \"dfs://d\", \"t\")", "Schema 's' already exists in catalog 'c'."},
      {"createSchema(\"c\", \"dfs://missing\", \"t\")", "Database 'dfs://missing' does not exist."},
      {"createSchema(\"c\", \"dfs://../x\", \"t\")", "Invalid database name 'dfs://../x'."},
      {"createSchema(\"c\", \"dfs://d\", \"a/b\")", "Invalid schema name 'a/b'."},
      {"dropSchema(\"c\", \"t\")", "Schema 't' does not exist in catalog 'c'."},
      {"createCatalog(1)", "createCatalog: the catalog name must be a STRING."},
  };
  // Taken after the setup script and before the first refusal, so that a refused call which
  // altered the stored catalogs would show as a difference.
  std::string before = readWholeFile((root_ / "_catalogs.meta").string());
  for (const Case& c : cases) EXPECT_EQ(refusal(c.script), c.message) << c.script;
  EXPECT_EQ(readWholeFile((root_ / "_catalogs.meta").string()), before);
  // The schema goes first because a catalog that still has schemas cannot be dropped. That both
  // calls succeed also shows the refusals left c and s usable.
  run("dropSchema(\"c\", \"s\"); dropCatalog(\"c\")");
  EXPECT_EQ(show("getAllCatalogs()"), "STRING[] []");
}

// Places two schemas in one catalog and drops the database behind one of them: g must disappear
// together with its directory, while k and its database stay.
TEST_F(CatalogFunctions, DropDatabaseRemovesTheSchemasThatNameIt) {
  run(R"(
    createCatalog("c1"); createCatalog("c2")
    database("dfs://keep", VALUE, 1 2); database("dfs://gone", VALUE, 1 2)
    createSchema("c1", "dfs://keep", "k"); createSchema("c1", "dfs://gone", "g")
  )");
  run("dropDatabase(\"dfs://gone\")");
  EXPECT_EQ(show("exec schema from getSchemaByCatalog(\"c1\")"), "STRING[] [k]");
  EXPECT_FALSE(fs::exists(root_ / "gone"));
  EXPECT_TRUE(fs::exists(root_ / "keep" / "_database.meta"));
  // A drop that cannot proceed keeps the schema: the database does not exist.
  EXPECT_EQ(refusal("dropDatabase(\"dfs://gone\")"), "Database 'dfs://gone' does not exist.");
  EXPECT_EQ(show("exec schema from getSchemaByCatalog(\"c1\")"), "STRING[] [k]");
}

// Plays two writers against each other: this thread holds the lock and changes the file while a
// second thread tries to create a catalog. The second must wait, then build on what it finds in
// the file after the wait.
TEST_F(CatalogFunctions, ChangesWaitForTheLockAndSeeOtherWritersChanges) {
  run("createCatalog(\"first\")");
  // Another writer holds the lock: a change waits until it lets go.
  FileLock held;
  ASSERT_TRUE(held.tryLock((root_ / "_catalogs.lock").string(), FileLock::Mode::Exclusive));
  std::atomic<bool> done{false};
  SessionPtr other = VelmoraLib::createSession();
  std::string root = root_.string();
  // The lambda captures locals by reference, so the thread has to be joined before this test
  // returns.
  std::thread writer([&] {
    RuntimeConfig::instance().setDynamic("dataRoot", Util::createString(root));
    VelmoraLib::execute(other, "createCatalog(\"second\")");
    done = true;
  });
  // The other writer changes the file meanwhile (as another process would).
  CatalogSet changed = *readCatalogs();
  changed.addCatalog("third");
  // Writes the file directly, without a catalog function, because such a change would wait for the
  // lock this test is holding.
  atomicReplaceFile((root_ / "_catalogs.meta").string(), changed.encode());
  // Gives the writer time to finish if it ignored the lock. A thread that starts slowly cannot
  // make the next check fail, since done is then still false.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // EXPECT and not ASSERT: returning here with the thread still joinable would end the whole
  // program.
  EXPECT_FALSE(done);
  // Reading does not wait for the lock: this call returns while the lock is held, and already sees
  // third.
  EXPECT_EQ(show("getAllCatalogs()"), "STRING[] [first,third]");
  // Must come before join, since the writer cannot finish while the lock is held.
  held.unlock();
  writer.join();
  EXPECT_TRUE(done);
  // second comes last because the writer read the file again once it had the lock. Had it kept a
  // set read before the wait, its write would have lost third.
  EXPECT_EQ(show("getAllCatalogs()"), "STRING[] [first,third,second]");
}

}  // namespace vlm::storage::catalog_test
