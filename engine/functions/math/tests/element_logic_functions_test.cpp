// all, any, xor, shifts, mask and clip (against numpy's clip).
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::element_logic_functions_test {

using script::test_support::ScriptTest;
class ElementLogic : public ScriptTest {};

TEST_F(ElementLogic, AllAnyXorAndShifts) {
  // Nulls are skipped by all and any: true true 00b is still true, and zeros with a null are
  // false. On an empty vector all is true and any is false. In contrast, xor passes a null on to
  // its result, and mask puts a null wherever Y is true.
  expectValues({
      {"all(true true 00b)", "BOOL true"},
      {"all(1 0 1)", "BOOL false"},
      {"any(0 0 00i)", "BOOL false"},
      {"any([0.0, 0.5])", "BOOL true"},
      {"all(array(4, 0))", "BOOL true"},
      {"any(array(4, 0))", "BOOL false"},
      {"all(matrix(1 1, 1 0))", "BOOL[] [true,false]"},
      {"xor(true false true 00b, true true false true)", "BOOL[] [false,true,true,]"},
      {"xor(1 0, 0)", "BOOL[] [true,false]"},
      {"lshift(1 2, 3)", "INT[] [8,16]"},
      {"rshift(256, 4)", "INT 16"},
      {"mask(1 2 3, true false true)", "INT[] [,2,]"},
      {"mask(`a`b, false)", "SYMBOL[] [a,b]"},
      {"mask(1 2, true)", "INT[] [,]"},
  });
  // mask does not read numbers as truth values, so the INT vector 1 0 is refused even though its
  // length fits.
  expectErrors({{"xor(1 2, 1 2 3)", "xor: X and Y must have the same length."}, {"mask(1 2, 1 0)", "mask: Y must be BOOL."}});
}

TEST_F(ElementLogic, ClipLikeNumpy) {
  // Vector bounds apply position by position: 1 is raised to 2, 5 is raised to 6, and 9 already
  // lies within 0 to 10. The in-place form is checked by reading x again after the call.
  expectValues({
      {"clip(1 5 9, 2, 7)", "INT[] [2,5,7]"},
      {"clip(1 5 9, 2.5, 7)", "DOUBLE[] [2.5,5,7]"},  // numpy promotes to floating
      {"clip([1.0, 00F, 9.0], 2, 7)", "DOUBLE[] [2,,7]"},
      {"clip(1 5 9, 00i, 7)", "INT[] [1,5,7]"},  // a null bound leaves its side open
      {"clip(1 5 9, 2 6 0, 3 8 10)", "INT[] [2,6,9]"},
      {"rows(clip(matrix(1 9, [5, -3]), 0, 6))", "INT 2"},
      {"x = 1 5 9; clip!(x, 2, 7); x", "INT[] [2,5,7]"},
  });
  // clip may answer with a DOUBLE vector when a bound is 2.5, but clip! writes into the existing
  // INT vector and cannot change its type, so it must refuse.
  expectErrors({{"clip(1 2 3, 1 2, 5)", "clip: the bounds must be scalars or as long as X."},
                {"x = 1 5 9; clip!(x, 2.5, 7)", "clip!: bounds with a fraction can't be written into a INT vector."},
                {"clip(`a, 1, 2)", "clip does not support an argument of type SYMBOL."}});
}

}  // namespace vlm::element_logic_functions_test
