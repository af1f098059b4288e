// Scalars of one stored number: BOOL, CHAR, SHORT, INT, LONG, FLOAT, DOUBLE, the
// temporal types, enumerated integers, and the VOID and DURATION scalars.
//
// AbstractScalar<T> implements every read, write and conversion of the constant
// interface for a single stored value of storage type T (char, short, int,
// long long, float or double); the concrete classes add the type code, the text
// form and the creation of copies. A scalar is null when it holds the null of its
// storage width (a float or double NaN counts as null).
#pragma once

#include <string>

#include "engine/values/constant.h"
#include "engine/values/element_convert.h"
#include "engine/values/scalar_pool.h"

namespace vlm {

// A scalar indexed by `index`: a scalar index gives a copy of the scalar, an index
// vector a vector of the scalar's type with one copy of the value per index
// element; any other index form throws.
ConstantPtr scalarGetByIndex(const Constant& scalar, const ConstantPtr& index);

// The base of scalars that hold one number (integers, floating values, temporal
// values, decimals). Range and scattered reads repeat the one value; range writes
// accept exactly one element. Both go through the single-value operations that the
// derived class implements.
class NumericScalar : public Constant {
 public:
  using Constant::Constant;
  using Constant::isNull;
  using Constant::isValid;
  using Constant::getBool;
  using Constant::getChar;
  using Constant::getShort;
  using Constant::getInt;
  using Constant::getLong;
  using Constant::getIndex;
  using Constant::getFloat;
  using Constant::getDouble;

  INDEX getIndex() const override { return getInt(); }
  int getDecimal32(INDEX, int scale) const override { return getDecimal32(scale); }
  long long getDecimal64(INDEX, int scale) const override { return getDecimal64(scale); }
  int128 getDecimal128(INDEX, int scale) const override { return getDecimal128(scale); }
  using Constant::getDecimal32;
  using Constant::getDecimal64;
  using Constant::getDecimal128;

  bool isNull(INDEX start, int len, char* buf) const override;
  bool isValid(INDEX start, int len, char* buf) const override;
  bool getBool(INDEX start, int len, char* buf) const override;
  bool getChar(INDEX start, int len, char* buf) const override;
  bool getShort(INDEX start, int len, short* buf) const override;
  bool getInt(INDEX start, int len, int* buf) const override;
  bool getLong(INDEX start, int len, long long* buf) const override;
  bool getIndex(INDEX start, int len, INDEX* buf) const override;
  bool getFloat(INDEX start, int len, float* buf) const override;
  bool getDouble(INDEX start, int len, double* buf) const override;
  bool getDecimal32(INDEX start, int len, int scale, int* buf) const override;
  bool getDecimal64(INDEX start, int len, int scale, long long* buf) const override;
  bool getDecimal128(INDEX start, int len, int scale, int128* buf) const override;
  bool isNull(const INDEX*, int len, char* buf) const override { return isNull(0, len, buf); }
  bool isValid(const INDEX*, int len, char* buf) const override { return isValid(0, len, buf); }
  bool getBool(const INDEX*, int len, char* buf) const override { return getBool(0, len, buf); }
  bool getChar(const INDEX*, int len, char* buf) const override { return getChar(0, len, buf); }
  bool getShort(const INDEX*, int len, short* buf) const override { return getShort(0, len, buf); }
  bool getInt(const INDEX*, int len, int* buf) const override { return getInt(0, len, buf); }
  bool getLong(const INDEX*, int len, long long* buf) const override { return getLong(0, len, buf); }
  bool getIndex(const INDEX*, int len, INDEX* buf) const override { return getIndex(0, len, buf); }
  bool getFloat(const INDEX*, int len, float* buf) const override { return getFloat(0, len, buf); }
  bool getDouble(const INDEX*, int len, double* buf) const override { return getDouble(0, len, buf); }

  const char* getBoolConst(INDEX start, int len, char* buf) const override;
  const char* getCharConst(INDEX start, int len, char* buf) const override;
  const short* getShortConst(INDEX start, int len, short* buf) const override;
  const int* getIntConst(INDEX start, int len, int* buf) const override;
  const long long* getLongConst(INDEX start, int len, long long* buf) const override;
  const INDEX* getIndexConst(INDEX start, int len, INDEX* buf) const override;
  const float* getFloatConst(INDEX start, int len, float* buf) const override;
  const double* getDoubleConst(INDEX start, int len, double* buf) const override;
  const int* getDecimal32Const(INDEX start, int len, int scale, int* buf) const override;
  const long long* getDecimal64Const(INDEX start, int len, int scale, long long* buf) const override;
  const int128* getDecimal128Const(INDEX start, int len, int scale, int128* buf) const override;

  bool setBool(INDEX start, int len, const char* buf) override;
  bool setChar(INDEX start, int len, const char* buf) override;
  bool setShort(INDEX start, int len, const short* buf) override;
  bool setInt(INDEX start, int len, const int* buf) override;
  bool setLong(INDEX start, int len, const long long* buf) override;
  bool setFloat(INDEX start, int len, const float* buf) override;
  bool setDouble(INDEX start, int len, const double* buf) override;
  bool setDecimal32(INDEX start, int len, int scale, const int* buf) override;
  bool setDecimal64(INDEX start, int len, int scale, const long long* buf) override;
  bool setDecimal128(INDEX start, int len, int scale, const int128* buf) override;
  using Constant::setBool;
  using Constant::setChar;
  using Constant::setShort;
  using Constant::setInt;
  using Constant::setLong;
  using Constant::setFloat;
  using Constant::setDouble;
  using Constant::setDecimal32;
  using Constant::setDecimal64;
  using Constant::setDecimal128;

  ConstantPtr get(const ConstantPtr& index) const override { return scalarGetByIndex(*this, index); }
  using Constant::get;
};

template <class T>
class AbstractScalar : public NumericScalar {
 public:
  AbstractScalar(int type, T value) : NumericScalar(DF_SCALAR, type), val_(value) {}

  // Scripts make and drop these by the million: their memory comes from a per-thread
  // pool of small blocks.
  static void* operator new(std::size_t size) { return scalar_pool::allocate(size); }
  static void operator delete(void* block, std::size_t size) noexcept { scalar_pool::release(block, size); }

  T getRawValue() const noexcept { return val_; }

  // ---- reads -----------------------------------------------------------------------
  bool isNull() const override;
  char getBool() const override;
  char getChar() const override;
  short getShort() const override;
  int getInt() const override;
  long long getLong() const override;
  float getFloat() const override;
  double getDouble() const override;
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

  // ---- writes ----------------------------------------------------------------------
  // The null of the source width stores the null; other values are converted.
  void setBool(char val) override;
  void setChar(char val) override;
  void setShort(short val) override;
  void setInt(int val) override;
  void setLong(long long val) override;
  void setIndex(INDEX val) override;
  void setFloat(float val) override;
  void setDouble(double val) override;
  void setNull() override { val_ = nullValueOfStorage(); }
  void setDecimal32(INDEX index, int scale, int val) override;
  void setDecimal64(INDEX index, int scale, long long val) override;
  void setDecimal128(INDEX index, int scale, int128 val) override;
  using NumericScalar::setBool;
  using NumericScalar::setChar;
  using NumericScalar::setShort;
  using NumericScalar::setInt;
  using NumericScalar::setLong;
  using NumericScalar::setFloat;
  using NumericScalar::setDouble;
  using NumericScalar::setDecimal32;
  using NumericScalar::setDecimal64;
  using NumericScalar::setDecimal128;
  using NumericScalar::setNull;
  using NumericScalar::setIndex;
  bool set(INDEX index, const ConstantPtr& value, INDEX valueIndex) override;
  using NumericScalar::set;
  bool assign(const ConstantPtr& value) override;
  void fillIfNull(const ConstantPtr& value) override;
  bool add(INDEX start, INDEX len, long long inc) override;
  bool add(INDEX start, INDEX len, double inc) override;

  // Copies the value's bytes from byte `offset` into `buf`: the whole rest when it fits
  // (numElement 1, partial 0), otherwise as much as fits (numElement 0, partial the
  // bytes done). Answers the bytes written, or -1 for an offset beyond the value.
  int serialize(char* buf, int bufSize, INDEX indexStart, int offset, int& numElement, int& partial) const override;
  // Code form: one byte 0, the type code as two little-endian bytes, the value's bytes.
  void serialize(ByteArrayCodeBuffer& buffer) const override;
  using NumericScalar::serialize;

  // ---- identity ------------------------------------------------------------------------
  int compare(INDEX index, const ConstantPtr& target) const override;
  long long getAllocatedMemory() const override { return sizeof(T) <= 4 ? 24 : 32; }
  int getRawType() const override;
  uint64_t hash() const override;
  // Equal when the other value is a scalar of the same type holding the same value
  // (two nulls are equal).
  bool equal(const ConstantPtr& other) const override;
  std::string getString() const override;
  using NumericScalar::getString;
  // A typed null is "00" and the type's symbol ("00i"); other values are literals
  // with the type's suffix where the bare number would read as another type.
  std::string getScript() const override;

 protected:
  static T nullValueOfStorage();
  // Stores `v`, already converted to T; BOOL scalars keep 0, 1 or null.
  void store(T v);
  // The value getInstance gives (0 for every type but MONTH).
  virtual T instanceValue() const { return T(); }

  T val_;
};

extern template class AbstractScalar<char>;
extern template class AbstractScalar<short>;
extern template class AbstractScalar<int>;
extern template class AbstractScalar<long long>;
extern template class AbstractScalar<float>;
extern template class AbstractScalar<double>;

// Implements getValue (a fresh copy) and getInstance (a fresh object holding the
// instance value) for a scalar class D derived from B.
template <class D, class B>
class ScalarCopies : public B {
 public:
  using B::B;
  ConstantPtr getValue() const override {
    D* copy = new D(static_cast<const D&>(*this));
    copy->setFlags(flags::make(DF_SCALAR, this->getType(), this->getCategory()));
    return copy;
  }
  ConstantPtr getInstance() const override {
    D* copy = new D(static_cast<const D&>(*this));
    copy->setFlags(flags::make(DF_SCALAR, this->getType(), this->getCategory()));
    copy->val_ = this->instanceValue();
    return copy;
  }
};

class Bool : public ScalarCopies<Bool, AbstractScalar<char>> {
 public:
  explicit Bool(char value = 0) : ScalarCopies(DT_BOOL, value == CHAR_NULL ? CHAR_NULL : (value != 0)) {}
};

class Char : public ScalarCopies<Char, AbstractScalar<char>> {
 public:
  explicit Char(char value = 0) : ScalarCopies(DT_CHAR, value) {}
};

class Short : public ScalarCopies<Short, AbstractScalar<short>> {
 public:
  explicit Short(short value = 0) : ScalarCopies(DT_SHORT, value) {}
};

class Int : public ScalarCopies<Int, AbstractScalar<int>> {
 public:
  explicit Int(int value = 0) : ScalarCopies(DT_INT, value) {}

 protected:
  Int(int type, int value) : ScalarCopies(type, value) {}
};

// An INT carrying a name, used for the engine's enumerations; its text is the name.
class EnumInt : public ScalarCopies<EnumInt, Int> {
 public:
  EnumInt(std::string name, int value) : ScalarCopies(value), name_(std::move(name)) {}
  const std::string& getName() const noexcept { return name_; }
  std::string getString() const override { return name_; }
  std::string getScript() const override { return name_; }
  ConstantPtr getInstance() const override { return getValue(); }

 private:
  std::string name_;
};

class Long : public ScalarCopies<Long, AbstractScalar<long long>> {
 public:
  explicit Long(long long value = 0) : ScalarCopies(DT_LONG, value) {}

 protected:
  Long(int type, long long value) : ScalarCopies(type, value) {}
};

class Float : public ScalarCopies<Float, AbstractScalar<float>> {
 public:
  explicit Float(float value = 0) : ScalarCopies(DT_FLOAT, value) {}
};

class Double : public ScalarCopies<Double, AbstractScalar<double>> {
 public:
  explicit Double(double value = 0) : ScalarCopies(DT_DOUBLE, value) {}
};

// ---- temporal scalars ------------------------------------------------------------------
// 32-bit temporal values. Two temporal scalars are equal only when their types match.
class TemporalScalar : public Int {
 public:
  TemporalScalar(int type, int value) : Int(type, value) {}
  bool equal(const ConstantPtr& other) const override;
};

class Date : public ScalarCopies<Date, TemporalScalar> {
 public:
  explicit Date(int days = 0) : ScalarCopies(DT_DATE, days) {}
  // An invalid calendar date gives the null date.
  Date(int year, int month, int day);
  static std::string toString(int days);
  // A new DATE from text, or an empty pointer when the text is not a date.
  static ConstantPtr parseDate(const std::string& text);
};

class Month : public ScalarCopies<Month, TemporalScalar> {
 public:
  explicit Month(int months = 0) : ScalarCopies(DT_MONTH, months) {}
  Month(int year, int month) : ScalarCopies(DT_MONTH, static_cast<int>(year * 12LL + month - 1)) {}
  static std::string toString(int months);
  static ConstantPtr parseMonth(const std::string& text);

 protected:
  int instanceValue() const override { return 23999; }
};

class Time : public ScalarCopies<Time, TemporalScalar> {
 public:
  explicit Time(int millis = 0) : ScalarCopies(DT_TIME, millis) {}
  Time(int hour, int minute, int second, int millisecond)
      : ScalarCopies(DT_TIME, static_cast<int>(((hour * 60LL + minute) * 60 + second) * 1000 + millisecond)) {}
  static std::string toString(int millis);
  static ConstantPtr parseTime(const std::string& text);
};

class Minute : public ScalarCopies<Minute, TemporalScalar> {
 public:
  explicit Minute(int minutes = 0) : ScalarCopies(DT_MINUTE, minutes) {}
  Minute(int hour, int minute) : ScalarCopies(DT_MINUTE, static_cast<int>(hour * 60LL + minute)) {}
  static std::string toString(int minutes);
  static ConstantPtr parseMinute(const std::string& text);
};

class Second : public ScalarCopies<Second, TemporalScalar> {
 public:
  explicit Second(int seconds = 0) : ScalarCopies(DT_SECOND, seconds) {}
  Second(int hour, int minute, int second)
      : ScalarCopies(DT_SECOND, static_cast<int>((hour * 60LL + minute) * 60 + second)) {}
  static std::string toString(int seconds);
  static ConstantPtr parseSecond(const std::string& text);
};

class DateTime : public ScalarCopies<DateTime, TemporalScalar> {
 public:
  explicit DateTime(int seconds = 0) : ScalarCopies(DT_DATETIME, seconds) {}
  // Null when the date is invalid or the moment is outside the 32-bit range.
  DateTime(int year, int month, int day, int hour, int minute, int second);
  static std::string toString(int seconds);
  static ConstantPtr parseDateTime(const std::string& text);
};

class DateHour : public ScalarCopies<DateHour, TemporalScalar> {
 public:
  explicit DateHour(int hours = 0) : ScalarCopies(DT_DATEHOUR, hours) {}
  DateHour(int year, int month, int day, int hour);
  static std::string toString(int hours);
  static ConstantPtr parseDateHour(const std::string& text);
};

// 64-bit temporal values.
class LongTemporalScalar : public Long {
 public:
  LongTemporalScalar(int type, long long value) : Long(type, value) {}
  bool equal(const ConstantPtr& other) const override;
};

class Timestamp : public ScalarCopies<Timestamp, LongTemporalScalar> {
 public:
  explicit Timestamp(long long millis = 0) : ScalarCopies(DT_TIMESTAMP, millis) {}
  Timestamp(int year, int month, int day, int hour, int minute, int second, int millisecond);
  static std::string toString(long long millis);
  static ConstantPtr parseTimestamp(const std::string& text);
};

class NanoTime : public ScalarCopies<NanoTime, LongTemporalScalar> {
 public:
  explicit NanoTime(long long nanos = 0) : ScalarCopies(DT_NANOTIME, nanos) {}
  NanoTime(int hour, int minute, int second, int nanosecond)
      : ScalarCopies(DT_NANOTIME, (hour * 3600LL + minute * 60LL + second) * 1000000000LL + nanosecond) {}
  static std::string toString(long long nanos);
  static ConstantPtr parseNanoTime(const std::string& text);
};

class NanoTimestamp : public ScalarCopies<NanoTimestamp, LongTemporalScalar> {
 public:
  explicit NanoTimestamp(long long nanos = 0) : ScalarCopies(DT_NANOTIMESTAMP, nanos) {}
  NanoTimestamp(int year, int month, int day, int hour, int minute, int second, int nanosecond);
  static std::string toString(long long nanos);
  static ConstantPtr parseNanoTimestamp(const std::string& text);
};

// A new temporal scalar of temporal `type` holding `value` (narrowed to 32 bits for
// the 32-bit types); an empty pointer for a type that is not temporal.
ConstantPtr createTemporalScalar(int type, long long value);

// ---- VOID ---------------------------------------------------------------------------------
// The null of no type. The plain void (neither flag) carries the "nothing" marker:
// it stands for "no value" (a function without a result, an omitted argument); a
// default void marks a parameter that takes its default.
class Void : public Constant {
 public:
  explicit Void(bool explicitNull = false, bool isDefault = false);
  bool isDefault() const noexcept { return default_; }
  bool isNull() const override { return true; }
  ConstantPtr getValue() const override;
  ConstantPtr getInstance() const override { return getValue(); }
  std::string getString() const override { return ""; }
  std::string getScript() const override { return "NULL"; }
  uint64_t hash() const override { return 0x5bd1e995ULL; }
  bool equal(const ConstantPtr& other) const override;
  int compare(INDEX index, const ConstantPtr& target) const override { return target->isNull() ? 0 : -1; }
  ConstantPtr get(const ConstantPtr& index) const override { return scalarGetByIndex(*this, index); }
  long long getAllocatedMemory() const override { return 24; }

  // Every read gives the null of its width.
  char getBool() const override { return CHAR_NULL; }
  char getChar() const override { return CHAR_NULL; }
  short getShort() const override { return SHORT_NULL; }
  int getInt() const override { return INT_NULL; }
  long long getLong() const override { return LONG_NULL; }
  INDEX getIndex() const override { return INT_NULL; }
  float getFloat() const override { return FLOAT_NULL; }
  double getDouble() const override { return DOUBLE_NULL; }
  int128 getInt128() const override { return 0; }
  const unsigned char* getBinary() const override;
  int getDecimal32(int) const override { return INT_NULL; }
  long long getDecimal64(int) const override { return LONG_NULL; }
  int128 getDecimal128(int) const override { return DECIMAL128_NULL; }
  int getDecimal32(INDEX, int) const override { return INT_NULL; }
  long long getDecimal64(INDEX, int) const override { return LONG_NULL; }
  int128 getDecimal128(INDEX, int) const override { return DECIMAL128_NULL; }
  bool isNull(INDEX start, int len, char* buf) const override;
  bool isValid(INDEX start, int len, char* buf) const override;
  bool getBool(INDEX start, int len, char* buf) const override;
  bool getChar(INDEX start, int len, char* buf) const override;
  bool getShort(INDEX start, int len, short* buf) const override;
  bool getInt(INDEX start, int len, int* buf) const override;
  bool getLong(INDEX start, int len, long long* buf) const override;
  bool getIndex(INDEX start, int len, INDEX* buf) const override;
  bool getFloat(INDEX start, int len, float* buf) const override;
  bool getDouble(INDEX start, int len, double* buf) const override;
  bool getString(INDEX start, int len, std::string* buf) const override;
  bool getBinary(INDEX start, int len, int unitLength, unsigned char* buf) const override;
  bool getDecimal32(INDEX start, int len, int scale, int* buf) const override;
  bool getDecimal64(INDEX start, int len, int scale, long long* buf) const override;
  bool getDecimal128(INDEX start, int len, int scale, int128* buf) const override;

 private:
  bool default_;
};

// ---- DURATION -------------------------------------------------------------------------------
// A count of a time unit ("5m", "3d", "2B"). The null duration has the count INT_NULL.
class Duration : public Constant {
 public:
  Duration(int unit, int count) : Constant(DF_SCALAR, DT_DURATION), unit_(unit), count_(count) {}
  int getUnit() const noexcept { return unit_; }
  int getCount() const noexcept { return count_; }
  bool isNull() const override { return count_ == INT_NULL; }
  void setNull() override { count_ = INT_NULL; }
  int getInt() const override { return count_; }
  long long getLong() const override { return count_ == INT_NULL ? LONG_NULL : count_; }
  ConstantPtr getValue() const override { return new Duration(unit_, count_); }
  ConstantPtr getInstance() const override { return new Duration(unit_, 0); }
  std::string getString() const override;
  uint64_t hash() const override;
  bool equal(const ConstantPtr& other) const override;
  ConstantPtr get(const ConstantPtr& index) const override { return scalarGetByIndex(*this, index); }
  long long getAllocatedMemory() const override { return 24; }

  // A new duration from text such as "5m" or "-3d"; an empty pointer otherwise.
  static ConstantPtr parseDuration(const std::string& text);
  // The unit code of a unit name ("ns", "us", "ms", "s", "m", "H", "d", "w", "M", "y",
  // "B"); throws RuntimeException for an unknown name.
  static int getDuration(const std::string& unitName);

 private:
  int unit_;
  int count_;
};

}  // namespace vlm
