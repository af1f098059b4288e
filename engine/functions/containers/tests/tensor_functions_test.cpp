/*
 * Checks how script code builds, inspects and prints tensors, and which inputs are refused.
 * Builder cases compare the printed text, which shows the element type and the nesting of the
 * dimensions together. Refusals are matched by messages naming the offending element, counted from
 * 0. The last test hands a tensor straight to the marshaller and expects an exception.
 */
#include <string>

#include "engine/marshal/constant_marshal.h"
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::tensor_functions_test {

using script::test_support::ScriptTest;

class TensorBuiltin : public ScriptTest {};

// Each source gives its dimensions, its elements in row-major order and its type.
TEST_F(TensorBuiltin, BuildsFromVectorsMatricesTuplesAndTensors) {
  // Elements of mixed numeric types settle on one that holds them all: booleans beside INT become
  // 1 and 0, and INT beside DOUBLE becomes DOUBLE. A NULL in a tuple leaves an empty place in the
  // printed row.
  expectValues({
      {"tensor(1 2 3)", "INT TENSOR [1,2,3]"},
      {"tensor((1 2 3, 4 5 6))", "INT TENSOR [[1,2,3],\n [4,5,6]]"},
      // a matrix is column-major inside the engine: its rows come out as rows
      {"tensor(matrix(1 2, 3 4, 5 6))", "INT TENSOR [[1,3,5],\n [2,4,6]]"},
      {"tensor((matrix(1 2, 3 4), matrix(5 6, 7 8)))", "INT TENSOR [[[1,3],\n  [2,4]],\n\n [[5,7],\n  [6,8]]]"},
      {"tensor((true false, 1 2))", "INT TENSOR [[1,0],\n [1,2]]"},
      {"tensor((1 2, 2.5 4))", "DOUBLE TENSOR [[1,2],\n [2.5,4]]"},
      {"tensor((2024.01.01 2024.01.02, 2024.02.01 2024.02.02))", "DATE TENSOR [[2024.01.01,2024.01.02],\n [2024.02.01,2024.02.02]]"},
      {"tensor((1, NULL, 3))", "INT TENSOR [1,,3]"},
  });
}

TEST_F(TensorBuiltin, StacksTensorsAndAnswersShapeSizeFormAndFlatten) {
  // Stacking adds a leading dimension: three 2 by 2 tensors give shape 3,2,2 and 12 elements.
  run("t = tensor((tensor((1 2, 3 4)), tensor((5 6, 7 8)), tensor((9 10, 11 12))))");
  expectValues({
      {"shape(t)", "INT[] [3,2,2]"},
      {"size(t)", "INT 12"},
      {"form(t)", "INT 10"},
      {"typestr(t)", "STRING INT TENSOR"},
      {"flatten(t)", "INT[] [1,2,3,4,5,6,7,8,9,10,11,12]"},
      {"shape(matrix(1 2, 3 4, 5 6))", "INT PAIR 2 : 3"},
  });
}

TEST_F(TensorBuiltin, RefusesTextMixedRaggedAndOtherForms) {
  // Element 0 sets the shape and type that later elements are measured against, so the messages
  // blame element 1. Dates alone are accepted above; it is mixing them with INT that fails.
  expectErrors({
      {"tensor((1 2, 3 4 5))", "element 1 has shape [3] but element 0 has shape [2]"},
      {"tensor((1 2, `a`b))", "element 1 has type SYMBOL"},
      {"tensor(`a`b)", "the argument has type SYMBOL"},
      {"tensor((1 2, 2024.01.01 2024.01.02))", "element 1 has type DATE, which does not mix with the INT"},
      {"tensor(1)", "the argument is a SCALAR"},
      {"tensor(dict(1 2, 3 4))", "the argument is a DICTIONARY"},
  });
}

// Printing stays bounded however large the tensor is.
TEST_F(TensorBuiltin, PrintsLargeTensorsElided) {
  // Forty 50 by 50 matrices make 100000 elements, far more than 10000 characters could print in
  // full.
  std::string text = run("m = (1..2500).reshape(50:50); tensor(loop(x -> m + x, 1..40))")->getString();
  EXPECT_LT(text.size(), 10000u);
  EXPECT_NE(text.find("..."), std::string::npos);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  // The first block is m + 1, whose first row begins 1+1 and 51+1 because reshape fills column by
  // column.
  EXPECT_EQ(text.rfind("[[[2,52,", 0), 0u);
  EXPECT_EQ(run("tensor(1..50)")->getString(), "[1,2,3,4,5,6,7,8,9,10,...,41,42,43,44,45,46,47,48,49,50]");
}

TEST_F(TensorBuiltin, SerializationRefusesTensors) {
  DataOutputStream out;
  try {
    marshalConstant(run("tensor((1 2, 3 4))"), out);
    // Reached only when nothing was thrown; without it the test would pass even if serialization
    // succeeded.
    ADD_FAILURE() << "a tensor was serialized";
  } catch (const RuntimeException& e) {
    EXPECT_NE(std::string(e.what()).find("Can't serialize a tensor"), std::string::npos) << e.what();
  }
}

}  // namespace vlm::tensor_functions_test
