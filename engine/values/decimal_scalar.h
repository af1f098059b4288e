// Decimal scalars: an unscaled integer of 32, 64 or 128 bits with a scale.
// Decimal<int> is DECIMAL32, Decimal<long long> DECIMAL64, Decimal<int128> DECIMAL128.
#pragma once

#include <string>

#include "engine/values/scalar.h"

namespace vlm {

template <class T>
class Decimal : public NumericScalar {
 public:
  static constexpr int kType = sizeof(T) == 4 ? DT_DECIMAL32 : (sizeof(T) == 8 ? DT_DECIMAL64 : DT_DECIMAL128);

  // Value 0 at `scale`; a scale outside the type's range throws.
  explicit Decimal(int scale);
  Decimal(int scale, T rawValue);

  T getRawData() const noexcept { return val_; }
  void setRawData(T raw) noexcept { val_ = raw; }
  int getScale() const override { return scale_; }
  int getExtraParamForType() const override { return scale_; }
  int getRawType() const override { return getType(); }

  bool isNull() const override { return val_ == nullValueOf<T>(); }
  char getBool() const override;
  char getChar() const override;
  short getShort() const override;
  int getInt() const override;
  long long getLong() const override;
  float getFloat() const override;
  double getDouble() const override;
  // The value at another scale; reducing the scale rounds half away from zero and a
  // result that does not fit throws "Decimal math overflow.".
  int getDecimal32(int scale) const override;
  long long getDecimal64(int scale) const override;
  int128 getDecimal128(int scale) const override;
  using NumericScalar::isNull;
  using NumericScalar::getBool;
  using NumericScalar::getChar;
  using NumericScalar::getShort;
  using NumericScalar::getInt;
  using NumericScalar::getLong;
  using NumericScalar::getFloat;
  using NumericScalar::getDouble;
  using NumericScalar::getDecimal32;
  using NumericScalar::getDecimal64;
  using NumericScalar::getDecimal128;
  using NumericScalar::getString;

  void setBool(char val) override { setInteger(val); }
  void setChar(char val) override { setInteger(val); }
  void setShort(short val) override { setInteger(val); }
  void setInt(int val) override { setInteger(val); }
  void setLong(long long val) override { setInteger(val); }
  void setIndex(INDEX val) override { setInteger(val); }
  void setFloat(float val) override;
  void setDouble(double val) override;
  // Parses decimal text at this scale; bad text stores the null.
  void setString(const std::string& val) override;
  void setNull() override { val_ = nullValueOf<T>(); }
  void setDecimal32(INDEX index, int scale, int val) override;
  void setDecimal64(INDEX index, int scale, long long val) override;
  void setDecimal128(INDEX index, int scale, int128 val) override;
  using NumericScalar::setBool;
  using NumericScalar::setChar;
  using NumericScalar::setShort;
  using NumericScalar::setInt;
  using NumericScalar::setLong;
  using NumericScalar::setIndex;
  using NumericScalar::setFloat;
  using NumericScalar::setDouble;
  using NumericScalar::setString;
  using NumericScalar::setNull;
  using NumericScalar::setDecimal32;
  using NumericScalar::setDecimal64;
  using NumericScalar::setDecimal128;

  bool set(INDEX index, const ConstantPtr& value, INDEX valueIndex) override;
  using NumericScalar::set;
  // Takes the value of a number, a decimal or decimal text, rounded to this scale.
  // Answers false (and keeps the old value) when the value cannot be represented:
  // bad text, overflow, or a type that is not a number.
  bool assign(const ConstantPtr& value) override;
  void fillIfNull(const ConstantPtr& value) override;

  int compare(INDEX index, const ConstantPtr& target) const override;
  uint64_t hash() const override;
  // Equal to a decimal of the same type and the same value (1.0 equals 1.00).
  bool equal(const ConstantPtr& other) const override;
  std::string getString() const override;
  std::string getScript() const override;
  ConstantPtr getValue() const override { return new Decimal<T>(scale_, val_); }
  ConstantPtr getInstance() const override { return new Decimal<T>(scale_); }
  long long getAllocatedMemory() const override { return sizeof(T) <= 8 ? 32 : 48; }

 private:
  template <class S>
  void setInteger(S v);

  int scale_;
  T val_;
};

extern template class Decimal<int>;
extern template class Decimal<long long>;
extern template class Decimal<int128>;

using Decimal32 = Decimal<int>;
using Decimal64 = Decimal<long long>;
using Decimal128 = Decimal<int128>;

}  // namespace vlm
