// group by interval(time, step, fill): every bucket between the first and the last,
// per combination of the other keys, with the added rows filled by the rule.
#include "engine/sql/tests/sql_test_support.h"

namespace vlm::sql::interval_fill_test {

class IntervalFill : public test_support::SqlTest {
 protected:
  IntervalFill() {
    run("t = table(`a`a`b`a`b as sym, 09:00:10 09:00:50 09:01:20 09:03:05 09:04:00 as time, 1.0 2.0 3.0 4.0 5.0 as px)");
  }
};

TEST_F(IntervalFill, MissingBucketsAreAddedAndFilled) {
  run("t2 = table([09:00:10, 09:02:30, 00s] as time, 1.0 2.0 3.0 as px)");
  expectTables({
      {"select last(px) as px from t group by interval(time, 1m, `prev) as m",
       "table(09:00:00 09:01:00 09:02:00 09:03:00 09:04:00 as m, 2.0 3.0 3.0 4.0 5.0 as px)"},
      {"select last(px) as px from t group by interval(time, 1m, `post) as m",
       "table(09:00:00 09:01:00 09:02:00 09:03:00 09:04:00 as m, 2.0 3.0 4.0 4.0 5.0 as px)"},
      {"select last(px) as px from t group by interval(time, 1m, `null) as m",
       "table(09:00:00 09:01:00 09:02:00 09:03:00 09:04:00 as m, [2.0, 3.0, 00F, 4.0, 5.0] as px)"},
      {"select last(px) as px from t group by interval(time, 1m, -1.0) as m",
       "table(09:00:00 09:01:00 09:02:00 09:03:00 09:04:00 as m, [2.0, 3.0, -1.0, 4.0, 5.0] as px)"},
      {"select last(px) as px from t group by interval(time, 1m, `none) as m",
       "table(09:00:00 09:01:00 09:03:00 09:04:00 as m, 2.0 3.0 4.0 5.0 as px)"},
      // per symbol over the whole grid; linear between the nearest buckets, null at the ends
      {"select last(px) as px from t group by sym, interval(time, 1m, `linear) as m",
       "table(`a`a`a`a`a`b`b`b`b`b as sym, take(09:00:00 09:01:00 09:02:00 09:03:00 09:04:00, 10) as m, "
       "[2.0, 2.6666666666666665, 3.333333333333333, 4.0, 00F, 00F, 3.0, 3.6666666666666665, 4.333333333333333, 5.0] as px)"},
      // a row whose bucket is null is kept after the buckets of its group
      {"select sum(px) as px from t2 group by interval(time, 1m, `null) as m",
       "table([09:00:00, 09:01:00, 09:02:00, 00s] as m, [1.0, 00F, 2.0, 3.0] as px)"},
      // as a function: the buckets, counted from 0 or from the first value
      {"table(interval(t.time, 1m, `prev) as b)", "table(09:00:00 09:00:00 09:01:00 09:03:00 09:04:00 as b)"},
      {"table(interval(t.time, 1m, `prev, 1m, true) as b)", "table(09:00:10 09:00:10 09:01:10 09:02:10 09:03:10 as b)"},
  });
  expectErrors({
      {"interval(1 2 3, 1m, `prev)", "needs temporal values"},
      {"interval(t.time, 1m, `sideways)", "fill must be"},
      {"interval(t.time, 1m, `prev, 30s)", "overlapping buckets"},
      {"select last(px) from t group by interval(time, 1m, `prev), interval(time, 2m, `prev)", "only one grouping key"},
  });
}

// Keys of integers and of temporal values finer than a double holds (nanosecond times
// of today, LONG values past 2^53) are bucketed and filled in their own integers: no two
// buckets merge, none is labelled off its step, none is added twice.
TEST_F(IntervalFill, BucketsOfNanosecondsAndLargeIntegersAreExact) {
  run("n = table(2024.01.02T09:30:00.000000001 2024.01.02T09:30:00.000000002 2024.01.02T09:30:00.000000005 as c, "
      "1 2 5 as x)");
  run("u = table(2024.01.02T09:30:00.000001000 2024.01.02T09:30:00.000003000 as c, 1.0 3.0 as x)");
  run("l = table(9007199254740993 9007199254740995 9007199254740999 as k, 1 2 3 as x)");
  expectTables({
      {"select sum(x) as x from n group by interval(c, 1, `prev) as b",
       "table(2024.01.02T09:30:00.000000001 + (0..4) as b, 1 2 2 2 5l as x)"},
      {"select sum(x) as x from n group by interval(c, 2, `null) as b",
       "table(2024.01.02T09:30:00.000000000 2024.01.02T09:30:00.000000002 2024.01.02T09:30:00.000000004 as b, "
       "1 2 5l as x)"},
      {"select last(x) as x from u group by interval(c, 1000, `linear) as b",
       "table(2024.01.02T09:30:00.000001000 2024.01.02T09:30:00.000002000 2024.01.02T09:30:00.000003000 as b, "
       "1.0 2.0 3.0 as x)"},
      {"select last(x) as x from u group by interval(c, 1us, `post) as b",
       "table(2024.01.02T09:30:00.000001000 2024.01.02T09:30:00.000002000 2024.01.02T09:30:00.000003000 as b, "
       "1.0 3.0 3.0 as x)"},
      {"select sum(x) as x from l group by interval(k, 2, `prev) as b",
       "table(9007199254740992 9007199254740994 9007199254740996 9007199254740998 as b, 1 2 2 3l as x)"},
      {"select sum(x) as x from l group by interval(k, 1, `null) as b",
       "table(9007199254740993 + (0..6) as b, [1l, NULL, 2l, NULL, NULL, NULL, 3l] as x)"},
  });
}

}  // namespace vlm::sql::interval_fill_test
