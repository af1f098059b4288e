// Replayed ticks read straight from message bodies: the same ticks as the tick layout's
// quotation handler gives for the same bodies, and every body in an unusual form left to
// the handler.
#include "plugins/backtest/stock/replayed_ticks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>

#include "engine/plugin_bases/quotation/quotation_handler.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/header_tables.h"

namespace vlm::BacktestPlugin {
namespace {

class ReplayedTicksTest : public ::testing::Test {
 protected:
  ReplayedTicksTest() {
    handler_.setSchema(nullptr, Util::createTable(stockTickColumnNames, stockTickColumnTypes, 0, 0), 0, 3, 4);
  }
  // The tick the handler reads from `body`.
  ReplayedTicks::Tick throughHandler(const std::string& body) {
    handler_.clear();
    handler_.appendCombineQuotation(body);
    ReplayedTicks ticks;
    ticks.appendFrom(handler_, 0);
    return ticks[0];
  }
  static void expectSame(const ReplayedTicks::Tick& a, const ReplayedTicks::Tick& b, const std::string& body) {
    SCOPED_TRACE(body);
    EXPECT_EQ(a.symbol, b.symbol);
    EXPECT_EQ(a.quote.timestamp, b.quote.timestamp);
    EXPECT_EQ(a.quote.sourceType, b.quote.sourceType);
    EXPECT_EQ(a.quote.orderType, b.quote.orderType);
    EXPECT_EQ(a.price, b.price);
    EXPECT_EQ(a.quote.qty, b.quote.qty);
    EXPECT_EQ(a.quote.buyNo, b.quote.buyNo);
    EXPECT_EQ(a.quote.sellNo, b.quote.sellNo);
    EXPECT_EQ(a.quote.isBuy, b.quote.isBuy);
    EXPECT_EQ(a.quote.seqNum, b.quote.seqNum);
  }

  QuotationHandler handler_;
};

TEST_F(ReplayedTicksTest, PlainBodiesGiveTheHandlersTicks) {
  const std::vector<std::string> bodies = {
      "600000.XSHG,XSHG,1704159000000,0,2,10.5,100,11,0,1,2011,1",
      "000001.XSHE,XSHE,1704159000001,1,0,8.25,300,11,12,2,2012,2",
      "600000.XSHG,XSHG,-5,-1,-2147483648,-0.07,-100,999999999999999999,0,2147483647,0,7",
      "600000.XSHG,,1704159000002,0,10,123456789012345,0,0,13,1,1,3",
      "600000.XSHG,XSHG,1704159000003,0,2,.5,100,1,0,1,1,4",
      "600000.XSHG,XSHG,1704159000004,0,2,10.,100,1,0,1,1,5",
      " odd symbol ,any text,1704159000005,0,2,10,100,1,0,1,1,6",
      // Long numbers (read eight digits at a time): 8, 9, 16, 17 and 18 digits, signs.
      "600000.XSHG,XSHG,12345678,0,2,10.5,100,123456789,-87654321,1,1,1234567890123456",
      "600000.XSHG,XSHG,-1234567890123,0,2,10.5,100,12345678901234567,123456789012345678,2,1,12345678",
      "600000.XSHG,XSHG,99999999,0,2,10.5,100,-999999999999999999,00000000,2,1,000000001",
      // Decimals of 15 digits, points at either end of the digits, signs, zeros.
      "600000.XSHG,XSHG,1,0,2,12345678.9012345,100,1,0,1,1,1",
      "600000.XSHG,XSHG,1,0,2,.123456789012345,100,1,0,1,1,1",
      "600000.XSHG,XSHG,1,0,2,123456789012345.,100,1,0,1,1,1",
      "600000.XSHG,XSHG,1,0,2,-.5,100,1,0,1,1,1",
      "600000.XSHG,XSHG,-0,0,2,-0,-0,-0,0,1,-0,-0",
      // Texts: empty, long, of bytes past ASCII.
      ",,1704159000006,0,2,10.01,100,1,0,1,1,7",
      "a symbol of many more characters than any code has,XSHG,1704159000007,0,2,10.01,100,1,0,1,1,8",
      "6\x80\xAC\xFF.XSHG,\xAC\xAC,1704159000008,0,2,10.01,100,1,0,1,1,9",
  };
  ReplayedTicks ticks;
  for (const std::string& body : bodies) ASSERT_TRUE(ticks.appendPlain(body)) << body;
  ASSERT_EQ(ticks.size(), bodies.size());
  for (size_t i = 0; i < bodies.size(); ++i) expectSame(ticks[i], throughHandler(bodies[i]), bodies[i]);
  EXPECT_EQ(ticks[2].quote.orderType, INT_MIN);
  EXPECT_TRUE(std::signbit(ticks[bodies.size() - 4].price));  // "-0" stays a negative zero
  // Cleared ticks keep no value for the next ones.
  ticks.clear();
  ASSERT_TRUE(ticks.appendPlain(bodies[1]));
  ASSERT_EQ(ticks.size(), 1u);
  expectSame(ticks[0], throughHandler(bodies[1]), bodies[1]);
}

TEST_F(ReplayedTicksTest, BodiesInAnotherFormAreLeftToTheHandler) {
  // Each is read by the handler (values it decides) or refused by it; none is read here.
  const std::vector<std::string> bodies = {
      "600000.XSHG,XSHG,1704159000000,0,2,,100,11,0,1,2011,1",          // null price
      "600000.XSHG,XSHG,1704159000000,0,2,10.5,100,11,,1,2011,1",        // null sellNo
      "600000.XSHG,XSHG,1704159000000,0,2,10.5, 100,11,0,1,2011,1",      // blank
      "600000.XSHG,XSHG,1704159000000,0,2,+10.5,100,11,0,1,2011,1",      // sign
      "600000.XSHG,XSHG,1704159000000,0,2,1e1,100,11,0,1,2011,1",        // exponent
      "600000.XSHG,XSHG,2024.01.02T01:30:00.001,0,2,10.5,100,11,0,1,2011,1",  // temporal text
      "600000.XSHG,XSHG,1704159000000,0,2,1234567890123456,100,11,0,1,2011,1",  // 16 digits
      "600000.XSHG,XSHG,1704159000000,0,2,10.5,1234567890123456789,11,0,1,2011,1",  // 19 digits
      "600000.XSHG,XSHG,1704159000000,0,2,10.5,100,1234567890123456789,0,1,2011,1",  // 19 digits
      "600000.XSHG,XSHG,1704159000000,0,2,10.5,100,11,0,1,2011,+12345678",           // sign
      "600000.XSHG,XSHG,1704159000000,0,2,12.345678901234567,100,11,0,1,2011,1",    // 17 digits
      ",,,,,,,,,,,",                                                                // all null
  };
  ReplayedTicks ticks;
  for (const std::string& body : bodies) {
    EXPECT_FALSE(ticks.appendPlain(body)) << body;
    EXPECT_NO_THROW(throughHandler(body)) << body;
  }
  const std::vector<std::string> refused = {
      "600000.XSHG,XSHG,1704159000000,0,2,10.5,100,11,0,1,2011",            // a field short
      "600000.XSHG,XSHG,1704159000000,0,2,10.5,100,11,0,1,2011,1,9",        // a field more
      "600000.XSHG,XSHG,1704159000000,0,2,10.5,100,11,0,1,2011,1,",         // a trailing comma
      "600000.XSHG,XSHG,1704159000000,0,2147483648,10.5,100,11,0,1,2011,1",  // beyond INT
      "600000.XSHG,XSHG,1704159000000,0,2,10.5.1,100,11,0,1,2011,1",        // two points
      "600000.XSHG,XSHG,1704159000000,0,2,10.5,100,11,0,1,x,1",             // not a number
      "600000.XSHG,XSHG,17041590x0000,0,2,10.5,100,11,0,1,2011,1",          // a letter among digits
      "600000.XSHG,XSHG,1704159000000,0,2,10.5,100,11,0,1,2011,123456789012345678901",  // 21 digits
      "600000.XSHG,XSHG,1704159000000,0,2,-,100,11,0,1,2011,1",             // a sign alone
      "600000.XSHG,XSHG,1704159000000,0,2,.,100,11,0,1,2011,1",             // a point alone
      "600000.XSHG,XSHG,-,0,2,10.5,100,11,0,1,2011,1",                      // a sign alone
      "600000.XSHG,XSHG,1704159000000,0,2,10.5,100,11,0,1,2011,12:",        // a byte past '9'
      "600000.XSHG,XSHG,1704159000000,0,2,10.5,100,11,0,1,2011,12/",        // a byte before '0'
      "600000.XSHG,XSHG,1704159000000,0,2,10.5,100,1234567\x80,0,1,2011,1",       // another byte
      "",
  };
  for (const std::string& body : refused) {
    EXPECT_FALSE(ticks.appendPlain(body)) << body;
    handler_.clear();
    EXPECT_THROW(handler_.appendCombineQuotation(body), RuntimeException) << body;
  }
  EXPECT_EQ(ticks.size(), 0u);
}

TEST_F(ReplayedTicksTest, GeneratedBodiesAreReadWhenPlainAndAsTheHandlerReadsThem) {
  // Fields of random lengths put digits, signs and points at every place of a body. Each
  // body is read here exactly when all its numbers are plain, and then to the handler's
  // values.
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto digits = [&](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += static_cast<char>('0' + pick(10));
    return text;
  };
  // A number field of a kind, and whether it is plain: an optional '-', digits, a point
  // among them for most decimals, now and then an odd byte.
  enum Kind { LONG, INT, DECIMAL };
  auto number = [&](Kind kind, bool& plain) {
    const int n = pick(kind == DECIMAL ? 17 : kind == INT ? 12 : 21);
    const bool negative = pick(4) == 0;
    std::string text = digits(n);
    bool fits = n >= 1 && n <= (kind == DECIMAL ? 15 : 18);
    if (fits && kind == INT) {
      const long long v = std::stoll(text);
      fits = (negative ? -v : v) >= INT_MIN && (negative ? -v : v) <= INT_MAX;
    }
    int points = 0;
    if (kind == DECIMAL && pick(3) != 0) {
      text.insert(static_cast<size_t>(pick(n + 1)), ".");
      points = 1;
    }
    if (pick(30) == 0) {
      const char odd = "x+ ./"[pick(5)];
      text.insert(static_cast<size_t>(pick(static_cast<int>(text.size()) + 1)), 1, odd);
      fits = fits && kind == DECIMAL && odd == '.' && ++points == 1;
    }
    plain = plain && fits;
    return (negative ? "-" : "") + text;
  };
  const Kind kinds[] = {LONG, INT, INT, DECIMAL, LONG, LONG, LONG, INT, INT, LONG};
  ReplayedTicks ticks;
  int read = 0;
  for (int round = 0; round < 5000; ++round) {
    bool plain = true;
    std::string body = std::string(static_cast<size_t>(pick(20)), 'A') + "," + digits(pick(9));
    for (Kind kind : kinds) body += "," + number(kind, plain);
    const bool readHere = ticks.appendPlain(body);
    ASSERT_EQ(readHere, plain) << body;
    if (!readHere) continue;
    expectSame(ticks[ticks.size() - 1], throughHandler(body), body);
    ++read;
  }
  EXPECT_GT(read, 200);
}

}  // namespace
}  // namespace vlm::BacktestPlugin
