// Casts as scripts write them: data type names as constants, decimal types with a
// scale, and durations cast from and to text.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::script::cast_script_test {

using test_support::ScriptTest;
class CastScripts : public ScriptTest {};

TEST_F(CastScripts, TypeNamesAreTheirTypeCodes) {
  expectValues({
      {"cast(1.7, INT)", "INT 1"},
      {"cast(\"2024.01.02\", DATE)", "DATE 2024.01.02"},
      {"cast(1 NULL 3, DOUBLE)", "DOUBLE[] [1,,3]"},
      {"cast(2024.01.02T13:30:00, MONTH)", "MONTH 2024.01M"},
      {"cast(1.005 2.5 NULL, DECIMAL64(2))", "DECIMAL64[] [1.00,2.50,]"},
      {"cast(\"1.255\", DECIMAL32(2))", "DECIMAL32 1.26"},
      {"array(DOUBLE, 2)", "DOUBLE[] [0,0]"},
      {"type(`a) == SYMBOL", "BOOL true"},
      {"IPADDR", "INT 30"},
      {"NANOTIMESTAMP", "INT 14"},
      // Inside a function body the names resolve when the function runs.
      {"def toLong(x) { return cast(x, LONG) }; toLong(3)", "LONG 3"},
      // A variable or parameter of the same name wins over the type name.
      {"def shadow(DOUBLE) { return DOUBLE }; shadow(7)", "INT 7"},
  });
}

TEST_F(CastScripts, AVariableNamedLikeATypeHidesIt) {
  expectValues({{"INT = 5; INT + 1", "INT 6"}});
}

TEST_F(CastScripts, OnlyExactTypeNamesAndValidScalesAreTypes) {
  expectErrors({
      {"cast(1, Int)", "Variable [Int] is not defined"},
      {"cast(1, DECIMAL)", "Variable [DECIMAL] is not defined"},
      {"DECIMAL32(10)", "Scale out of bound (valid range: [0, 9], but get: 10)"},
      {"DECIMAL64(-1)", "Scale out of bound"},
      {"DECIMAL128(`a)", "The scale of DECIMAL128 must be an integer"},
      {"cast(1, \"INT\")", "The target type of cast must be a data type"},
  });
}

TEST_F(CastScripts, DurationsCastFromAndToText) {
  expectValues({
      {"cast(\"5m\", DURATION)", "DURATION 5m"},
      {"cast(\" -3d \", DURATION)", "DURATION -3d"},
      {"cast(`1w, DURATION)", "DURATION 1w"},
      {"cast(\"60m\", DURATION) == 1H", "BOOL true"},
      {"isNull(cast(\"5 minutes\", DURATION))", "BOOL true"},
      {"isNull(cast(\"\", DURATION))", "BOOL true"},
      {"cast(2H, DURATION)", "DURATION 2H"},
      {"cast(5m, STRING)", "STRING 5m"},
      {"cast(1y, SYMBOL)", "SYMBOL 1y"},
      {"string(cast(\"x\", DURATION))", "STRING "},
      {"2024.01.02T10:00:00 + cast(\"90m\", DURATION)", "DATETIME 2024.01.02T11:30:00"},
      // vectors convert element by element
      {"cast([\"1m\", \"2H\", \"x\"], DURATION)", "DURATION[] [1m,2H,]"},
      {"cast([1m, 2H], STRING)", "STRING[] [1m,2H]"},
  });
  expectErrors({
      {"cast(1 2, DURATION)", "Can't convert a INT VECTOR to DURATION"},
      {"cast(5, DURATION)", "Can't convert INT to DURATION"},
      {"cast(5m, INT)", "Can't convert DURATION to INT"},
  });
}

}  // namespace vlm::script::cast_script_test
