#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::seasonal_functions_test {

using builtin_test_support::intsOf;

// Reference values from a line-by-line Python transcription of the original STL
// smoothers over a trend, a 6-step pattern and reproducible pseudo-random noise.
class SeasonalBuiltins : public builtin_test_support::ScriptBuiltinTest {
 protected:
  void SetUp() override {
    run("i = double(1..48); def noise(i, k) { v = sin(i * k) * 43758.5453; return v - floor(v) - 0.5 }");
    run("pat = take([1.0, 3.0, -2.0, 0.5, -1.5, -1.0], 48); y = 0.2 * i + pat + 0.3 * noise(i, 12.9898)");
  }
};

TEST_F(SeasonalBuiltins, StlDecomposition) {
  run("d = stl(y, 6)");
  expectDoubles("d[`trend][0 10 47]", {0.19546903554516742, 2.2418276276102387, 9.549844622244052}, 1e-10);
  expectDoubles("d[`seasonal][0 10 47]", {1.0608460526780696, -1.495384634442287, -1.038744884123542}, 1e-10);
  expectDoubles("max(abs(d[`trend] + d[`seasonal] + d[`residual] - y))", {0}, 1e-12);
  // The default low-pass span is the smallest odd number above the period.
  EXPECT_TRUE(run("eqObj(stl(y, 6)[`trend], stl(y, 6, 7, NULL, 7)[`trend])")->getBool());
  EXPECT_TRUE(run("eqObj(stl(y, 5)[`trend], stl(y, 5, 7, NULL, 7)[`trend])")->getBool());
  EXPECT_FALSE(run("eqObj(stl(y, 5)[`trend], stl(y, 5, 7, NULL, 9)[`trend])")->getBool());
  run("r = stl(y, 6, 9, NULL, NULL, true)");
  expectDoubles("r[`trend][0 10 47]", {0.21333229008918672, 2.2574827322618245, 9.54144006146933}, 1e-10);
  expectDoubles("r[`seasonal][0 10 47]", {1.0474539566911352, -1.499009449865797, -1.02143283679508}, 1e-10);
  // Jumps evaluate the smoothers every few points and interpolate.
  run("j = stl(y, 6, 7, 13, 7, false, 2, 3, 2)");
  expectDoubles("j[`trend][0 10 47]", {0.1951291113169851, 2.237965080843578, 9.55071295042108}, 1e-10);
  expectDoubles("j[`seasonal][0 10 47]", {1.0608658715069244, -1.4933873879719382, -1.040209748944601}, 1e-10);
  const std::vector<std::string> bad = {"stl(y, 6, 7, 13, 7, false, 0)", "stl(y, 1)",          "stl(y[0:10], 6)",          "stl(y, 6, 8)",
                                        "stl(y, 6, 7, 5)",    "stl(join(y, [00F]), 6)",    "stl(matrix(y, y), 6)",
                                        "stl(y, 6, 7, 13, 4)"};
  for (const auto& s : bad) EXPECT_NE(errorOf(s), "") << s;
}

TEST_F(SeasonalBuiltins, SeasonalHybridEsd) {
  run("z = pat + 0.3 * noise(i, 12.9898); z[13] = z[13] + 5; z[30] = z[30] - 4; z[41] = z[41] + 1.2");
  ConstantPtr t = run("seasonalEsd(z, 6)");
  EXPECT_EQ(intsOf(t->getColumn(0)), (std::vector<int>{13, 30, 41}));
  expectDoubles("exec anomaly from seasonalEsd(z, 6)", {8.09480755793993, -2.932977545614267, 0.18592463206732646}, 1e-12);
  EXPECT_EQ(intsOf(run("seasonalEsd(z, 6, false)")->getColumn(0)), (std::vector<int>{13, 30, 41}));
  // The pattern alone is no anomaly.
  EXPECT_EQ(run("seasonalEsd(pat + 0.3 * noise(i, 12.9898), 6)")->rows(), 0);
  // A tighter cap reports at most that many.
  EXPECT_EQ(run("seasonalEsd(z, 6, true, 0.05)")->rows(), 2);
  const std::vector<std::string> bad = {"seasonalEsd(z, 6, true, 0.6)", "seasonalEsd(z, 6, true, 0.1, 1.5)", "seasonalEsd(z[0:8], 6)"};
  for (const auto& s : bad) EXPECT_NE(errorOf(s), "") << s;
}

}  // namespace vlm::seasonal_functions_test
