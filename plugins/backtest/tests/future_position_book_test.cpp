/*
 * Checks the lot bookkeeping and reference data of the position book for one side of a futures
 * contract, and of the option book, which reads further fields on top. A book is built from a
 * dictionary that maps the symbol to its fields, and construction fails with a message when a
 * checked field is unusable. Lots then enter through openLots, leave through closeLots and become
 * earlier holdings at newTradingDay, while today's counters and cumulative counters run beside
 * them. The book shares the fields dictionary with its creator, and updateReferenceData reads it
 * again.
 */
#include <gtest/gtest.h>

#include "plugins/backtest/accounts/future_position_book.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin::future_position_book_test {

using namespace backtest_test;

// Each call builds a new dictionary, so a test can spoil one field without touching another test.
// The value types matter as much as the numbers, because the book does not convert them.
DictionaryPtr futureFields() {
  return dict({{"multiplier", Util::createDouble(10)},
               {"marginRatio", Util::createDouble(0.1)},
               {"tradeUnit", Util::createDouble(1)},
               {"commission", Util::createDouble(0.0001)},
               {"deliveryCommissionMode", Util::createInt(2)}});
}

// An option carries the futures fields too, so the same multiplier and commission checks apply to
// it.
DictionaryPtr optionFields() {
  DictionaryPtr d = futureFields();
  d->set(str("underlyingAssetType"), Util::createInt(1));
  d->set(str("type"), Util::createInt(2));
  d->set(str("strikePrice"), Util::createDouble(3.5));
  d->set(str("lastTradingDay"), date("2024.03.27"));
  d->set(str("underlyingCode"), str("510050"));
  return d;
}

// symbol -> reference fields
DictionaryPtr references(const char* symbol, const DictionaryPtr& fields) { return dict({{symbol, fields}}); }

TEST(FuturePositionBook, ClosesOlderDaysFirstAndGivesTheResultBySide) {
  FuturePositionBook book("IF2401", references("IF2401", futureFields()));
  book.openLots(3500, 2);
  book.newTradingDay();
  book.openLots(3510, 1);
  // Closing consumes the lots, so each variant of the call needs its own copy of the untouched
  // book.
  FuturePositionBook copy = book;
  FuturePositionBook gross = book;
  // (3 x 3520 - (2 x 3500 + 3510)) x 10
  EXPECT_DOUBLE_EQ(book.closeLots(3520, 3, true, false), 500.0);
  // The third argument picks the side: for a short the same prices give the opposite sign.
  EXPECT_DOUBLE_EQ(copy.closeLots(3520, 3, false, false), -500.0);
  // With the last argument true the result is the closing notional, 105600, and the opening cost
  // is not taken off.
  EXPECT_DOUBLE_EQ(gross.closeLots(3520, 3, true, true), 3 * 3520 * 10.0);
  EXPECT_EQ(book.openQty, 0);
  EXPECT_DOUBLE_EQ(book.openAmount, 0.0);
  EXPECT_EQ(book.todayCloseQty, 3);
  EXPECT_DOUBLE_EQ(book.todayCloseNotional, 3 * 3520 * 10.0);
  // Only the lot opened after newTradingDay counts as today's; the two at 3500 belong to the day
  // before.
  EXPECT_DOUBLE_EQ(book.todayOpenNotional, 3510 * 10.0);
}

TEST(FuturePositionBook, MarginIsHeldOnTheOpenQuantity) {
  FuturePositionBook book("IF2401", references("IF2401", futureFields()));
  book.openLots(3500, 2);
  // The price passed in is used and not the opening price: 2 x 3520 x 10 x 0.1 = 7040, where the
  // cost of 3500 would give 7000.
  EXPECT_DOUBLE_EQ(book.margin(3520), 7040.0);
}

TEST(FuturePositionBook, CumulativeOpeningsSurviveDaysAndFullCloses) {
  FuturePositionBook book("IF2401", references("IF2401", futureFields()));
  book.openLots(3500, 2);
  // The book is empty when the day changes, so prevDayQty stays 0 while the cumulative count keeps
  // these two lots and reaches 3 with the next opening.
  book.closeLots(3510, 2, true, false);
  book.newTradingDay();
  book.openLots(3600, 1);
  EXPECT_EQ(book.cumOpenQty, 3);
  EXPECT_DOUBLE_EQ(book.cumOpenNotional, (2 * 3500 + 3600) * 10.0);
  EXPECT_EQ(book.todayOpenQty, 1);
  EXPECT_EQ(book.prevDayQty, 0);
  // Two lots are asked of a book that holds one, and the shortage shows only once that one has
  // been taken out.
  EXPECT_EQ(failure([&] { book.closeLots(3600, 2, true, false); }), "[PLUGIN::BACKTEST] Close num invalid.");
  EXPECT_EQ(book.openQty, 0) << "the consumed lot is gone";
}

TEST(FuturePositionBook, RefusesMissingOrMistypedReferenceData) {
  struct Case {
    const char* key;
    ConstantPtr value;
    const char* message;
  };
  // A FLOAT or INT is refused where a DOUBLE is due, even when its value would fit. A null of the
  // right type gets a message of its own, and 0 and 3 are the nearest codes outside the valid
  // range.
  const Case cases[] = {
      {"multiplier", Util::createInt(10),
       "[PLUGIN::BACKTEST] Invalid security reference data: multiplier should be DOUBLE type."},
      {"multiplier", Util::createFloat(10),
       "[PLUGIN::BACKTEST] Invalid security reference data: multiplier should be DOUBLE type."},
      {"tradeUnit", Util::createNullConstant(DT_DOUBLE),
       "[PLUGIN::BACKTEST] Invalid security reference data: tradeUnit is NULL."},
      {"deliveryCommissionMode", Util::createLong(1),
       "[PLUGIN::BACKTEST] Invalid security reference data: deliveryCommissionMode should be INT type."},
      {"deliveryCommissionMode", Util::createInt(3),
       "[PLUGIN::BACKTEST] Invalid deliveryCommissionMode, should be 1 or 2."},
      {"deliveryCommissionMode", Util::createInt(0),
       "[PLUGIN::BACKTEST] Invalid deliveryCommissionMode, should be 1 or 2."},
  };
  for (const Case& c : cases) {
    // Starting from good fields each time leaves one bad value per case, so the message can only
    // come from it.
    DictionaryPtr fields = futureFields();
    fields->set(str(c.key), c.value);
    EXPECT_EQ(failure([&] { FuturePositionBook("IF2401", references("IF2401", fields)); }), c.message) << c.key;
  }
  // Fields are tested in their order: the first bad one is reported.
  DictionaryPtr twoBad = futureFields();
  twoBad->set(str("commission"), Util::createInt(1));
  twoBad->set(str("marginRatio"), Util::createNullConstant(DT_DOUBLE));
  // marginRatio is read before commission, so its null is reported although the commission was
  // spoiled first.
  EXPECT_EQ(failure([&] { FuturePositionBook("IF2401", references("IF2401", twoBad)); }),
            "[PLUGIN::BACKTEST] Invalid security reference data: marginRatio is NULL.");
  // The dictionary holds another symbol, so the lookup fails before any field is read.
  EXPECT_EQ(failure([&] { FuturePositionBook("IC2401", references("IF2401", futureFields())); }),
            "[PLUGIN::BACKTEST] Can't get security reference data of symbol IC2401.");
  for (int mode : {1, 2}) {
    DictionaryPtr fields = futureFields();
    fields->set(str("deliveryCommissionMode"), Util::createInt(mode));
    EXPECT_EQ(FuturePositionBook("IF2401", references("IF2401", fields)).deliveryCommissionMode, mode);
  }
}

TEST(FuturePositionBook, RereadsItsReferenceDataFromTheSharedDictionary) {
  DictionaryPtr fields = futureFields();
  FuturePositionBook book("IF2401", references("IF2401", fields));
  // The change reaches the book only at updateReferenceData; until then it works with the values
  // it stored earlier.
  fields->set(str("marginRatio"), Util::createDouble(0.15));
  book.updateReferenceData();
  EXPECT_DOUBLE_EQ(book.marginRatio, 0.15);
  // A good multiplier goes in together with a bad mode to show how far a failing update gets.
  fields->set(str("multiplier"), Util::createDouble(300));
  fields->set(str("deliveryCommissionMode"), Util::createInt(5));
  EXPECT_EQ(failure([&] { book.updateReferenceData(); }),
            "[PLUGIN::BACKTEST] Invalid deliveryCommissionMode, should be 1 or 2.");
  EXPECT_DOUBLE_EQ(book.multiplier, 300.0) << "the new values are stored before the mode is checked";
}

TEST(OptionPositionBook, ReadsTheOptionFields) {
  OptionPositionBook book("10006789", references("10006789", optionFields()));
  EXPECT_EQ(book.underlyingAssetType, 1);
  EXPECT_EQ(book.type, 2);
  EXPECT_DOUBLE_EQ(book.strikePrice, 3.5);
  // The date is kept as a whole day number, which is why it is compared with day() and not with a
  // date object.
  EXPECT_EQ(book.lastTradingDay, day("2024.03.27"));
  EXPECT_EQ(book.underlyingCode, "510050");
  EXPECT_DOUBLE_EQ(book.multiplier, 10.0);

  DictionaryPtr loose = optionFields();
  // These two fields are lenient: a null code turns into an empty string and text in place of a
  // date into 0, where the numeric fields would throw.
  loose->set(str("underlyingCode"), Util::createNullConstant(DT_STRING));
  loose->set(str("lastTradingDay"), str("soon"));
  OptionPositionBook unusual("10006789", references("10006789", loose));
  EXPECT_EQ(unusual.underlyingCode, "");
  EXPECT_EQ(unusual.lastTradingDay, 0) << "an unusable last trading day is not refused";
}

TEST(OptionPositionBook, RefusesBadOptionFields) {
  struct Case {
    const char* key;
    ConstantPtr value;
    const char* message;
  };
  // The range checks cover the codes, the type check covers the strike, and a null of the right
  // type is caught as in the futures fields.
  const Case cases[] = {
      {"underlyingAssetType", Util::createInt(4),
       "[PLUGIN::BACKTEST] Invalid option underlyingAssetType, should be 1, 2 or 3."},
      {"type", Util::createInt(3), "[PLUGIN::BACKTEST] Invalid option type, should be 1(call) or 2(put)."},
      {"strikePrice", Util::createInt(3),
       "[PLUGIN::BACKTEST] Invalid security reference data: strikePrice should be DOUBLE type."},
      {"type", Util::createNullConstant(DT_INT), "[PLUGIN::BACKTEST] Invalid security reference data: type is NULL."},
  };
  for (const Case& c : cases) {
    DictionaryPtr fields = optionFields();
    fields->set(str(c.key), c.value);
    EXPECT_EQ(failure([&] { OptionPositionBook("10006789", references("10006789", fields)); }), c.message) << c.key;
  }
  // Both option codes wrong: the asset type is reported first.
  DictionaryPtr both = optionFields();
  both->set(str("type"), Util::createInt(0));
  both->set(str("underlyingAssetType"), Util::createInt(0));
  EXPECT_EQ(failure([&] { OptionPositionBook("10006789", references("10006789", both)); }),
            "[PLUGIN::BACKTEST] Invalid option underlyingAssetType, should be 1, 2 or 3.");
}

}  // namespace vlm::BacktestPlugin::future_position_book_test
