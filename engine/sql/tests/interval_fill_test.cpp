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

}  // namespace vlm::sql::interval_fill_test
