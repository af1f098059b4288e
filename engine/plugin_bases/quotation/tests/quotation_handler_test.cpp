// The quotation handler: message bodies of the tick and snapshot layouts become rows,
// refused bodies add nothing, and the rows come back as tables and dictionaries by
// symbol with indicator columns joined row for row.
#include "engine/plugin_bases/quotation/quotation_handler.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "engine/plugin_bases/quotation/message_columns.h"

#include "engine/sql/tests/sql_test_support.h"
#include "engine/tests/error_of.h"

namespace vlm::quotation_handler_test {

// Positions in this list matter as much as the names: the fixture passes 0, 3 and 4 as the symbol,
// source-type and order-type columns, and tests read price as column 5, qty as 6 and seqNum as 11.
// Inserting a column means renumbering those uses and extending every tick body.
const std::vector<std::string> kTickNames = {"symbol", "symbolSource", "timestamp", "sourceType", "orderType", "price",
                                             "qty",    "buyNo",        "sellNo",    "direction",  "channelNo", "seqNum"};
// Parallel to kTickNames: entry i is the type of name i, and it decides how field i of a body is
// parsed.
const std::vector<int> kTickTypes = {DT_STRING, DT_STRING, DT_TIMESTAMP, DT_INT, DT_INT, DT_DOUBLE,
                                     DT_LONG,   DT_LONG,   DT_LONG,      DT_INT, DT_INT, DT_LONG};
// Fifteen columns, so joined metrics start at position 15. The tests also address bidPrice as 8,
// seqNum as 13 and prevClosePrice as 14.
const std::vector<std::string> kSnapshotNames = {"symbol",      "symbolSource", "timestamp",     "lastPrice", "upLimitPrice",
                                                 "downLimitPrice", "totalBidQty", "totalOfferQty", "bidPrice",  "bidQty",
                                                 "offerPrice",  "offerQty",     "signal",        "seqNum",    "prevClosePrice"};
// A type plus DT_ARRAY_BASE makes an array column, whose field holds a '|' separated list instead
// of one value. Columns 8 to 12, bidPrice to signal, are of this kind.
const std::vector<int> kSnapshotTypes = {DT_STRING, DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE,
                                         DT_DOUBLE, DT_LONG,   DT_LONG,      DT_DOUBLE + DT_ARRAY_BASE,
                                         DT_LONG + DT_ARRAY_BASE, DT_DOUBLE + DT_ARRAY_BASE,
                                         DT_LONG + DT_ARRAY_BASE, DT_DOUBLE + DT_ARRAY_BASE, DT_LONG, DT_DOUBLE};

// GoogleTest builds a new fixture object for each test, so both handlers start with their layout
// set and no pending rows, whatever another test appended.
class QuotationHandlerTest : public sql::test_support::SqlTest {
 protected:
  QuotationHandlerTest() {
    // The layout tables have zero rows because setSchema takes only their column names and types.
    tick_.setSchema(nullptr, Util::createTable(kTickNames, kTickTypes, 0, 0), 0, 3, 4);
    snapshot_.setSchema(nullptr, Util::createTable(kSnapshotNames, kSnapshotTypes, 0, 0), 0, 3, 4);
  }
  // Three tick messages of two symbols: an order, a trade, an order.
  void appendTicks() {
    // The timestamp is given as milliseconds since 1970: 1704159000000 is 2024.01.02T01:30:00.000,
    // the base time in ticksScript().
    tick_.appendCombineQuotation("600000.XSHG,XSHG,1704159000000,0,1,10.5,100,11,0,1,2011,1");
    // Here the time is written out as text, one millisecond after the first row, so the same
    // column receives both accepted forms.
    tick_.appendCombineQuotation("000001.XSHE,XSHE,2024.01.02T01:30:00.001,1,0,8.25,300,11,12,2,2012,2");
    // The price field between the two commas is empty and becomes a DOUBLE null, the 00F in
    // ticksScript(). It repeats the first symbol, which gives the by-symbol tests a group of two
    // rows that are not adjacent.
    tick_.appendCombineQuotation("600000.XSHG,XSHG,1704159000002,0,2,,200,13,0,2,2011,3");
  }
  // The script form of what appendTicks() adds, and it must be changed together with it. It is a
  // bare table expression, so tests can embed it in a select or a unionAll to derive their
  // expected tables. The long(...) casts give the columns the LONG type of the layout.
  static const char* ticksScript() {
    return "table([\"600000.XSHG\", \"000001.XSHE\", \"600000.XSHG\"] as symbol, string(`XSHG`XSHE`XSHG) as symbolSource, "
           "2024.01.02T01:30:00.000 + (0 1 2) as timestamp, 0 1 0 as sourceType, 1 0 2 as orderType, "
           "[10.5, 8.25, 00F] as price, long(100 300 200) as qty, long(11 11 13) as buyNo, long(0 12 0) as sellNo, "
           "1 2 2 as direction, 2011 2012 2011 as channelNo, long(1 2 3) as seqNum)";
  }
  // Evaluates `expected` as a script and compares the tables. The ASSERT leaves only this helper
  // when `actual` is null or not a table; the calling test is marked failed but continues with its
  // next statement.
  void expectIs(const ConstantPtr& actual, const std::string& expected) {
    ASSERT_TRUE(actual && actual->isTable());
    ConstantPtr want = run(expected);
    EXPECT_EQ(difference(actual, want), "") << "actual:\n" << actual->getString() << "\nexpected:\n" << want->getString();
  }
  // The text of what `f` throws ("" when nothing).
  static std::string failure(const std::function<void()>& f) { return vlm::test_support::errorOf(f); }
  // Builds a stand-alone indicator output: `names` is split at commas and pairs with `columns` by
  // position. The first name has to be the key column, since the join takes its metrics from the
  // second column on.
  static TablePtr outputOf(const std::string& names, const std::vector<ConstantPtr>& columns) {
    return Util::createTable(Util::split(names, ','), columns);
  }

  QuotationHandler tick_, snapshot_;
};

TEST_F(QuotationHandlerTest, TickBodiesBecomeRowsInArrivalOrder) {
  // Asking for the table before any row arrives also makes the handler build one. The comparison
  // after appendTicks() then fails if that empty table is handed out again instead of being
  // rebuilt.
  EXPECT_EQ(tick_.getTable()->size(), 0);
  appendTicks();
  EXPECT_EQ(tick_.size(), 3);
  expectIs(tick_.getTable(), ticksScript());
  EXPECT_EQ(tick_.getSourceTypeColumn(), 3);
  // Clearing drops the rows but keeps the layout, so the table and the dictionary can still be
  // requested and come back empty.
  tick_.clear();
  EXPECT_EQ(tick_.getTable()->size(), 0);
  EXPECT_EQ(tick_.getDict()->size(), 0);
}

// The first argument of arrayVector lists the running end position of each row. For offerPrice, 1
// 4 means one value in the first row and three in the second: "8.2||8.4" holds a null between its
// bars. A bar at the end closes the last value and adds none, so "10.4|10.3|" has two values, and
// an empty field is a row of zero values.
TEST_F(QuotationHandlerTest, SnapshotArraysListTheirValuesSeparatedByBars) {
  snapshot_.appendCombineQuotation(
      "600000.XSHG,XSHG,1704159000000,10.5,11.55,9.45,1000,2000,10.4|10.3|,100|200|,10.6,300,,7,10.2");
  snapshot_.appendCombineQuotation("000001.XSHE,XSHE,1704159000000,8.1,8.9,7.3,0,0,,,8.2||8.4,,1.5|-2,8,8.0");
  expectIs(snapshot_.getTable(),
           "table([\"600000.XSHG\", \"000001.XSHE\"] as symbol, string(`XSHG`XSHE) as symbolSource, take(2024.01.02T01:30:00.000, 2) as "
           "timestamp, 10.5 8.1 as lastPrice, 11.55 8.9 as upLimitPrice, 9.45 7.3 as downLimitPrice, long(1000 0) as "
           "totalBidQty, long(2000 0) as totalOfferQty, arrayVector(2 2, 10.4 10.3) as bidPrice, arrayVector(2 2, "
           "long(100 200)) as bidQty, arrayVector(1 4, [10.6, 8.2, 00F, 8.4]) as offerPrice, arrayVector(1 1, long([300])) "
           "as offerQty, arrayVector(0 2, [1.5, -2.0]) as signal, long(7 8) as seqNum, 10.2 8.0 as prevClosePrice)");
}

TEST_F(QuotationHandlerTest, FieldsReadNumbersTimesAndNullsOfEveryType) {
  QuotationHandler h;
  h.setSchema(nullptr,
              Util::createTable({"s", "b", "c", "i", "l", "f", "d", "day", "t", "ns", "sym", "days"},
                                {DT_STRING, DT_BOOL, DT_CHAR, DT_INT, DT_LONG, DT_FLOAT, DT_DOUBLE, DT_DATE, DT_TIME,
                                 DT_NANOTIMESTAMP, DT_SYMBOL, DT_DATE + DT_ARRAY_BASE},
                                0, 0),
              0, -1, -1);
  // 9007199254740993 is 2^53 + 1, which no double can hold, so a LONG read by way of a double
  // would come back changed. Dates may be text or days since 1970, where 19725 is 2024.01.03.
  // Blanks around +7 are dropped, while the one inside "a b" stays.
  h.appendCombineQuotation("a b,true,-5, +7 ,9007199254740993,1.5e3,-0.125,2024.02.29,09:30:00.500,1000000001,X,2024.01.02|19725");
  // Empty fields become nulls, or an empty string for text. The empty array field adds no values,
  // unlike the lone "|" of the third row, which adds one null; the ends are therefore 2 2 3.
  h.appendCombineQuotation(",0,,,,,,,,,,");
  // Beyond the DOUBLE range or not a number: null, never an infinity.
  h.appendCombineQuotation("c,false,1,1,1,nan,1e999,19782,0,0,Y,|");
  expectIs(h.getTable(),
           "table([\"a b\", \"\", \"c\"] as s, [true, false, false] as b, [-5c, 00c, 1c] as c, [7, 00i, 1] as i, "
           "[9007199254740993l, 00l, 1l] as l, [1500.0f, 00f, 00f] as f, [-0.125, 00F, 00F] as d, "
           "[2024.02.29, 00d, 2024.02.29] as day, [09:30:00.500, 00t, 00:00:00.000] as t, "
           "[1970.01.01T00:00:01.000000001, 00N, 1970.01.01T00:00:00.000000000] as ns, symbol(`X``Y) as sym, "
           "arrayVector(2 2 3, [2024.01.02, 2024.01.03, 00d]) as days)");
}

TEST_F(QuotationHandlerTest, IntegerFieldsReadExactlyUpToTheirTypesLimits) {
  struct Case {
    int type;
    const char* field;
    long long value;  // LONG_MIN: the field is refused
  };
  // LLONG_MIN can mark a refusal because no case expects it as a parsed value; the lowest LONG
  // expected is -LLONG_MAX.
  const long long refused = LLONG_MIN;
  // The cases sit on both sides of each limit: 9223372036854775807 is read and one more is
  // refused, never wrapped or turned into null. Leading zeros show that the number of digits alone
  // must not decide an overflow. Blanks are accepted around a number but not within it, as in "12
  // 3".
  const Case cases[] = {
      {DT_LONG, "9223372036854775807", LLONG_MAX},
      {DT_LONG, "-9223372036854775807", -LLONG_MAX},
      {DT_LONG, "999999999999999999", 999999999999999999LL},
      {DT_LONG, "9223372036854775808", refused},
      {DT_LONG, "000000000000000000000012", 12},
      {DT_LONG, "-0", 0},
      {DT_LONG, "+12", 12},
      {DT_LONG, " -7 ", -7},
      {DT_LONG, "-", refused},
      {DT_LONG, "--1", refused},
      {DT_LONG, "1-", refused},
      {DT_LONG, "12 3", refused},
      {DT_INT, "2147483647", INT_MAX},
      {DT_INT, "2147483648", refused},
      {DT_INT, "-2147483647", -INT_MAX},
      {DT_CHAR, "127", 127},
      {DT_CHAR, "128", refused},
      {DT_TIMESTAMP, "-1", -1},
      {DT_TIMESTAMP, "1704159000000", 1704159000000LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(getDataTypeName(c.type)) + " \"" + c.field + "\"");
    // A new handler per case lets the refused branch expect a size of exactly 0, with no rows left
    // from earlier cases.
    QuotationHandler h;
    h.setSchema(nullptr, Util::createTable({"s", "v"}, {DT_STRING, c.type}, 0, 0), 0, -1, -1);
    const std::string error = failure([&] { h.appendCombineQuotation(std::string("a,") + c.field); });
    if (c.value == refused) {
      EXPECT_NE(error, "");
      EXPECT_EQ(h.size(), 0);
    } else {
      ASSERT_EQ(error, "");
      // The value is read twice, in place from the pending column and from the built table,
      // because these are separate ways out of the handler and callers use both.
      EXPECT_EQ(h.pendingColumn(1).getLong(0), c.value);
      EXPECT_EQ(h.getTable()->getColumn(1)->getLong(0), c.value);
    }
  }
}

TEST_F(QuotationHandlerTest, DecimalFieldsReadAsTheNearestDouble) {
  // 4503599627370497.5 lies above 2^52, where neighbouring doubles are 1 apart, so it is a tie
  // that rounds to the even 4503599627370498. The inputs of 15 and 16 digits lie near the limit of
  // what a double represents exactly in decimal.
  const char* fields[] = {"10.01", "0.1", "1.", ".5", "-.5", "-0", "2.675", "123456789012345", "1234567890123456",
                          "0.000000000000001", "99999.99999", "4503599627370497.5", "1e-5", " 7.25"};
  for (const char* field : fields) {
    SCOPED_TRACE(field);
    QuotationHandler h;
    h.setSchema(nullptr, Util::createTable({"s", "d", "f"}, {DT_STRING, DT_DOUBLE, DT_FLOAT}, 0, 0), 0, -1, -1);
    h.appendCombineQuotation(std::string("a,") + field + "," + field);
    // strtod serves as the reference for correct rounding, and the comparison below is exact,
    // without a tolerance.
    const double want = std::strtod(field, nullptr);
    const double got = h.pendingColumn(1).getDouble(0);
    EXPECT_EQ(got, want);
    // -0.0 and 0.0 compare equal, so a lost minus sign in "-0" would pass the comparison above;
    // only the sign bit shows it.
    EXPECT_EQ(std::signbit(got), std::signbit(want));
    // The FLOAT column is expected to equal the nearest double narrowed to float.
    EXPECT_EQ(h.getTable()->getColumn(2)->getFloat(0), static_cast<float>(want));
  }
  QuotationHandler h;
  h.setSchema(nullptr, Util::createTable({"s", "d"}, {DT_STRING, DT_DOUBLE}, 0, 0), 0, -1, -1);
  // "1,5x" differs from the others: its comma ends the field, so the body has three fields for a
  // layout of two.
  for (const char* refused : {".", "-", "1.2.3", "1,5x"})
    EXPECT_NE(failure([&] { h.appendCombineQuotation(std::string("a,") + refused); }), "") << refused;
}

TEST_F(QuotationHandlerTest, PendingValuesReadInPlaceAsTheTableHoldsThem) {
  appendTicks();
  // Building the table must not use up the pending rows, because the loop reads the same rows from
  // the pending columns afterwards.
  TablePtr rows = tick_.getTable();
  // These columns cover STRING, TIMESTAMP, INT, DOUBLE and LONG; the branches below pick the
  // getter that fits each kind.
  for (int c : {0, 2, 3, 5, 6, 11}) {
    const quotation::MessageColumn& column = tick_.pendingColumn(c);
    ConstantPtr expected = rows->getColumn(c);
    for (INDEX r = 0; r < rows->size(); ++r) {
      if (c == 0) EXPECT_EQ(column.getText(r), expected->getString(r));
      else if (c == 5) EXPECT_EQ(column.getDouble(r), expected->getDouble(r)) << r;  // row 2: the null
      else EXPECT_EQ(column.getLong(r), expected->getLong(r)) << c << " " << r;
    }
  }
  // An INT null reads as the LONG null; a kind the column is not of reads as null.
  QuotationHandler h;
  h.setSchema(nullptr, Util::createTable({"s", "i", "d"}, {DT_STRING, DT_INT, DT_DOUBLE}, 0, 0), 0, -1, -1);
  h.appendCombineQuotation("a,,2.5");
  EXPECT_EQ(h.pendingColumn(1).getLong(0), LONG_NULL);
  EXPECT_EQ(h.pendingColumn(1).getDouble(0), DOUBLE_NULL);
  // No conversion takes place between the kinds: 2.5 asked for as a LONG gives null, not 2.
  EXPECT_EQ(h.pendingColumn(2).getLong(0), LONG_NULL);
  EXPECT_EQ(h.pendingColumn(2).getDouble(0), 2.5);
  EXPECT_EQ(h.pendingColumn(0).getLong(0), LONG_NULL);
  EXPECT_EQ(h.pendingColumn(1).getText(0), "");
}

TEST_F(QuotationHandlerTest, AMalformedBodyIsRefusedAndAddsNothing) {
  appendTicks();
  const std::string good = "600000.XSHG,XSHG,1704159000003,1,0,10.5,100,1,2,1,2011,4";
  struct Case {
    std::string body, error;
  };
  const std::string p = "[PLUGIN::BACKTEST] Invalid quotation message: field ";
  // An empty body counts as one empty field, which is a valid symbol, so the first field reported
  // missing is symbolSource. The case ending in "4x" fails only at the twelfth field, so the
  // eleven good values before it must not remain in their columns.
  const std::vector<Case> cases = {
      {"600000.XSHG,XSHG,1704159000003,1,0,abc,100,1,2,1,2011,4", p + "price is not a DOUBLE: \"abc\"."},
      {"600000.XSHG,XSHG,1704159000003,1,0,10.5,100,1,2,1,2011",
       p + "seqNum is missing: the message has 11 of the layout's 12 fields."},
      {"600000.XSHG", p + "symbolSource is missing: the message has 1 of the layout's 12 fields."},
      {"", p + "symbolSource is missing: the message has 1 of the layout's 12 fields."},
      {good + ",5", p + "seqNum is followed by more fields than the layout's 12."},
      {"600000.XSHG,XSHG,1704159000003,1,0,10.5,1.5,1,2,1,2011,4", p + "qty is not a LONG: \"1.5\"."},
      {"600000.XSHG,XSHG,1704159000003,1,0,10.5,100,1,2,1,99999999999,4", p + "channelNo is not a INT: \"99999999999\"."},
      {"600000.XSHG,XSHG,yesterday,1,0,10.5,100,1,2,1,2011,4", p + "timestamp is not a TIMESTAMP: \"yesterday\"."},
      {"600000.XSHG,XSHG,1704159000003,1,0,10.5,100,1,2,1,2011,4x", p + "seqNum is not a LONG: \"4x\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(failure([&] { tick_.appendCombineQuotation(c.body); }), c.error);
    EXPECT_EQ(tick_.size(), 3);
  }
  // Every column still holds three rows: the next good body lines up.
  tick_.appendCombineQuotation(good);
  // size() alone could not reveal a leftover value in a single column. Comparing the whole table
  // does, since such a value would shift that column against the others.
  expectIs(tick_.getTable(), std::string("unionAll(") + ticksScript() +
                                 ", table([\"600000.XSHG\"] as symbol, [\"XSHG\"] as symbolSource, 2024.01.02T01:30:00.003 as "
                                 "timestamp, 1 as sourceType, 0 as orderType, 10.5 as price, 100l as qty, 1l as buyNo, "
                                 "2l as sellNo, 1 as direction, 2011 as channelNo, 4l as seqNum))");
  // An array field with a bad value.
  EXPECT_EQ(failure([&] {
              // The bad value follows a good one in the same list, so 1.5 must be dropped too; the
              // check of column 8 below looks for it.
              snapshot_.appendCombineQuotation("a,XSHG,0,1,1,1,0,0,1.5|x,1,1,1,,1,1");
            }),
            p + "bidPrice is not a list of DOUBLE values separated by '|': \"1.5|x\".");
  EXPECT_EQ(snapshot_.size(), 0);
  EXPECT_EQ(snapshot_.getTable()->getColumn(8)->size(), 0);
}

TEST_F(QuotationHandlerTest, ParsingStopsAtTheEndOfTheGivenText) {
  // The body is a view into a longer buffer whose next characters would still read as digits.
  const std::string buffer = "600000.XSHG,XSHG,1704159000000,0,1,10.5,100,11,0,1,2011,5999|";
  // Cutting four characters removes "999|" and leaves 5 as the last field. A parser that looks for
  // a terminator instead of the view's length would read 5999.
  tick_.appendCombineQuotation(std::string_view(buffer).substr(0, buffer.size() - 4));
  EXPECT_EQ(tick_.getTable()->getColumn(11)->getLong(0), 5);
  const std::string snapshotBuffer = "s,X,0,1,1,1,0,0,1.5|2.5|,,,,,1,1.25|9";
  // Cutting two characters removes "|9", so the body ends at 1.25 and the last field is again
  // bounded only by the view's length.
  snapshot_.appendCombineQuotation(std::string_view(snapshotBuffer).substr(0, snapshotBuffer.size() - 2));
  EXPECT_EQ(snapshot_.getTable()->getColumn(14)->getDouble(0), 1.25);
  EXPECT_EQ(snapshot_.getTable()->getColumn(8)->get(0)->size(), 2);
}

TEST_F(QuotationHandlerTest, DictionariesBySymbolInOrderOfFirstArrival) {
  appendTicks();
  // The symbol 600000.XSHG has rows 0 and 2, and the later one wins: seqNum is 3. Its price is
  // null although row 0 had 10.5, so values are not carried over from earlier rows.
  DictionaryPtr last = tick_.getDict();
  ASSERT_EQ(last->size(), 2);
  EXPECT_EQ(last->keys()->getString(0), "600000.XSHG");
  ConstantPtr row = last->getMember(Util::createString("600000.XSHG"));
  ASSERT_TRUE(row->isDictionary());
  EXPECT_EQ(row->getMember(Util::createString("seqNum"))->getLong(), 3);
  EXPECT_TRUE(row->getMember(Util::createString("price"))->isNull());
  EXPECT_EQ(row->getMember(Util::createString("symbol"))->getString(), "600000.XSHG");
  EXPECT_EQ(row->size(), 12);

  DictionaryPtr tables = tick_.getTickDict();
  ASSERT_EQ(tables->size(), 2);
  expectIs(tables->getMember(Util::createString("600000.XSHG")),
           std::string("select * from ") + ticksScript() + " where symbol = \"600000.XSHG\"");
  expectIs(tables->getMember(Util::createString("000001.XSHE")),
           std::string("select * from ") + ticksScript() + " where symbol = \"000001.XSHE\"");
}

TEST_F(QuotationHandlerTest, IndicatorColumnsJoinRowForRow) {
  appendTicks();
  // The output of a stream engine: the key, then the metrics; "timestamp" passes the
  // row's time through and takes the layout column's place.
  TablePtr output = outputOf("symbol,ma,timestamp", {run("[\"600000.XSHG\", \"000001.XSHE\", \"600000.XSHG\"]"), run("[00F, 00F, 10.5]"),
                                                     run("2024.01.02T01:30:00.000 + (0 1 2)")});
  TablePtr joined = tick_.getTickTableWithIndicator(output);
  // The caller clears its output before it hands the message on: the join holds copies.
  output->clear();
  expectIs(joined, std::string("select *, [00F, 00F, 10.5] as ma from ") + ticksScript());
  EXPECT_EQ(joined->columns(), 13);
  // The keys a, b and c match no pending symbol, yet the metrics join: rows are paired by position
  // and the key is not consulted. Rows 0 and 2 belong to 600000.XSHG, which therefore gets 1.0 and
  // 3.0.
  output = outputOf("symbol,ma", {run("`a`b`c"), run("1.0 2.0 3.0")});
  DictionaryPtr byTable = tick_.getTickDictWithIndicator(output);
  expectIs(byTable->getMember(Util::createString("600000.XSHG")),
           std::string("select *, 1.0 3.0 as ma from ") + ticksScript() + " where symbol = \"600000.XSHG\"");
  EXPECT_EQ(tick_.getTickTableWithIndicator(TablePtr())->columns(), 12);
  // A row count other than the pending rows'.
  TablePtr shorter = outputOf("symbol,ma", {run("`a`b"), run("1.0 2.0")});
  // Two output rows against three pending ones. The four calls show that each table and dictionary
  // form refuses the mismatch, and does so on the tick layout even for the snapshot forms.
  EXPECT_EQ(failure([&] { tick_.getTickTableWithIndicator(shorter); }), "[PLUGIN::BACKTEST] Compute indicator wrong.");
  EXPECT_EQ(failure([&] { tick_.getTickDictWithIndicator(shorter); }), "[PLUGIN::BACKTEST] Compute indicator wrong.");
  EXPECT_EQ(failure([&] { tick_.getSnapshotBarTableWithIndicator(shorter); }), "[PLUGIN::BACKTEST] Compute indicator wrong.");
  EXPECT_EQ(failure([&] { tick_.getSnapshotBarDictWithIndicator(shorter); }), "[PLUGIN::BACKTEST] Compute indicator wrong.");
}

TEST_F(QuotationHandlerTest, SnapshotDictionaryRowsCarryTheirMetrics) {
  snapshot_.appendCombineQuotation("a,X,1704159000000,10.0,11,9,0,0,,,,,,1,9.5");
  snapshot_.appendCombineQuotation("b,X,1704159000000,20.0,22,18,0,0,,,,,,2,19.5");
  snapshot_.appendCombineQuotation("a,X,1704159000003,10.5,11,9,0,0,,,,,,3,9.5");
  // Row 2 is the last one of symbol a, so its dictionary must carry ma 10.25 and vol 3.0, with the
  // 15 layout columns making 17 entries. For b the metric is null, but it is still present as an
  // entry.
  TablePtr output = outputOf("symbol,ma,vol", {run("`a`b`a"), run("[00F, 00F, 10.25]"), run("1.0 2.0 3.0")});
  DictionaryPtr rows = snapshot_.getSnapshotBarDictWithIndicator(output);
  ASSERT_EQ(rows->size(), 2);
  ConstantPtr a = rows->getMember(Util::createString("a"));
  EXPECT_EQ(a->getMember(Util::createString("lastPrice"))->getDouble(), 10.5);
  EXPECT_EQ(a->getMember(Util::createString("ma"))->getDouble(), 10.25);
  EXPECT_EQ(a->getMember(Util::createString("vol"))->getDouble(), 3.0);
  EXPECT_EQ(a->size(), 17);
  EXPECT_TRUE(rows->getMember(Util::createString("b"))->getMember(Util::createString("ma"))->isNull());
  TablePtr joined = snapshot_.getSnapshotBarTableWithIndicator(output);
  ASSERT_EQ(joined->columns(), 17);
  EXPECT_EQ(joined->getColumnName(15), "ma");
  EXPECT_EQ(joined->getColumn(16)->getString(), "[1,2,3]");
  EXPECT_EQ(joined->getColumn(13)->getString(), "[1,2,3]");  // seqNum
}

TEST_F(QuotationHandlerTest, EntrustAndTradeRowsTakeTheirOwnKindsMetrics) {
  appendTicks();
  // Two entrust rows (sourceType 0) and one trade row.
  TablePtr entrust = outputOf("symbol,depth,ma", {run("[\"600000.XSHG\", \"600000.XSHG\"]"), run("5.0 6.0"), run("[00F, 10.5]")});
  TablePtr trade = outputOf("symbol,ma,volume", {run("[\"000001.XSHE\"]"), run("8.25"), run("300.0")});
  DictionaryPtr both = tick_.getEntrustTradeDictWithIndicator(entrust, trade);
  expectIs(both->getMember(Util::createString("600000.XSHG")),
           std::string("select *, 5.0 6.0 as depth, [00F, 10.5] as ma, [00F, 00F] as volume from ") + ticksScript() +
               " where symbol = \"600000.XSHG\"");
  expectIs(both->getMember(Util::createString("000001.XSHE")),
           std::string("select *, [00F] as depth, [8.25] as ma, [300.0] as volume from ") + ticksScript() +
               " where symbol = \"000001.XSHE\"");
  // Either output may be absent.
  DictionaryPtr tradeOnly = tick_.getEntrustTradeDictWithIndicator(TablePtr(), trade);
  expectIs(tradeOnly->getMember(Util::createString("600000.XSHG")),
           std::string("select *, [00F, 00F] as ma, [00F, 00F] as volume from ") + ticksScript() +
               " where symbol = \"600000.XSHG\"");
  EXPECT_EQ(tick_.getEntrustTradeDictWithIndicator(TablePtr(), TablePtr())->size(), 2);
  // The entrust output must have one row per entrust row.
  EXPECT_EQ(failure([&] { tick_.getEntrustTradeDictWithIndicator(trade, TablePtr()); }),
            "[PLUGIN::BACKTEST] Compute indicator wrong.");
}

TEST_F(QuotationHandlerTest, LayoutsAreCheckedWhenSet) {
  QuotationHandler h;
  EXPECT_EQ(failure([&] { h.appendCombineQuotation("a"); }),
            "[PLUGIN::BACKTEST] The quotation handler has no layout: call setSchema first.");
  // The same handler goes through several refused layouts, so each call must report its own
  // problem whatever the one before it left behind.
  EXPECT_EQ(failure([&] { h.setSchema(nullptr, Util::createTable({"s", "u"}, {DT_STRING, DT_UUID}, 0, 0), 0, -1, -1); }),
            "[PLUGIN::BACKTEST] Invalid quotation layout: column u of type UUID can't be read from message text.");
  EXPECT_EQ(failure([&] { h.setSchema(nullptr, Util::createTable({"s", "p"}, {DT_STRING, DT_DOUBLE}, 0, 0), 1, -1, -1); }),
            "[PLUGIN::BACKTEST] Invalid quotation layout: the symbol column p must be STRING or SYMBOL.");
  EXPECT_EQ(failure([&] { h.setSchema(nullptr, Util::createTable({"s"}, {DT_STRING}, 0, 0), 2, -1, -1); }),
            "[PLUGIN::BACKTEST] Invalid quotation layout: the symbol column 2 is outside its 1 columns.");
  // A new layout discards the pending rows.
  appendTicks();
  // Passing -1 states that the layout has no such column. The symbol column may be SYMBOL as well
  // as STRING.
  tick_.setSchema(nullptr, Util::createTable({"symbol", "px"}, {DT_SYMBOL, DT_DOUBLE}, 0, 0), 0, -1, -1);
  EXPECT_EQ(tick_.size(), 0);
  tick_.appendCombineQuotation("a,1.5");
  expectIs(tick_.getTable(), "table(symbol([`a]) as symbol, [1.5] as px)");
  // With no source-type column the rows can't be split into entrust and trade, so the call has to
  // fail. Only a part of the message is compared, which leaves the rest of its wording free.
  EXPECT_NE(failure([&] { tick_.getEntrustTradeDictWithIndicator(tick_.getTable(), TablePtr()); })
                .find("no source-type column"),
            std::string::npos);
}

}  // namespace vlm::quotation_handler_test
