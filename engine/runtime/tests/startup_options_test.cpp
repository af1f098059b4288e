/*
 * Argument lists go through StartupOptions::parse, and the tests compare the resulting name and
 * value pairs, or the full text of the RuntimeException, with tables of cases. The fixture adds a
 * temporary configuration file, written anew for each case and passed in with -config. Since
 * messages are compared whole, any rewording of an error has to be repeated here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/runtime/startup_options.h"
#include "engine_support/exceptions.h"

namespace vlm::startup_options_test {

using Args = std::vector<std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Entries are compared as a vector, so a pair at the wrong position fails a case just as a wrong
// value does.
struct ValidCase {
  Args args;
  Entries expected;
};

TEST(StartupOptions, AcceptsKnownOptionsInCanonicalForm) {
  // Values come back normalised: 08848 becomes 8848 and warning becomes WARNING, while 0.5 stays
  // as written. No arguments give no entries, so defaults are not listed.
  const ValidCase cases[] = {
      {{}, {}},
      {{"-home", "/tmp/h", "-port", "08848"}, {{"home", "/tmp/h"}, {"port", "8848"}}},
      {{"-logLevel", "warning", "-workerNum", "4"}, {{"logLevel", "WARNING"}, {"workerNum", "4"}}},
      {{"-dataRoot", "db", "-subscriptionWorkers", "3", "-subscriptionQueueLimit", "500", "-persistenceWorkers", "2"},
       {{"dataRoot", "db"}, {"subscriptionWorkers", "3"}, {"subscriptionQueueLimit", "500"}, {"persistenceWorkers", "2"}}},
      {{"-maxMemSize", "0.5"}, {{"maxMemSize", "0.5"}}},
      // A repeated option keeps its first place and its last value.
      {{"-port", "1", "-localSite", "localhost:8848:local", "-port", "2"},
       {{"port", "2"}, {"localSite", "localhost:8848:local"}}},
  };
  for (const auto& c : cases) {
    StartupOptions options = StartupOptions::parse(c.args);
    EXPECT_EQ(options.entries(), c.expected);
  }
  // 65535 is the highest port accepted; 65536 is among the refused cases below. An option that was
  // not given reads as port 0 or as an empty text, without an exception.
  StartupOptions options = StartupOptions::parse(Args{"-port", "65535"});
  EXPECT_EQ(options.port(), 65535);
  EXPECT_EQ(StartupOptions::parse(Args{}).port(), 0);
  EXPECT_EQ(options.get("home"), "");
}

struct InvalidCase {
  Args args;
  std::string message;
};

TEST(StartupOptions, RefusesBadArgumentsWithMessagesNamingThem) {
  // The -1 after -port counts as its value despite the dash, so the message is about the range and
  // not about a missing value. Exponents are refused too: 1e3 does not pass for 1000.
  const InvalidCase cases[] = {
      {{"-colour", "red"},
       "Unknown start-up option [-colour]. Known options: -config, -dataRoot, -dbWriteTimeout, -home, -localSite, -localUser, "
       "-logFile, -logLevel, -maxLineLength, -maxMemSize, -persistenceDir, -persistenceWorkers, -port, -remoteFileDir, "
       "-subscriptionQueueLimit, -subscriptionWorkers, -userFile, -workerNum."},
      {{"-subscriptionWorkers", "0"}, "Start-up option -subscriptionWorkers expects a positive integer, got [0]."},
      {{"home", "/tmp"}, "Start-up argument [home] is not an option; options are written -name value."},
      {{"-"}, "Start-up argument [-] is not an option; options are written -name value."},
      {{"-home"}, "Start-up option -home needs a value."},
      {{"-home", ""}, "Start-up option -home needs a value."},
      {{"-port", "65536"}, "Start-up option -port expects a port number from 0 to 65535, got [65536]."},
      {{"-port", "-1"}, "Start-up option -port expects a port number from 0 to 65535, got [-1]."},
      {{"-port", "80a"}, "Start-up option -port expects a port number from 0 to 65535, got [80a]."},
      {{"-workerNum", "0"}, "Start-up option -workerNum expects a positive integer, got [0]."},
      {{"-maxMemSize", "0.0"}, "Start-up option -maxMemSize expects a positive number, got [0.0]."},
      {{"-maxMemSize", "1e3"}, "Start-up option -maxMemSize expects a positive number, got [1e3]."},
      {{"-maxMemSize", "1.2.3"}, "Start-up option -maxMemSize expects a positive number, got [1.2.3]."},
      {{"-logLevel", "LOUD"}, "Start-up option -logLevel expects DEBUG, INFO, WARNING or ERROR, got [LOUD]."},
  };
  for (const auto& c : cases) {
    try {
      StartupOptions::parse(c.args);
      // ADD_FAILURE records the case and lets the loop go on, so one run reports every case
      // wrongly accepted.
      ADD_FAILURE() << "accepted: " << (c.args.empty() ? "" : c.args[0]);
    } catch (const RuntimeException& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

class StartupConfigFile : public ::testing::Test {
 protected:
  // The test name and process id keep tests that run at the same time from sharing a file. Only
  // the path is made here; the file appears with the first write.
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             (std::string("startup_options_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
              std::to_string(::getpid()) + ".cfg"))
                .string();
  }
  // The result of remove is ignored, because a test may have deleted the file already.
  void TearDown() override { std::remove(path_.c_str()); }
  // The temporary stream closes at the end of the statement, so the text is complete before parse
  // opens the file. Opening truncates, so no lines of an earlier case remain.
  void write(const std::string& text) { std::ofstream(path_) << text; }
  std::string path_;
};

TEST_F(StartupConfigFile, ReadsNameValueLinesAndTheCommandLineWins) {
  write("# engine settings\n\nport = 8000\nlocalSite=host:1:a   # trailing comment\nlogLevel=debug\n");
  // With -port ahead of -config, applying options simply in the order met would end at 8000; the
  // command line must win even then.
  StartupOptions options = StartupOptions::parse(Args{"-port", "9000", "-config", path_});
  EXPECT_EQ(options.get("port"), "9000");
  EXPECT_EQ(options.get("localSite"), "host:1:a");
  EXPECT_EQ(options.get("logLevel"), "DEBUG");
  EXPECT_EQ(options.get("config"), path_);
}

TEST_F(StartupConfigFile, RefusesBadLinesNamingFileAndLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"port=1\nnonsense\n", "Configuration line 2 of [" + path_ + "] is not of the form name=value."},
      {"speed=3\n", "Unknown start-up option [-speed] in [" + path_ + "] line 1. Known options: -config, -dataRoot, -dbWriteTimeout, "
                    "-home, -localSite, -localUser, -logFile, -logLevel, -maxLineLength, -maxMemSize, -persistenceDir, -persistenceWorkers, "
                    "-port, -remoteFileDir, -subscriptionQueueLimit, -subscriptionWorkers, -userFile, -workerNum."},
      {"port=x\n", "Start-up option -port in [" + path_ + "] line 1 expects a port number from 0 to 65535, got [x]."},
      {"config=other.cfg\n", "A configuration file can't name another one (-config in [" + path_ + "] line 1)."},
  };
  for (const auto& [text, message] : cases) {
    write(text);
    try {
      StartupOptions::parse(Args{"-config", path_});
      ADD_FAILURE() << "accepted: " << text;
    } catch (const RuntimeException& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  // A missing file must be refused, not read as an empty configuration.
  std::remove(path_.c_str());
  EXPECT_THROW(StartupOptions::parse(Args{"-config", path_}), RuntimeException);
}

}  // namespace vlm::startup_options_test
