// What a value answers for the operations its class does not implement, and the code
// form of the scalars.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "engine/values/binary_scalar.h"
#include "engine/values/code_buffer.h"
#include "engine/values/function_def.h"
#include "engine/values/scalar.h"

namespace vlm::constant_defaults_test {

// A constant that implements only what the base requires.
class Bare : public Constant {
 public:
  Bare() : Constant(DF_SCALAR, DT_FUNCTIONDEF) {}
  // Both accessors hand out this very object, not a copy, through a pointer with the const cast
  // away.
  ConstantPtr getValue() const override { return const_cast<Bare*>(this); }
  ConstantPtr getInstance() const override { return getValue(); }
  std::string getString() const override { return "bare"; }
};

// Turns the outcome of a call into a string that EXPECT_EQ can compare. A call that returns
// normally yields the marker text, so a missing throw shows up as a mismatch; an exception of
// another type passes through and fails the test.
std::string thrownMessage(const std::function<void()>& call) {
  try {
    call();
  } catch (const RuntimeException& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST(ConstantDefaults, UnsupportedOperationsThrowTheirMessages) {
  ConstantPtr bare(new Bare());
  ByteArrayCodeBuffer buffer;
  EXPECT_EQ(thrownMessage([&] { bare->getExactItem(0); }), "getExactItem method not supported");
  EXPECT_EQ(thrownMessage([&] { bare->getMethod("area"); }), "getMethod not supported");
  EXPECT_EQ(thrownMessage([&] { bare->getOperator("+"); }), "getOperator not supported");
  EXPECT_EQ(thrownMessage([&] { bare->serialize(buffer); }), "code serialize method not supported");
  EXPECT_EQ(thrownMessage([&] { bare->serialize(nullptr, buffer); }), "code serialize method not supported");
  // Unlike the fixed texts above, this message carries the type and form that Bare gives its base,
  // so it changes with those constructor arguments.
  EXPECT_EQ(thrownMessage([&] { bare->getDecimal64(2); }), "Data type [20] form [0] does not implement `getDecimal64`");
  EXPECT_TRUE(buffer.bytes().empty());  // nothing written before the refusal
}

TEST(ConstantDefaults, ScalarsWriteTheirCodeForm) {
  struct Case {
    ConstantPtr value;
    std::string bytes;
  };
  // The lengths are given because the bytes start with zero, where a plain C string would end.
  // Three header bytes come first, then the value with its lowest byte first: Date(1) ends in 01
  // 00 00 00, and a null date in 00 00 00 80, the bytes of INT_NULL.
  const Case cases[] = {
      {new Date(1), std::string("\x00\x06\x00\x01\x00\x00\x00", 7)},
      {new Date(INT_NULL), std::string("\x00\x06\x00\x00\x00\x00\x80", 7)},
      {new Long(0x0102030405060708LL), std::string("\x00\x05\x00\x08\x07\x06\x05\x04\x03\x02\x01", 11)},
      {new NanoTimestamp(-1), std::string("\x00\x0e\x00", 3) + std::string(8, '\xff')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value->getString());
    ByteArrayCodeBuffer buffer;
    c.value->serialize(nullptr, buffer);  // the form with a heap passes it by
    EXPECT_EQ(buffer.bytes(), c.bytes);
  }
  ByteArrayCodeBuffer buffer;
  Point(1.5, -2.0).serialize(buffer);
  // Three header bytes and two 8-byte doubles make 19. This must be an ASSERT, since the memcpy
  // below reads 16 bytes from offset 3.
  ASSERT_EQ(buffer.bytes().size(), 19u);
  EXPECT_EQ(buffer.bytes().substr(0, 3), std::string("\x00\x23\x00", 3));
  double xy[2];
  std::memcpy(xy, buffer.bytes().data() + 3, 16);
  EXPECT_EQ(xy[0], 1.5);
  EXPECT_EQ(xy[1], -2.0);
}

}  // namespace vlm::constant_defaults_test
