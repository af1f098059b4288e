/*
 * Runs truncate and decimalMultiply through script expressions and compares the outcome with
 * expected doubles, printed values or error texts. A printed expectation starts with the type of
 * the result, so a changed type fails just as a changed digit does. The two tests contrast two
 * ways of losing digits: truncate drops them, while decimalMultiply rounds half away from zero.
 */
#include <gtest/gtest.h>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::decimal_scale_functions_test {

constexpr double ND = DOUBLE_NULL;

class DecimalScale : public builtin_test_support::ScriptBuiltinTest {};

TEST_F(DecimalScale, TruncateCutsTowardZero) {
  expectDoubles("truncate([3.789, -3.789, 0.29, 1234.5, 00F], 2)", {3.78, -3.78, 0.29, 1234.5, ND});
  // Negative places cut to the left of the point: -1299 at -2 gives -1200, where flooring would
  // give -1300.
  expectDoubles("truncate([1234.5, -1299.0], -2)", {1200, -1200});
  // Integers and decimals keep their type, and a decimal keeps its scale, so -1.259 cut to two
  // places prints as -1.250. The power 10^19 is beyond the LONG range, yet -19 places must give 0
  // and not an error.
  expectValues({
      {"truncate([1234, -1299, 00i], -2)", "INT[] [1200,-1200,]"},
      {"truncate(1234, 1)", "INT 1234"},
      {"truncate(9000000000000000000, -19)", "LONG 0"},
      {"truncate(decimal64(\"-1.259\", 3), 2)", "DECIMAL64 -1.250"},
      {"truncate(decimal32(\"12.5\", 1), -1)", "DECIMAL32 10.0"},
      {"truncate(matrix(1.55 2.55, 3.55 4.55), 1)", "DOUBLE MATRIX #0  #1\n--- ---\n1.5 3.5\n2.5 4.5\n"},
  });
  expectErrors({{"truncate(`a, 1)", "truncate does not support"}, {"truncate(1.5, 40)", "decimalPlaces must be in"}});
}

TEST_F(DecimalScale, DecimalMultiplyRoundsToTheScale) {
  // An INT factor leaves the product DECIMAL32, while a LONG factor widens it to DECIMAL64. A null
  // element stays null and prints as nothing between the commas.
  expectValues({
      // 1.25 · 0.333 = 0.41625 → 0.4163 (half away from zero), -0.41625 → -0.4163.
      {"decimalMultiply(decimal64(\"1.25\", 2), decimal64(\"0.333\", 3), 4)", "DECIMAL64 0.4163"},
      {"decimalMultiply(decimal64(\"-1.25\", 2), decimal64(\"0.333\", 3), 4)", "DECIMAL64 -0.4163"},
      {"decimalMultiply(decimal64(\"1.25\", 2), decimal64(\"0.333\", 3), 2)", "DECIMAL64 0.42"},
      {"decimalMultiply(decimal32(\"1.5\", 1), 3, 3)", "DECIMAL32 4.500"},
      {"decimalMultiply(decimal32(\"1.5\", 1), 3000000000l, 0)", "DECIMAL64 4500000000"},
      {"decimalMultiply(decimal64([\"1.5\", NULL, \"2\"], 1), decimal64(\"2.25\", 2), 1)", "DECIMAL64[] [3.4,,4.5]"},
      {"decimalMultiply(decimal64(array(STRING, 0), 2), 3, 2)", "DECIMAL64[] []"},
      {"decimalMultiply(3, decimal64(array(STRING, 0), 2), 2)", "DECIMAL64[] []"},
      // Products of scale 36 whose digits do not fit 128 bits before rounding.
      {"decimalMultiply(decimal128(\"123456789.123456789123456789\", 18), decimal128(\"987654321.987654321987654321\", 18), 18)",
       "DECIMAL128 121932631356500531.591068431581771069"},
  });
  // 9.5 · 99999999.9 is about 950 million, which at scale 1 is stored as roughly 9.5 billion units
  // and does not fit 32 bits.
  expectErrors({
      {"decimalMultiply(decimal32(\"9.5\", 1), decimal32(\"99999999.9\", 1), 1)", "Decimal math overflow."},
      {"decimalMultiply(1.5, 2, 1)", "must be decimal or integral"},
      {"decimalMultiply(decimal32(\"1.5\", 1), 2, 10)", "scale must be in 0..9"},
      {"decimalMultiply(1 2, 1 2 3, 1)", "same length"},
  });
}

}  // namespace vlm::decimal_scale_functions_test
