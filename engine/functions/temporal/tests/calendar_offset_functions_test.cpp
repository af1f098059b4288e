// Calendar offsets: quarters and years from any month, business days, weeks, half
// months, weekdays of months, ISO weeks, period tests and 52-53-week fiscal years
// (checked against pandas' offsets).
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::calendar_offset_functions_test {

using script::test_support::ScriptTest;
class CalendarOffsets : public ScriptTest {};

TEST_F(CalendarOffsets, QuartersAndYearsFromAnyMonth) {
  // The business variants take the nearest weekday inside the period. 2024.06.01 is a Saturday, so
  // the month begins on Monday June 3; 2024.06.30 is a Sunday, so the quarter ends on Friday June
  // 28. A null stays null.
  expectValues({
      {"quarterBegin(2024.05.17)", "DATE 2024.04.01"},
      {"quarterBegin(2024.05.17, 2)", "DATE 2024.05.01"},
      {"quarterBegin(2024.01.17, 2)", "DATE 2023.11.01"},
      {"quarterEnd(2024.05.17)", "DATE 2024.06.30"},
      {"quarterEnd(2024.05.17, 1)", "DATE 2024.07.31"},
      {"yearBegin(2024.05.17T10:00:00)", "DATE 2024.01.01"},
      {"yearBegin([2024.05.17, 2024.02.17, 00d], 4)", "DATE[] [2024.04.01,2023.04.01,]"},
      {"yearEnd(2024.05.17, 3)", "DATE 2025.03.31"},
      {"yearEnd(2024.02.17, 3)", "DATE 2024.03.31"},
      {"quarterEnd(2024.02M)", "DATE 2024.03.31"},
      {"businessMonthEnd(2024.08.15)", "DATE 2024.08.30"},  // Aug 31 is a Saturday
      {"businessMonthBegin(2024.06.10)", "DATE 2024.06.03"},
      {"businessQuarterBegin(2024.06.10)", "DATE 2024.04.01"},
      {"businessQuarterEnd(2024.05.10)", "DATE 2024.06.28"},
      {"businessYearBegin(2022.05.10)", "DATE 2022.01.03"},
      {"businessYearEnd(2022.05.10)", "DATE 2022.12.30"},
      {"businessDay([2024.08.30, 2024.08.31, 2024.09.01, 2024.09.02])", "DATE[] [2024.08.30,2024.08.30,2024.08.30,2024.09.02]"},
      {"quarterBegin(matrix([2024.05.17, 2024.08.01], [2024.12.31, 2025.01.01])).rows()", "INT 2"},
  });
  expectErrors({{"quarterBegin(2024.05.17, 13)", "quarterBegin: startingMonth must be between 1 and 12."},
                {"yearEnd(09:30:00)", "yearEnd does not support an argument of type SECOND."},
                {"quarterEnd(1 2)", "quarterEnd does not support an argument of type INT."}});
}

TEST_F(CalendarOffsets, WeeksHalfMonthsAndWeekdaysOfMonths) {
  // The week argument counts from 0, so 2 and 4 mean the third Friday. A date before that day
  // takes the previous month's: 2024.05.16 gives 2024.04.19. ISO weeks can belong to a
  // neighbouring year, as 2023.01.01, a Sunday, is in week 52 of 2022.
  expectValues({
      {"weekBegin(2024.05.17)", "DATE 2024.05.13"},
      {"weekBegin(2024.05.13)", "DATE 2024.05.13"},
      {"weekBegin(2024.05.13, 0, false)", "DATE 2024.05.06"},
      {"weekBegin(2024.05.17, 4)", "DATE 2024.05.17"},
      {"weekEnd(2024.05.17)", "DATE 2024.05.19"},
      {"weekEnd(2024.05.19, 6, false)", "DATE 2024.05.26"},
      {"semiMonthBegin(2024.05.14 2024.05.15 2024.05.31)", "DATE[] [2024.05.01,2024.05.15,2024.05.15]"},
      {"semiMonthEnd(2024.05.15 2024.05.16 2024.02.20)", "DATE[] [2024.05.15,2024.05.31,2024.02.29]"},
      {"semiMonthBegin(2024.05.09, 10)", "DATE 2024.05.01"},
      {"weekOfMonth(2024.05.17, 2, 4)", "DATE 2024.05.17"},  // third Friday
      {"weekOfMonth(2024.05.16, 2, 4)", "DATE 2024.04.19"},
      {"weekOfMonth(2024.05.06)", "DATE 2024.05.06"},
      {"lastWeekOfMonth(2024.05.31)", "DATE 2024.05.31"},
      {"lastWeekOfMonth(2024.05.30)", "DATE 2024.04.26"},
      {"weekOfYear([2024.01.01, 2023.01.01, 2020.12.31, 2021.01.03, 2024.12.30])", "INT[] [1,52,53,53,1]"},
  });
  expectErrors({{"weekBegin(2024.05.17, 7)", "weekBegin: weekday must be between 0 and 6."},
                {"weekOfMonth(2024.05.17, 4)", "weekOfMonth: week must be between 0 and 3."},
                {"semiMonthEnd(2024.05.17, 28)", "semiMonthEnd: dayOfMonth must be between 2 and 27."}});
}

// Tests look at the date alone and ignore the clock, so 2024.09.30T23:59:59 still ends a quarter.
TEST_F(CalendarOffsets, PeriodTests) {
  expectValues({
      {"isMonthStart(2024.03.01 2024.03.02 00d)", "BOOL[] [true,false,]"},
      {"isMonthEnd(2024.02.29 2023.02.28 2024.02.28)", "BOOL[] [true,true,false]"},
      {"isQuarterStart(2024.04.01 2024.05.01)", "BOOL[] [true,false]"},
      {"isQuarterEnd(2024.09.30T23:59:59 2024.08.31T00:00:00)", "BOOL[] [true,false]"},
      {"isYearStart(2024.01.01)", "BOOL true"},
      {"isYearEnd(2024.12.31 2024.12.30)", "BOOL[] [true,false]"},
  });
}

// Reference values from pandas' FY5253 and FY5253Quarter (weekday=0, startingMonth=1).
TEST_F(CalendarOffsets, FiscalYearsOf52Or53Weeks) {
  // By default the year ends on the Monday nearest January 31: for 2025 that is February 3, three
  // days away, against January 27, four days away. With false it is the last Monday of January.
  // The year from 2024.01.29 to 2025.02.03 has 53 weeks, and the extra week falls in its first
  // quarter, which therefore ends on 2024.05.06 and not on 2024.04.29.
  expectValues({
      {"fy5253([2024.01.15, 2024.02.10, 2023.12.31, 2025.01.27])", "DATE[] [2024.01.29,2025.02.03,2024.01.29,2025.02.03]"},
      {"fy5253([2024.01.15, 2024.02.10, 2023.12.31, 2025.01.27], 0, 1, false)", "DATE[] [2024.01.29,2025.01.27,2024.01.29,2025.01.27]"},
      {"fy5253Quarter([2024.03.01, 2024.04.29, 2024.05.06, 2024.10.28, 2025.01.27, 2024.02.10])",
       "DATE[] [2024.05.06,2024.05.06,2024.05.06,2024.11.04,2025.02.03,2024.05.06]"},
  });
}

}  // namespace vlm::calendar_offset_functions_test
