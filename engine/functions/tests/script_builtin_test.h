// A script session for builtin tests whose cases read best as script, with a check
// of numeric results against expected values (nulls at the same places).
#pragma once

#include <string>
#include <vector>

#include "engine/functions/tests/builtin_test_support.h"
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::builtin_test_support {

class ScriptBuiltinTest : public script::test_support::ScriptTest {
 protected:
  void expectDoubles(const std::string& script, const std::vector<double>& expected, double tolerance = 1e-9) {
    std::vector<double> got = doublesOf(run(script));
    ASSERT_EQ(got.size(), expected.size()) << script;
    for (size_t i = 0; i < got.size(); ++i) {
      if (expected[i] == DOUBLE_NULL) EXPECT_EQ(got[i], DOUBLE_NULL) << script << " at " << i;
      else EXPECT_NEAR(got[i], expected[i], tolerance) << script << " at " << i;
    }
  }
};

}  // namespace vlm::builtin_test_support
