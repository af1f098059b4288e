/*
 * Runs coevent through scripts and compares the event pairs and hit counts it returns for a time
 * window, then checks which inputs it rejects.
 */
#include <gtest/gtest.h>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::coevent_functions_test {

class Coevent : public builtin_test_support::ScriptBuiltinTest {};

TEST_F(Coevent, CountsPairsInsideTheWindow) {
  // Pairs within 3: (a,b) at 1-2, (a,a) at 1-4, (b,a) at 2-4, (b,c) at 2-5, (a,c) at 4-5.
  run("e = `a`b`a`c`b`d; t = 1 2 4 5 9 00i");
  // Without the fourth argument (a,b) at 1-2 and (b,a) at 2-4 merge into one row with 2 hits; with
  // true each order keeps its own row.
  run("u = coevent(e, t, 3); o = coevent(e, t, 3, true)");
  expectValues({
      {"u.event1", "SYMBOL[] [a,a,a,b]"},
      {"u.event2", "SYMBOL[] [a,b,c,c]"},
      {"u.hits", "LONG[] [1,2,1,1]"},
      {"o.event1", "SYMBOL[] [a,a,a,b,b]"},
      {"o.event2", "SYMBOL[] [a,b,c,a,c]"},
      {"o.hits", "LONG[] [1,1,1,1,1]"},
      {"size(coevent(e, t, 0))", "INT 0"},
      {"coevent(1 2 1, 2024.01.01 2024.01.01 2024.01.03, 1).hits", "LONG[] [1]"},
  });
  expectErrors({
      {"coevent(`a`b, 2 1, 3)", "eventTime must be ascending"},
      {"coevent(`a`b, 1 2 3, 3)", "as long as event"},
      {"coevent(`a`b, 1 2, -1)", "window must not be negative"},
  });
}

}  // namespace vlm::coevent_functions_test
