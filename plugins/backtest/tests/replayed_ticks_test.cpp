// Replayed ticks read straight from message bodies: the same ticks as the tick layout's
// quotation handler gives for the same bodies, and every body in an unusual form left to
// the handler.
#include "plugins/backtest/stock/replayed_ticks.h"

#include <gtest/gtest.h>

#include <climits>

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
  };
  ReplayedTicks ticks;
  for (const std::string& body : bodies) ASSERT_TRUE(ticks.appendPlain(body)) << body;
  ASSERT_EQ(ticks.size(), bodies.size());
  for (size_t i = 0; i < bodies.size(); ++i) expectSame(ticks[i], throughHandler(bodies[i]), bodies[i]);
  EXPECT_EQ(ticks[2].quote.orderType, INT_MIN);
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
      "",
  };
  for (const std::string& body : refused) {
    EXPECT_FALSE(ticks.appendPlain(body)) << body;
    handler_.clear();
    EXPECT_THROW(handler_.appendCombineQuotation(body), RuntimeException) << body;
  }
  EXPECT_EQ(ticks.size(), 0u);
}

}  // namespace
}  // namespace vlm::BacktestPlugin
