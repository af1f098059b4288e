// Bins of label axes: fixed widths from an origin, calendar months, integer steps.
#include <gtest/gtest.h>

#include "engine/functions/series/time_bins.h"
#include "engine/types/text_format.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::series::time_bins_test {

// The DATE value of a text, a count of days; times 86400000 it is the TIMESTAMP of that day's
// midnight.
long long dateOf(const char* text) { return text::parseTemporal(DT_DATE, text); }

// The SECOND label 3725 is 01:02:05. With "start_day" its bin runs from 3600 to 3899 and 3900
// opens the next one; with "start" the edges count from 3725 itself, so 3899 is still in the first
// bin.
TEST(TimeBins, FixedWidthsCountFromMidnightOfTheFirstDay) {
  // SECOND labels: 5-minute bins from midnight whatever the first label
  TimeBins bins("f", Util::createDuration(5, text::DU_M), DT_SECOND, 3725, "start_day");
  EXPECT_EQ(bins.floor(3725), 3600);
  EXPECT_EQ(bins.floor(3899), 3600);
  EXPECT_EQ(bins.floor(3900), 3900);
  EXPECT_EQ(bins.shift(3600, 1), 3900);
  EXPECT_EQ(bins.shift(3600, -1), 3300);
  TimeBins fromStart("f", Util::createDuration(5, text::DU_M), DT_SECOND, 3725, "start");
  EXPECT_EQ(fromStart.floor(3899), 3725);
  // DATETIME: 2-day bins start at midnight of the first label's day
  TimeBins days("f", Util::createDuration(2, text::DU_D), DT_DATETIME, 86400 * 10 + 3600, "start_day");
  EXPECT_EQ(days.floor(86400 * 11 + 5), 86400 * 10);
  EXPECT_EQ(days.floor(86400 * 12), 86400 * 12);
}

TEST(TimeBins, CalendarMonthsStartOnTheFirstOfAMonth) {
  TimeBins quarters("f", Util::createDuration(3, text::DU_MONTH), DT_DATE, dateOf("2024.02.10"), "start_day");
  EXPECT_EQ(quarters.floor(dateOf("2024.02.10")), dateOf("2024.02.01"));
  EXPECT_EQ(quarters.floor(dateOf("2024.04.30")), dateOf("2024.02.01"));
  EXPECT_EQ(quarters.floor(dateOf("2024.05.01")), dateOf("2024.05.01"));
  // January lies before the origin month, so its bin is the one before: November to January.
  EXPECT_EQ(quarters.floor(dateOf("2024.01.31")), dateOf("2023.11.01"));
  EXPECT_EQ(quarters.shift(dateOf("2024.11.01"), 1), dateOf("2025.02.01"));
  TimeBins years("f", Util::createDuration(1, text::DU_Y), DT_TIMESTAMP, 0, "start_day");
  // Day 400 after 1970.01.01 is 1971.02.05, which falls in the second yearly bin.
  EXPECT_EQ(years.floor(86400000LL * 400), dateOf("1971.01.01") * 86400000LL);
}

TEST(TimeBins, RulesMustFitTheLabels) {
  auto refused = [](const ConstantPtr& rule, int type, const char* message) {
    try {
      TimeBins("f", rule, type, 0, "start_day");
      // Reached only when the constructor accepts the rule, which fails the case.
      ADD_FAILURE() << "no error for " << message;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  };
  refused(Util::createDuration(1, text::DU_MONTH), DT_TIME, "dates or points in time");
  // DATE labels pass the check of the label family, so this case gets as far as the business-day
  // refusal.
  refused(Util::createDuration(1, text::DU_B), DT_DATE, "trading calendar");
  refused(Util::createDuration(0, text::DU_M), DT_SECOND, "positive duration");
  refused(Util::createInt(5), DT_DATE, "integer labels");
  TimeBins ints("f", Util::createInt(10), DT_INT, 3, "start_day");
  // The first label 3 doesn't move integer bins, which lie on multiples of 10. -1 goes down to
  // -10, where truncating division would give 0.
  EXPECT_EQ(ints.floor(-1), -10);
  EXPECT_EQ(ints.floor(19), 10);
}

}  // namespace vlm::series::time_bins_test
