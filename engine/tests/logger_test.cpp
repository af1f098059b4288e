/*
 * Checks how log lines are formatted, filtered by level and delivered to the in-memory ring or to
 * a file. The formatting cases call static functions of Logger with fixed input. The others print
 * through the one shared log_inst, flush, and only then read the lines back. As that logger and
 * its settings outlive each test, the fixture resets them before and restores them after.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine_support/exceptions.h"
#include "engine_support/logger.h"

namespace vlm::logger_test {

// Padded to four lower-case digits like the thread part of a line, so 0xAA gives "00aa".
std::string hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof(buf), "%04x", v);
  return buf;
}

// Each test starts from an empty ring with room for everything it logs.
class LoggerTest : public ::testing::Test {
 protected:
  // Logging to a file is switched off first because such lines don't enter the ring. The flush
  // comes before clearRing so that lines still waiting from an earlier test can't land in the
  // emptied ring.
  void SetUp() override {
    log_inst.setLogFile("");
    log_inst.flush();
    log_inst.setRingCapacity(100000);
    log_inst.clearRing();
    savedLevel_ = log_inst.getLevel();
  }
  void TearDown() override {
    log_inst.setLevel(savedLevel_);
    log_inst.setLogFile("");
    log_inst.setRingCapacity(Logger::DEFAULT_RING_CAPACITY);
  }
  int savedLevel_ = LOG_INFO;
};

TEST(LoggerFormat, ThreadIdIsFoldedToFourHexDigits) {
  EXPECT_EQ(Logger::foldThreadId(0x100AB), 0xAAu);  // high half 1 XOR low half 0xAB
  EXPECT_EQ(Logger::foldThreadId(10), 0xAu);
  // The high half is folded in, not cut off: 0xFFFF XOR 0 is 0xFFFF.
  EXPECT_EQ(Logger::foldThreadId(0xFFFF0000u), 0xFFFFu);
  std::string_view part = "hello";
  EXPECT_EQ(Logger::formatLine(LOG_INFO, 0x100AB, "T", &part, 1), "T,00aa <INFO> :hello");
  EXPECT_EQ(Logger::formatLine(LOG_ERROR, 10, "T", &part, 1), "T,000a <ERROR> :hello");
}

TEST(LoggerFormat, LevelTexts) {
  EXPECT_EQ(Logger::levelText(LOG_DEBUG), " <DEBUG> :");
  EXPECT_EQ(Logger::levelText(LOG_INFO), " <INFO> :");
  EXPECT_EQ(Logger::levelText(LOG_WARNING), " <WARNING> :");
  EXPECT_EQ(Logger::levelText(LOG_ERROR), " <ERROR> :");
}

TEST_F(LoggerTest, LevelTestGatesCallers) {
  log_inst.setLevel(LOG_INFO);
  EXPECT_FALSE(log_inst.enabled(LOG_DEBUG));
  EXPECT_TRUE(log_inst.enabled(LOG_INFO));
  EXPECT_TRUE(log_inst.enabled(LOG_ERROR));
  int built = 0;
  auto expensive = [&] {
    ++built;
    return std::string("x");
  };
  // Arguments are built before print is entered, so only this test at the call site saves the cost
  // of a line that would be dropped.
  if (log_inst.enabled(LOG_DEBUG)) log_inst.print(LOG_DEBUG, expensive());
  log_inst.flush();
  EXPECT_EQ(built, 0);
  EXPECT_TRUE(log_inst.recentLines().empty());
}

TEST_F(LoggerTest, InfoLineHasTimeThreadLevelAndPartsWithNothingAfter) {
  std::string owned = "b";
  const char* missing = nullptr;
  // A null C string and an empty one add nothing, so the text is exactly "abc".
  log_inst.print(LOG_INFO, "a", owned, std::string_view("c"), missing, "");
  log_inst.flush();
  auto lines = log_inst.recentLines();
  ASSERT_EQ(lines.size(), 1u);
  // Computed on the test's own thread, as the line must carry the id of the thread that called
  // print.
  std::string expectedTail = "," + hex4(Logger::foldThreadId(Logger::currentThreadId())) + " <INFO> :abc";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6},[0-9a-f]{4} <INFO> :abc)")))
      << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - expectedTail.size()), expectedTail);
}

TEST_F(LoggerTest, ConcurrentThreadsEachGetEveryLineInOnceAndInOrder) {
  constexpr int kThreads = 4, kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) log_inst.print(LOG_WARNING, "t", std::to_string(t), " n", std::to_string(i));
    });
  }
  // Joined before the flush, so that every line has been handed over by then.
  for (auto& th : threads) th.join();
  log_inst.flush();
  auto lines = log_inst.recentLines();
  // 4 * 2000 = 8000 lines fit well within the ring's 100000, so a smaller count means lost lines,
  // not lines pushed out.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::map<int, int> next;  // per thread, the line number expected next
  std::regex pattern(R"(.* <WARNING> :t(\d+) n(\d+))");
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
    int t = std::stoi(m[1]), i = std::stoi(m[2]);
    // The map starts each thread at 0. A lost, repeated or overtaken line breaks the equality,
    // while lines of different threads may mix freely.
    ASSERT_EQ(next[t], i) << "thread " << t;
    next[t] = i + 1;
  }
  // Catches lines missing from a thread's end, which the loop above can't notice.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

TEST_F(LoggerTest, RingKeepsTheLatestLines) {
  log_inst.setRingCapacity(3);
  for (int i = 0; i < 5; ++i) log_inst.print(LOG_INFO, std::to_string(i));
  log_inst.flush();
  auto lines = log_inst.recentLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].back(), '2');
  EXPECT_EQ(lines[2].back(), '4');
}

TEST_F(LoggerTest, LinesGoToTheLogFileOnePerLine) {
  // The process id keeps test processes that run at the same time from sharing a file.
  std::string path = ::testing::TempDir() + "logger_test_" + std::to_string(::getpid()) + ".log";
  std::remove(path.c_str());
  log_inst.setLogFile(path);
  EXPECT_EQ(log_inst.getLogFile(), path);
  log_inst.print(LOG_ERROR, "first");
  log_inst.print(LOG_INFO, "second");
  log_inst.flush();
  log_inst.setLogFile("");
  std::ifstream in(path);
  std::vector<std::string> fileLines;
  for (std::string l; std::getline(in, l);) fileLines.push_back(l);
  ASSERT_EQ(fileLines.size(), 2u);
  EXPECT_NE(fileLines[0].find(" <ERROR> :first"), std::string::npos);
  EXPECT_NE(fileLines[1].find(" <INFO> :second"), std::string::npos);
  // Lines that went to the file are not kept in the ring as well.
  EXPECT_TRUE(log_inst.recentLines().empty());
  std::remove(path.c_str());
  EXPECT_THROW(log_inst.setLogFile("/nonexistent-dir/x/y.log"), RuntimeException);
  // A file that can't be opened leaves the setting as it was, here with no file.
  EXPECT_EQ(log_inst.getLogFile(), "");
}

TEST_F(LoggerTest, StoppedLoggerStartsAgainOnTheNextLine) {
  log_inst.print(LOG_INFO, "before");
  log_inst.stop();
  // No explicit restart is needed after stop: this print brings the logger back, and the line from
  // before the stop is still in the ring.
  log_inst.print(LOG_INFO, "after");
  log_inst.flush();
  auto lines = log_inst.recentLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("after"), std::string::npos);
}

}  // namespace vlm::logger_test
