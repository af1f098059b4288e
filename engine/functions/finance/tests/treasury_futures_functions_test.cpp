#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::treasury_futures_functions_test {

class TreasuryFuturesBuiltins : public builtin_test_support::ScriptBuiltinTest {};

// On a coupon-date boundary (whole half-years) the factor is the clean price at a 6%
// semi-annual yield of a 4% bond: 0.862465 for 9 years, 0.856762 for 9.5 years.
TEST_F(TreasuryFuturesBuiltins, ConversionFactors) {
  expectDoubles("treasuryConversionFactor(\"TY\", 2024.03.20, 2033.03.15, 0.04)", {0.8625}, 1e-12);
  expectDoubles("treasuryConversionFactor(\"FV\", 2024.03.01, 2033.09.15, 0.04)", {0.8568}, 1e-12);
  // 9 years 5 months: the 10-year contract rounds down to 9 years 3 months, the
  // 5-year keeps 5 months.
  expectDoubles("treasuryConversionFactor(\"TY\", 2024.03.01, 2033.08.15, 0.04)", {0.8595}, 1e-12);
  expectDoubles("treasuryConversionFactor(\"FV\", 2024.03.01, 2033.08.15, 0.04)", {0.8577}, 1e-12);
  // A 6% bond on a boundary is worth par; vectors and nulls go element by element.
  expectDoubles("treasuryConversionFactor(\"US\", 2024.06.01, [2044.06.15, 2050.12.15, NULL], 0.06)", {1, 1, DOUBLE_NULL}, 1e-12);
  const std::vector<std::string> bad = {"treasuryConversionFactor(\"ZB\", 2024.03.01, 2033.08.15, 0.04)",
                                        "treasuryConversionFactor(\"TY\", 2024.03.01, 2023.08.15, 0.04)",
                                        "treasuryConversionFactor(\"TY\", 2024.03.01, 2033.08.15, -0.04)",
                                        "treasuryConversionFactor(\"TY\", 2024.03.01, 20330815, 0.04)"};
  for (const auto& s : bad) EXPECT_NE(errorOf(s), "") << s;
}

}  // namespace vlm::treasury_futures_functions_test
