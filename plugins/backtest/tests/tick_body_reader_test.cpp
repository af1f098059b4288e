// The classifying tick body reader against the scalar one: the same answer and the same
// values for every body, whatever its length, and no byte read outside the body.
#include "plugins/backtest/stock/tick_body_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vlm::BacktestPlugin {
namespace {

std::string printable(const std::string& body) {
  std::string out;
  for (unsigned char ch : body) {
    if (ch >= 0x20 && ch < 0x7F) {
      out += static_cast<char>(ch);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", ch);
      out += hex;
    }
  }
  return out;
}

// Both readers give the same answer, and when they read the body, the same values (a
// price to its bits: a negative zero stays one); the classifying one at each width the
// machine has.
void expectSameReading(std::string_view body, ClassifyWidth width);
void expectSameReading(std::string_view body) {
  for (ClassifyWidth width : {ClassifyWidth::Bytes16, ClassifyWidth::Bytes32})
    if (classifyWidthAvailable(width)) expectSameReading(body, width);
}

void expectSameReading(std::string_view body, ClassifyWidth width) {
  TickBody scalar, vector;
  const bool byScalar = readTickBodyScalar(body, scalar);
  const bool byVector = readTickBodyVector(body, vector, width);
  const std::string shown = printable(std::string(body)) + (width == ClassifyWidth::Bytes32 ? " (32)" : " (16)");
  ASSERT_EQ(byVector, byScalar) << shown;
  if (!byScalar) return;
  EXPECT_EQ(vector.symbol.data(), scalar.symbol.data()) << shown;
  EXPECT_EQ(vector.symbol.size(), scalar.symbol.size()) << shown;
  EXPECT_EQ(vector.timestamp, scalar.timestamp) << shown;
  EXPECT_EQ(vector.sourceType, scalar.sourceType) << shown;
  EXPECT_EQ(vector.orderType, scalar.orderType) << shown;
  std::uint64_t a, b;
  std::memcpy(&a, &vector.price, sizeof a);
  std::memcpy(&b, &scalar.price, sizeof b);
  EXPECT_EQ(a, b) << shown << " " << vector.price << " " << scalar.price;
  EXPECT_EQ(vector.qty, scalar.qty) << shown;
  EXPECT_EQ(vector.buyNo, scalar.buyNo) << shown;
  EXPECT_EQ(vector.sellNo, scalar.sellNo) << shown;
  EXPECT_EQ(vector.direction, scalar.direction) << shown;
  EXPECT_EQ(vector.channelNo, scalar.channelNo) << shown;
  EXPECT_EQ(vector.seqNum, scalar.seqNum) << shown;
}

// Bodies that each test one rule, some of them read, most refused.
const std::vector<std::string>& edgeBodies() {
  static const std::vector<std::string> bodies = {
      "600000.XSHG,XSHG,1704159000000,0,2,10.5,100,11,0,1,2011,1",
      "600000.XSHG,XSHG,-5,-1,-2147483648,-0.07,-100,999999999999999999,0,2147483647,0,7",
      "600000.XSHG,XSHG,1,0,2,-0,-0,-0,0,1,-0,-0",
      "600000.XSHG,XSHG,1,0,2,.5,100,1,0,1,1,4",
      "600000.XSHG,XSHG,1,0,2,10.,100,1,0,1,1,5",
      "600000.XSHG,XSHG,1,0,2,-.5,100,1,0,1,1,1",
      "600000.XSHG,XSHG,1,0,2,123456789012345.,100,1,0,1,1,1",
      "600000.XSHG,XSHG,1,0,2,.123456789012345,100,1,0,1,1,1",
      "600000.XSHG,XSHG,1,0,2,1234567890123456,100,1,0,1,1,1",   // 16 digits
      "600000.XSHG,XSHG,1,0,2,12.34567890123456,100,1,0,1,1,1",  // 16 digits
      "600000.XSHG,XSHG,1,0,2,10.5,100,1,0,1,1,123456789012345678",   // 18 digits
      "600000.XSHG,XSHG,1,0,2,10.5,100,1,0,1,1,1234567890123456789",  // 19 digits
      "600000.XSHG,XSHG,1,0,2,10.5,100,1,0,1,1,-000000000000000001",
      "600000.XSHG,XSHG,1,0,2,10.5,100,1,0,-0000002147483648,1,1",  // INT, zeros first
      "600000.XSHG,XSHG,1,0,2,10.5,100,1,0,2147483648,1,1",             // beyond INT
      "600000.XSHG,XSHG,1,0,2,10.5,100,1,0,-2147483649,1,1",
      "a,b,1,0,2,1,1,1,1,1,1,1",         // short texts: numbers near the start
      ",,1,0,2,1,1,1,1,1,1,1",           // empty texts
      "a,b,1,0,2,1,1,1,1,1,1,",          // an empty last field
      "a,b,1,0,2,1,1,1,1,1,,1",          // an empty field
      "a,b,,0,2,1,1,1,1,1,1,1",          // an empty first number
      "a,b,1,0,2,1,1,1,1,1,1,1,",        // a trailing comma
      "a,b,1,0,2,1,1,1,1,1,1",           // a field short
      "a,b,1,0,2,1,1,1,1,1,1,1,1",       // a field more
      "a,b,1,0,2,-,1,1,1,1,1,1",         // a sign alone
      "a,b,1,0,2,.,1,1,1,1,1,1",         // a point alone
      "a,b,1,0,2,-.,1,1,1,1,1,1",
      "a,b,1,0,2,1.2.3,1,1,1,1,1,1",     // two points
      "a,b,1,0,2,1,1.5,1,1,1,1,1",       // a point in an integer
      "a,b,1,0,2,1,1,1,1,1,1,1.",
      "a,b,1,0,2,1-,1,1,1,1,1,1",        // a sign after digits
      "a,b,1,0,2,--1,1,1,1,1,1,1",
      "a,b,-,0,2,1,1,1,1,1,1,1",
      "a,b,1,0,2,1,1,1,1,1,1,-",         // a sign alone at the end
      "a,b,1,0,2,+1,1,1,1,1,1,1",
      "a,b,1,0,2,1e1,1,1,1,1,1,1",
      "a,b,1,0,2,1,1,1,1,1,1, 1",
      "a,b,1,0,2,1,1,1,1,1,1,12:",       // a byte past '9'
      "a,b,1,0,2,1,1,1,1,1,1,12/",       // a byte before '0'
      "a,b,1,0,2,1,1,1,1,1,1,1\x80",
      "a-.,.-b,1,0,2,1,1,1,1,1,1,1",     // signs and points in texts are text
      "6\x80\xAC\xFF.XSHG,\xAC\xAC,1704159000008,0,2,10.01,100,1,0,1,1,9",
      ",,,,,,,,,,,",
      "",
      ",",
      "1",
  };
  return bodies;
}

TEST(TickBodyReaderTest, EdgeBodiesReadAlike) {
  for (const std::string& body : edgeBodies()) expectSameReading(body);
  // Some of them are read at all.
  TickBody fields;
  ASSERT_TRUE(readTickBodyVector(edgeBodies()[1], fields));
  EXPECT_EQ(fields.orderType, -2147483647 - 1);
  EXPECT_EQ(fields.buyNo, 999999999999999999LL);
  EXPECT_EQ(fields.price, -0.07);
  ASSERT_TRUE(readTickBodyVector(edgeBodies()[2], fields));
  EXPECT_TRUE(std::signbit(fields.price));
  EXPECT_TRUE(readTickBodyVector(edgeBodies()[13], fields));
  EXPECT_EQ(fields.direction, -2147483647 - 1);
  EXPECT_FALSE(readTickBodyVector(edgeBodies()[14], fields));
  EXPECT_TRUE(readTickBodyVector("a,b,1,0,2,1,1,1,1,1,1,1", fields));
  EXPECT_EQ(fields.symbol, "a");
}

TEST(TickBodyReaderTest, BodiesOfEveryLengthAroundTheBlocksReadAlike) {
  // A symbol that grows a byte at a time moves every field over each 16-byte boundary, and
  // the bodies over the lengths the classification takes.
  const std::string tail = ",XSHG,1704159000000,0,2,10.25,100,12345678,87654321,1,2011,1234567";
  const std::string longTail = ",X,-1704159000000,1,10,-123456.789012345,-100,999999999999999999,-1,2,0,12345678901";
  for (size_t n = 0; n < 140; ++n) {
    expectSameReading(std::string(n, 'S') + tail);
    expectSameReading(std::string(n, 'S') + longTail);
    // The last field grows too, to end at every place of a block.
    expectSameReading("S,X,1,0,2,1.5,1,1,1,1,1," + std::string(n % 19 + 1, '7') + std::string(n / 19, ' '));
    expectSameReading("S,X,1,0,2,1.5,1,1,1,1,1," + std::string(n % 19 + 1, '9'));
  }
}

TEST(TickBodyReaderTest, MutatedBodiesReadAlike) {
  // Plain bodies of random field lengths, then bytes replaced, inserted and removed with
  // the bytes the readers look for most.
  std::mt19937 random(11);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  const std::string alphabet = "0123456789,,,--..x \x80";
  auto digits = [&](size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char>('0' + pick(10));
    return text;
  };
  int read = 0;
  for (int round = 0; round < 60000; ++round) {
    std::string body = std::string(pick(40), 'A') + "," + std::string(pick(6), 'X');
    for (int f = 2; f < 12; ++f) {
      body += ",";
      if (pick(20) == 0) body += "-";
      if (f == 5) {
        body += digits(pick(10)) + (pick(3) ? "." : "") + digits(pick(10));
      } else {
        body += digits(1 + pick(f == 3 || f == 4 || f == 9 || f == 10 ? (pick(4) ? 2 : 12) : 20));
      }
    }
    for (size_t edits = pick(4); edits > 0 && !body.empty(); --edits) {
      const size_t at = pick(body.size());
      switch (pick(3)) {
        case 0: body[at] = alphabet[pick(alphabet.size())]; break;
        case 1: body.insert(at, 1, alphabet[pick(alphabet.size())]); break;
        default: body.erase(at, 1); break;
      }
    }
    TickBody fields;
    read += readTickBodyScalar(body, fields);
    expectSameReading(body);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(read, 5000);
}

#if defined(__linux__)
TEST(TickBodyReaderTest, NoByteOutsideTheBodyIsRead) {
  // Each body lies against an unreadable page, after it and then before it: a read past
  // either end stops the test.
  const long page = sysconf(_SC_PAGESIZE);
  char* area = static_cast<char*>(
      mmap(nullptr, static_cast<size_t>(3 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  char* first = area + page;
  ASSERT_EQ(mprotect(area, static_cast<size_t>(page), PROT_NONE), 0);
  ASSERT_EQ(mprotect(area + 2 * page, static_cast<size_t>(page), PROT_NONE), 0);
  std::vector<std::string> bodies = edgeBodies();
  for (size_t n = 0; n < 130; n += 3) bodies.push_back(std::string(n, 'S') + ",X,1,0,2,1.5,1,1,1,1,1,12345678");
  for (const std::string& body : bodies) {
    std::memcpy(first + page - body.size(), body.data(), body.size());
    expectSameReading(std::string_view(first + page - body.size(), body.size()));
    std::memcpy(first, body.data(), body.size());
    expectSameReading(std::string_view(first, body.size()));
  }
  munmap(area, static_cast<size_t>(3 * page));
}
#endif

}  // namespace
}  // namespace vlm::BacktestPlugin
