/*
 * Checks that arithmetic steps chained together give the same bits as the separate operators, and
 * that unsuitable steps are turned down. Steps are recorded with add, whose output operand can
 * feed a later step, and value then yields the result. The expected result comes from nested
 * applyBinary calls on the same inputs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/ops/arithmetic_chain.h"
#include "engine/ops/elementwise.h"
#include "engine/ops/tests/ops_test_values.h"
#include "engine/util/util.h"

namespace vlm::ops_test {
namespace arithmetic_chain_test {

using ops::ArithmeticChain;
using ops::BinaryOp;

// Wraps a finished value as an operand; the operands of steps are filled in by add instead.
ArithmeticChain::Operand held(const ConstantPtr& value) {
  ArithmeticChain::Operand operand;
  operand.held = value;
  return operand;
}

TEST(ArithmeticChain, StepsInOnePassGiveTheBitsOfTheOperators) {
  // (x * 2.5 - y) + x * y over 300,001 elements (several threads, a partial last
  // block), nulls in both; x is read in blocks, having no contiguous storage.
  const int n = 300001;
  std::vector<double> xs(n), ys(n);
  for (int i = 0; i < n; ++i) {
    // Index 0 is null in both inputs. At index 1, x is -999.63 and y is 0.5, giving -2499.075 -
    // 0.5 - 499.815 = -2999.39.
    xs[i] = i % 97 == 0 ? DOUBLE_NULL : i * 0.37 - 1000.0;
    ys[i] = i % 89 == 0 ? DOUBLE_NULL : 1.0 / (i + 1);
  }
  // x owns this object; the raw pointer is kept to read blockReads at the end, while x is still
  // alive.
  auto* scattered = new ScatteredDoubles(xs);
  ConstantPtr x(scattered), y = doubles(ys), c = Util::createDouble(2.5);
  ArithmeticChain chain;
  ArithmeticChain::Operand scaled, less, product, sum;
  ASSERT_TRUE(chain.add(BinaryOp::MUL, held(x), held(c), scaled));
  ASSERT_TRUE(chain.add(BinaryOp::SUB, scaled, held(y), less));
  ASSERT_TRUE(chain.add(BinaryOp::MUL, held(x), held(y), product));
  ASSERT_TRUE(chain.add(BinaryOp::ADD, less, product, sum));
  ConstantPtr got = chain.value(sum);
  ConstantPtr want = ops::applyBinary(BinaryOp::ADD, ops::applyBinary(BinaryOp::SUB, ops::applyBinary(BinaryOp::MUL, x, c), y),
                                      ops::applyBinary(BinaryOp::MUL, x, y));
  std::vector<double> g = raw<double>(got, DT_DOUBLE), w = raw<double>(want, DT_DOUBLE);
  ASSERT_EQ(g.size(), w.size());
  // Comparing bytes is stricter than ==: it tells 0.0 from -0.0 and catches a difference in the
  // last bit of rounding.
  EXPECT_EQ(std::memcmp(g.data(), w.data(), g.size() * sizeof(double)), 0);
  EXPECT_TRUE(got->isNull(0));
  EXPECT_GT(scattered->blockReads.load(), 0);
}

// A refused add must return false and also leave its output operand not pending, so that it cannot
// pass for a recorded step.
TEST(ArithmeticChain, StepsTheOperatorAloneMustComputeAreRefused) {
  VectorPtr matrix = doubles({1, 2, 3, 4});
  matrix->reshape(2, 2);
  struct Case {
    const char* what;
    BinaryOp op;
    ConstantPtr left, right;
  };
  const Case cases[] = {
      {"two scalars", BinaryOp::ADD, Util::createDouble(1), Util::createDouble(2)},
      {"lengths that differ", BinaryOp::ADD, doubles({1, 2, 3}), doubles({1, 2})},
      {"a matrix", BinaryOp::MUL, matrix, Util::createDouble(2)},
      {"an INT vector read as DOUBLE", BinaryOp::MUL, ints({1, 2}), Util::createDouble(0.5)},
      {"a DATE vector", BinaryOp::ADD, vec(DT_DATE, std::vector<int>{1, 2}), Util::createInt(1)},
      {"a VOID null", BinaryOp::ADD, doubles({1, 2}), Util::createNullConstant(DT_VOID)},
      {"text", BinaryOp::ADD, doubles({1, 2}), Util::createString("a")},
      {"a comparison", BinaryOp::LT, doubles({1, 2}), Util::createDouble(2)},
      {"power", BinaryOp::POWER, doubles({1, 2}), Util::createDouble(2)},
  };
  for (const Case& c : cases) {
    // A new chain for each case keeps one case's steps from affecting the next.
    ArithmeticChain chain;
    ArithmeticChain::Operand step;
    EXPECT_FALSE(chain.add(c.op, held(c.left), held(c.right), step)) << c.what;
    EXPECT_FALSE(step.pending()) << c.what;
  }
}

}  // namespace arithmetic_chain_test
}  // namespace vlm::ops_test
