// Text read a piece at a time: pieces end at record boundaries (never inside a quoted
// field, even one holding line breaks), together they are the file, and a byte range
// reads alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/functions/files/text_chunks.h"

namespace vlm::csv::text_chunks_test {

namespace fs = std::filesystem;

class TextChunksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs in separate processes off each other's file. Tests within one
    // process reuse the path, so TearDown removes it.
    path_ = fs::temp_directory_path() / ("vlm_text_chunks_" + std::to_string(::getpid()) + ".csv");
  }
  void TearDown() override { fs::remove(path_); }
  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // reader opens it.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::vector<std::string> pieces(size_t bytes) {
    TextChunks chunks("test", path_, bytes);
    std::vector<std::string> out;
    std::string piece;
    while (chunks.next(piece)) out.push_back(piece);
    return out;
  }
  fs::path path_;
};

TEST_F(TextChunksTest, PiecesAreWholeRecordsAndCoverTheFile) {
  const std::string text = "a,b\n1,\"x\ny\"\n2,\"he said \"\"hi\"\"\"\n3,z\n4,\"\n\n\"\n5,last";
  write(text);
  // The sizes run from 1, where the buffer must grow repeatedly to reach a boundary, to 1000,
  // which exceeds the text and gives one piece.
  for (size_t bytes : {1, 2, 5, 9, 16, 1000}) {
    std::vector<std::string> got = pieces(bytes);
    std::string joined;
    for (const std::string& p : got) {
      joined += p;
      // Every piece but the last ends at a line break outside quotes.
      if (&p != &got.back()) {
        EXPECT_EQ(lastRecordBoundary(p), p.size()) << bytes << ": " << p;
      }
    }
    EXPECT_EQ(joined, text) << bytes;
    if (bytes == 1) {
      // With one byte read at a time, the cut falls at the first boundary reached, so a piece is
      // exactly one record. "5,last" has no line break and comes out because the file ended.
      EXPECT_EQ(got, (std::vector<std::string>{"a,b\n", "1,\"x\ny\"\n", "2,\"he said \"\"hi\"\"\"\n", "3,z\n", "4,\"\n\n\"\n",
                                               "5,last"}));
    }
  }
}

TEST_F(TextChunksTest, RangesReadAloneGiveTheSamePieces) {
  std::string text;
  // Record 7 is `7,"v\n7"\n`: half of the line breaks lie inside quotes, so cutting at just any
  // line break would show up as different pieces.
  for (int i = 0; i < 500; ++i) text += std::to_string(i) + ",\"v\n" + std::to_string(i) + "\"\n";
  write(text);
  auto ranges = textChunkRanges("test", path_, 100);
  ASSERT_GT(ranges.size(), 10u);
  std::vector<std::string> whole = pieces(100);
  ASSERT_EQ(ranges.size(), whole.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    // The range's length serves as the chunk size, so one read takes in the whole range and the
    // cut falls at its end. The second next() must then stop at the range's end, although the file
    // goes on.
    TextChunks one("test", path_, static_cast<size_t>(ranges[i].second - ranges[i].first), ranges[i].first, ranges[i].second);
    std::string piece;
    ASSERT_TRUE(one.next(piece));
    EXPECT_EQ(piece, whole[i]);
    EXPECT_FALSE(one.next(piece));
  }
  EXPECT_EQ(ranges.back().second, static_cast<long long>(text.size()));
}

TEST_F(TextChunksTest, AMissingFileIsRefusedWithItsPath) {
  try {
    TextChunks chunks("loadTextEx", path_.string() + ".none", 10);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("loadTextEx: can't read " + path_.string() + ".none"), std::string::npos);
  }
}

}  // namespace vlm::csv::text_chunks_test
