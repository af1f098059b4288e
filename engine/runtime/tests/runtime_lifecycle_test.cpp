/*
 * Drives the process-wide runtime through start and stop and checks what every phase leaves behind
 * in the globals: directories in Util, the log file of log_inst, RuntimeConfig, the shared objects
 * and the hooks. A test calls start(), which turns plain strings into the argc and argv pair that
 * initializeRuntime takes, and the fixture stops the runtime again afterwards. Because all this
 * state outlives a test, each test relies on the one before it having ended stopped and with its
 * hooks removed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/remote/tests/remote_test_support.h"
#include "engine/runtime/runtime_config.h"
#include "engine/runtime/shared_objects.h"
#include "engine/runtime/storage_settings.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/util/util.h"
#include "engine_support/logger.h"

namespace vlm::runtime_lifecycle_test {

namespace fs = std::filesystem;

// Starts the runtime with the given arguments; a stopped runtime and a removed
// scratch directory afterwards, whatever the test did.
class RuntimeLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Test name and process id together keep tests, and test processes running at the same time,
    // out of each other's files. The directory is cleared here but not created, so a test that
    // needs it to exist must create it.
    scratch_ = fs::temp_directory_path() /
               (std::string("runtime_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                std::to_string(::getpid()));
    fs::remove_all(scratch_);
  }
  void TearDown() override {
    // Stopping can throw, for instance when a shutdown hook fails, and an exception leaving here
    // would skip the removal below. The stop comes first because the runtime may still have its
    // log file open under the scratch directory.
    try {
      VelmoraLib::finalizeRuntime();
    } catch (...) {
    }
    fs::remove_all(scratch_);
  }
  // The arguments are taken by value because argv needs writable characters that stay alive
  // throughout the call.
  static void start(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The closing null is not counted: {"-home", "/x"} gives argc 2 and three pointers. There is
    // no program name in front, so argv[0] is already the first option, and start({}) passes argc
    // 0 with a lone null.
    argv.push_back(nullptr);
    VelmoraLib::initializeRuntime(static_cast<int>(args.size()), argv.data());
  }
  fs::path scratch_;
};

TEST_F(RuntimeLifecycle, StartSetsDirectoriesConfigurationAndLogFile) {
  // The directory does not exist yet, so the check further down that it is a directory shows that
  // the start made it. The relative log file name is expected to land under it as well.
  fs::path home = scratch_ / "home";
  // A started runtime with a port serves remote sessions there: take one that is free.
  const std::string port = std::to_string(remote_test_support::freePort());
  start({"-home", home.string(), "-port", port, "-logFile", "engine.log"});
  EXPECT_TRUE(VelmoraLib::isRuntimeStarted());
  EXPECT_TRUE(fs::is_directory(home));
  EXPECT_EQ(Util::HOME_DIR, home.string());
  EXPECT_EQ(Util::WORKING_DIR, fs::current_path().string());
  EXPECT_TRUE(fs::is_directory(Util::EXEC_DIR));
  EXPECT_EQ(RuntimeConfig::instance().getText("port"), port);
  EXPECT_EQ(log_inst.getLogFile(), (home / "engine.log").string());

  VelmoraLib::finalizeRuntime();
  EXPECT_FALSE(VelmoraLib::isRuntimeStarted());
  EXPECT_EQ(log_inst.getLogFile(), "");
  EXPECT_FALSE(RuntimeConfig::instance().contains("port"));
  // The log is read after the stop, since the line about stopping is not there any earlier.
  std::ifstream log((home / "engine.log").string());
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // The banner is matched literally, with its version, date and platform, so a changed banner
  // needs this text changed too.
  EXPECT_NE(text.find("Engine runtime 3.00.4.3 2025.10.23 LINUX x86_64 started"), std::string::npos);
  EXPECT_NE(text.find("Engine runtime stopped"), std::string::npos);
}

TEST_F(RuntimeLifecycle, StorageSettingsDefaultUnderHomeAndCreateNothing) {
  fs::path home = scratch_ / "home";
  // An absolute directory is taken as it is, while the data root, which is not given, falls back
  // to a directory under home. The queue limit and the persistence workers are left out to pin
  // their defaults.
  start({"-home", home.string(), "-persistenceDir", "/var/tmp/streams", "-subscriptionWorkers", "4"});
  EXPECT_EQ(storage_settings::dataRoot(), (home / "data").string());
  EXPECT_EQ(storage_settings::persistenceDir(), "/var/tmp/streams");
  EXPECT_EQ(storage_settings::subscriptionWorkers(), 4);
  EXPECT_EQ(storage_settings::subscriptionQueueLimit(), 10000000);
  EXPECT_EQ(storage_settings::persistenceWorkers(), 1);
  // Neither the start nor asking for the path may create the directory.
  EXPECT_FALSE(fs::exists(home / "data"));
  VelmoraLib::finalizeRuntime();
  // The second start shows two things: a relative data root is placed under home, and the
  // persistence directory of the first start is forgotten, so its default returns.
  start({"-home", home.string(), "-dataRoot", "db"});
  EXPECT_EQ(storage_settings::dataRoot(), (home / "db").string());
  EXPECT_EQ(storage_settings::persistenceDir(), (home / "streams").string());
}

TEST_F(RuntimeLifecycle, WithoutHomeTheWorkingDirectoryIsHomeAndNoLogFileIsWritten) {
  start({});
  EXPECT_EQ(Util::HOME_DIR, fs::current_path().string());
  EXPECT_EQ(log_inst.getLogFile(), "");
}

TEST_F(RuntimeLifecycle, SecondStartIsRefusedAndStopWhenStoppedDoesNothing) {
  // Nothing is running yet; an exception from this call would fail the test.
  VelmoraLib::finalizeRuntime();
  start({});
  EXPECT_THROW(start({}), RuntimeException);
  // The refused second start must leave the first one running.
  EXPECT_TRUE(VelmoraLib::isRuntimeStarted());
}

TEST_F(RuntimeLifecycle, FailedStartLeavesTheRuntimeStoppedAndUnchanged) {
  // Opening the file below would fail silently without this directory, and the cases that need a
  // regular file would then test something else.
  fs::create_directories(scratch_);
  std::ofstream(scratch_ / "file") << "x";
  // Three refusals: an unknown option beside a good home, a home that is a regular file, and a
  // home below a regular file, where no directory can be made.
  const std::vector<std::string> failing[] = {
      {"-home", (scratch_ / "home").string(), "-bogus", "1"},
      {"-home", (scratch_ / "file").string()},
      {"-home", (scratch_ / "file" / "below").string()},
  };
  for (const auto& args : failing) {
    EXPECT_THROW(start(args), RuntimeException) << args[1];
    EXPECT_FALSE(VelmoraLib::isRuntimeStarted());
    // The options of a refused start must not stay in the configuration, or the next start would
    // begin with them.
    EXPECT_FALSE(RuntimeConfig::instance().contains("home"));
  }
  EXPECT_FALSE(fs::exists(scratch_ / "home"));  // nothing made before the refusal
  start({"-home", (scratch_ / "home").string()});  // a later start succeeds
  EXPECT_TRUE(VelmoraLib::isRuntimeStarted());
}

TEST_F(RuntimeLifecycle, StopRunsHooksNewestFirstDropsSharedObjectsAndReportsAFailingHook) {
  start({});
  std::vector<int> order;
  // The hooks capture a local by reference, so their ids are kept to remove them before the test
  // returns. The second one records its number before it throws, which proves that it ran.
  const int hooks[] = {
      VelmoraLib::addShutdownHook([&] { order.push_back(1); }),
      VelmoraLib::addShutdownHook([&] {
        order.push_back(2);
        throw RuntimeException("hook broke");
      }),
      VelmoraLib::addShutdownHook([&] { order.push_back(3); }),
  };
  // Gives the stop a shared object and a dynamic setting to drop, even though a hook fails on the
  // way.
  SharedObjectRegistry::instance().share("sharedForStop", Util::createInt(1));
  RuntimeConfig::instance().setDynamic("someSetting", Util::createInt(5));

  try {
    VelmoraLib::finalizeRuntime();
    FAIL() << "a failing hook must be reported";
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "The engine runtime stopped, but stopping failed: hook broke");
  }
  for (int id : hooks) VelmoraLib::removeShutdownHook(id);
  // The 1 after the 2 shows that the hook that threw did not keep the older one from running.
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  EXPECT_FALSE(VelmoraLib::isRuntimeStarted());
  EXPECT_FALSE(SharedObjectRegistry::instance().contains("sharedForStop"));
  EXPECT_FALSE(RuntimeConfig::instance().getDynamic("someSetting"));
}

TEST_F(RuntimeLifecycle, StartRunsStartupHooksInOrderAndAFailingOneUndoesTheStart) {
  std::vector<std::string> events;
  // Captured by reference, so that the same registered hook fails in the first start and succeeds
  // in the second.
  bool failing = true;
  const int ids[] = {
      VelmoraLib::addStartupHook([&] { events.push_back("start 1 port " + RuntimeConfig::instance().getText("port")); }),
      VelmoraLib::addStartupHook([&] {
        events.push_back("start 2");
        if (failing) throw RuntimeException("service broke");
      }),
      VelmoraLib::addShutdownHook([&] { events.push_back("stop"); }),
  };
  // A failing startup hook undoes the start through the shutdown hooks, hence "stop" as the last
  // event. The first event ends in a blank because no port was given and its text is empty.
  EXPECT_THROW(start({"-localUser", "quant"}), RuntimeException);
  EXPECT_FALSE(VelmoraLib::isRuntimeStarted());
  EXPECT_FALSE(RuntimeConfig::instance().contains("localUser"));
  EXPECT_EQ(events, (std::vector<std::string>{"start 1 port ", "start 2", "stop"}));

  failing = false;
  events.clear();
  start({});
  EXPECT_TRUE(VelmoraLib::isRuntimeStarted());
  // No "stop" this time, as the runtime is still running.
  EXPECT_EQ(events, (std::vector<std::string>{"start 1 port ", "start 2"}));
  // The fixture stops the runtime after this body has returned. A shutdown hook still registered
  // then would write to the destroyed events vector.
  VelmoraLib::removeStartupHook(ids[0]);
  VelmoraLib::removeStartupHook(ids[1]);
  VelmoraLib::removeShutdownHook(ids[2]);
}

}  // namespace vlm::runtime_lifecycle_test
