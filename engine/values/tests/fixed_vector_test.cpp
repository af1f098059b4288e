/*
 * Exercises typed vectors through the generic Vector interface: vectors are made by
 * Util::createVector, filled with typed appends or sets, and read back one element at a time, in
 * ranges, by position lists or as text. Three small builders supply INT, DOUBLE and LONG inputs,
 * and several tests run tables of cases over them. A recurring theme is the null flag, which may
 * lag behind the elements until hasNull() checks them, so the order of the two calls matters in
 * the assertions. The storage tests share process-wide state, the retained buffers of
 * memory_budget and the background page work, so they empty or await it before measuring and empty
 * it again at the end. The last tests cover matrices and element iterators built on the same
 * vectors.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/parallel/background.h"
#include "engine/tests/pages_on_request.h"
#include "engine/util/util.h"
#include "engine/values/decimal_scalar.h"
#include "engine/values/element_iterator.h"
#include "engine/values/fixed_vector.h"
#include "engine/values/scalar.h"
#include "engine/values/vector_storage.h"
#include "engine_support/mapped_buffers.h"
#include "engine_support/memory_budget.h"

namespace vlm::fixed_vector_test {

// Makes an empty vector with room for exactly these values and appends them as INTs; `type` stores
// the same numbers under another type, such as days in a DATE. The checks are EXPECT because a
// gtest ASSERT cannot be used in a function that returns a value.
VectorPtr intVector(std::initializer_list<int> values, int type = DT_INT) {
  VectorPtr v = Util::createVector(type, 0, static_cast<INDEX>(values.size()));
  std::vector<int> buf(values);
  EXPECT_TRUE(v->appendInt(buf.data(), static_cast<int>(buf.size())));
  return v;
}

// Starts without room, so the append itself has to grow the storage. NaN may be passed as well as
// DOUBLE_NULL; both count as null later on.
VectorPtr doubleVector(std::initializer_list<double> values) {
  VectorPtr v = Util::createVector(DT_DOUBLE, 0, 0);
  std::vector<double> buf(values);
  EXPECT_TRUE(v->appendDouble(buf.data(), static_cast<int>(buf.size())));
  return v;
}

VectorPtr longVector(std::initializer_list<long long> values) {
  VectorPtr v = Util::createVector(DT_LONG, 0, 0);
  std::vector<long long> buf(values);
  EXPECT_TRUE(v->appendLong(buf.data(), static_cast<int>(buf.size())));
  return v;
}

// A null element of every fixed-width type reads as the null of every width.
TEST(FixedVector, NullElementsReadAsTheNullOfEachWidth) {
  int types[] = {DT_BOOL, DT_CHAR,     DT_SHORT,     DT_INT,       DT_LONG,     DT_DATE,
                 DT_MONTH, DT_TIME,    DT_MINUTE,    DT_SECOND,    DT_DATETIME, DT_TIMESTAMP,
                 DT_NANOTIME, DT_NANOTIMESTAMP, DT_DATEHOUR, DT_FLOAT, DT_DOUBLE, DT_DECIMAL32,
                 DT_DECIMAL64, DT_DECIMAL128};
  for (int type : types) {
    SCOPED_TRACE(getDataTypeName(type));
    // Size 3 with a capacity of 0 is accepted: the vector still holds three elements, none of them
    // null. The final 2 is the scale that the decimal types need; it is passed for the other types
    // alike.
    VectorPtr v = Util::createVector(type, 3, 0, true, 2);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->getType(), type);
    EXPECT_FALSE(v->hasNull());
    v->setNull(1);
    EXPECT_TRUE(v->getNullFlag());
    EXPECT_TRUE(v->hasNull());
    EXPECT_TRUE(v->isNull(1));
    EXPECT_FALSE(v->isNull(0));
    // BOOL has no null constant of its own here: a null read as BOOL gives CHAR_NULL, a third
    // value besides 0 and 1.
    EXPECT_EQ(v->getBool(1), CHAR_NULL);
    EXPECT_EQ(v->getShort(1), SHORT_NULL);
    EXPECT_EQ(v->getInt(1), INT_NULL);
    EXPECT_EQ(v->getLong(1), LONG_NULL);
    EXPECT_EQ(v->getFloat(1), FLOAT_NULL);
    EXPECT_EQ(v->getDouble(1), DOUBLE_NULL);
    EXPECT_EQ(v->getString(1), "");
    EXPECT_TRUE(v->get(1)->isNull());
    EXPECT_EQ(v->get(1)->getType(), type);
    long long longs[3];
    // The range read must translate nulls just as the single reads above do, by replacing the null
    // of the stored width with LONG_NULL instead of widening its bits.
    ASSERT_TRUE(v->getLong(0, 3, longs));
    EXPECT_EQ(longs[0], 0);
    EXPECT_EQ(longs[1], LONG_NULL);
    // Overwriting the null clears the flag at the next check.
    v->setInt(1, 1);
    EXPECT_FALSE(v->hasNull());
    EXPECT_FALSE(v->getNullFlag());
  }
}

TEST(FixedVector, FloatingReadsTruncateAndNullWhatDoesNotFit) {
  // The same six values give different results by target. 1e300 is beyond INT, so it reads as
  // INT_NULL; as BOOL it is merely non-zero, so 1; as FLOAT it overflows to infinity, which is not
  // a null. NaN and DOUBLE_NULL both become the null of the target.
  VectorPtr v = doubleVector({1.9, -2.7, std::nan(""), DOUBLE_NULL, 1e300, 0.0});
  int ints[6];
  ASSERT_TRUE(v->getInt(0, 6, ints));
  EXPECT_EQ(std::vector<int>(ints, ints + 6), (std::vector<int>{1, -2, INT_NULL, INT_NULL, INT_NULL, 0}));
  char bools[6];
  ASSERT_TRUE(v->getBool(0, 6, bools));
  EXPECT_EQ(std::vector<char>(bools, bools + 6), (std::vector<char>{1, 1, CHAR_NULL, CHAR_NULL, 1, 0}));
  float floats[6];
  ASSERT_TRUE(v->getFloat(0, 6, floats));
  EXPECT_EQ(floats[3], FLOAT_NULL);
  EXPECT_TRUE(std::isinf(floats[4]));
  EXPECT_TRUE(v->hasNull());
}

TEST(FixedVector, IntegerReadsNarrowToTheLowBitsAndWidenNulls) {
  // 70000 is 65536 + 4464, so its low 16 bits read as the SHORT 4464. The null is handled before
  // narrowing: it turns into SHORT_NULL and not into the low bits of INT_NULL, which are 0.
  VectorPtr v = intVector({70000, INT_NULL, -1}, DT_DATE);
  short shorts[3];
  ASSERT_TRUE(v->getShort(0, 3, shorts));
  EXPECT_EQ(shorts[0], static_cast<short>(70000));
  EXPECT_EQ(shorts[1], SHORT_NULL);
  EXPECT_EQ(shorts[2], -1);
  double doubles[3];
  ASSERT_TRUE(v->getDouble(0, 3, doubles));
  EXPECT_EQ(doubles[1], DOUBLE_NULL);
  EXPECT_EQ(v->getLong(1), LONG_NULL);
}

TEST(FixedVector, ConstReadsPointIntoStorageOnlyWhenNoConversionIsNeeded) {
  VectorPtr v = intVector({1, 2, 3});
  int ibuf[3];
  // For the stored type the caller's buffer stays unused and the result points at the elements
  // themselves, so a caller must read through the returned pointer, not through the buffer it
  // passed.
  const int* direct = v->getIntConst(0, 3, ibuf);
  EXPECT_EQ(direct, static_cast<int*>(v->getDataArray()));
  long long lbuf[2];
  // LONG differs from the stored INT, so elements 1 and 2 are converted into lbuf as {2, 3}, and
  // index 1 of the result is element 2 of the vector.
  const long long* converted = v->getLongConst(1, 2, lbuf);
  EXPECT_EQ(converted, lbuf);
  EXPECT_EQ(converted[1], 3);
  // Two elements from the end, five are asked for. A const read has no way to return false, so it
  // throws; the range reads that fill a buffer return false instead.
  EXPECT_THROW(v->getIntConst(2, 5, ibuf), RuntimeException);
  // A CHAR vector read as BOOL must be normalised, so it is copied.
  VectorPtr c = Util::createVector(DT_CHAR, 2, 2);
  c->setChar(0, 5);
  char cbuf[2];
  EXPECT_EQ(c->getBoolConst(0, 2, cbuf), cbuf);
  EXPECT_EQ(cbuf[0], 1);
}

TEST(FixedVector, WritableBuffersAreTheStorageOnlyForTheSameType) {
  VectorPtr v = intVector({1, 2, 3});
  int ibuf[2];
  // Callers follow one protocol whatever they are given: take the pointer, write through it, then
  // pass it back to the matching setter. Here the pointer is the storage, so setInt receives its
  // own elements as source and must cope with that, and the vector must report the null written
  // through the pointer.
  int* p = v->getIntBuffer(1, 2, ibuf);
  EXPECT_EQ(p, static_cast<int*>(v->getDataArray()) + 1);
  p[0] = INT_NULL;
  ASSERT_TRUE(v->setInt(1, 2, p));
  EXPECT_TRUE(v->hasNull());
  double dbuf[2] = {7.9, 8.1};
  // With another type the writes land in dbuf and reach the vector only through setDouble, which
  // truncates 7.9 to 7 and 8.1 to 8. That also overwrites the null at position 1, leaving the
  // untouched 3 at the end.
  EXPECT_EQ(v->getDoubleBuffer(0, 2, dbuf), dbuf);
  ASSERT_TRUE(v->setDouble(0, 2, dbuf));
  EXPECT_EQ(v->getString(), "[7,8,3]");
  char cbuf[3];
  EXPECT_EQ(Util::createVector(DT_CHAR, 3, 3)->getBoolBuffer(0, 3, cbuf), cbuf);  // a CHAR is not a BOOL
  EXPECT_EQ(v->getIntBuffer(2, 5, ibuf), ibuf);  // outside the vector
  VectorPtr d = Util::createVector(DT_DECIMAL64, 2, 2, true, 3);
  long long lbuf[2];
  // For decimals the scale has to match as well as the type: at scale 3 the raw numbers can be
  // shared, while scale 2 needs rescaling and so goes through the caller's buffer.
  EXPECT_EQ(d->getDecimal64Buffer(0, 2, 3, lbuf), static_cast<long long*>(d->getDataArray()));
  EXPECT_EQ(d->getDecimal64Buffer(0, 2, 2, lbuf), lbuf);
  EXPECT_EQ(d->getLongBuffer(0, 2, lbuf), lbuf);  // raw decimals are not LONG values
  EXPECT_THROW(Util::createInt(1)->getDecimal32Buffer(0, 1, 2, ibuf), RuntimeException);
}

TEST(FixedVector, RangeAndScatteredReadsCheckPositions) {
  VectorPtr v = intVector({10, 20, 30});
  int buf[4] = {0, 0, 0, 0};
  // A range that leaves the vector is refused as a whole: start 2 with length 2 would need
  // position 3 of a vector of size 3.
  EXPECT_FALSE(v->getInt(2, 2, buf));
  EXPECT_FALSE(v->getInt(-1, 1, buf));
  // In a list of positions, by contrast, those outside are answered one by one with nulls and the
  // call succeeds, so -1 and 3 give INT_NULL between the values 30 and 10.
  INDEX positions[4] = {2, -1, 0, 3};
  ASSERT_TRUE(v->getInt(positions, 4, buf));
  EXPECT_EQ(std::vector<int>(buf, buf + 4), (std::vector<int>{30, INT_NULL, 10, INT_NULL}));
  // Writes outside differ by form: the single-element setter throws, having no result to return,
  // and the range setter returns false.
  EXPECT_THROW(v->setInt(3, 1), RuntimeException);
  EXPECT_FALSE(v->setInt(2, 2, buf));
}

TEST(FixedVector, TypedAppendsConvertOrRefuse) {
  VectorPtr d = Util::createVector(DT_DOUBLE, 0, 0);
  int ints[3] = {1, INT_NULL, 3};
  ASSERT_TRUE(d->appendInt(ints, 3));
  EXPECT_EQ(d->getDouble(1), DOUBLE_NULL);
  EXPECT_EQ(d->getDouble(2), 3.0);
  EXPECT_TRUE(d->getNullFlag());

  // A DATE takes whole numbers but no floating-point ones. The refused append must leave nothing
  // behind, hence the size check; the later LONG append then starts at position 0 and turns
  // LONG_NULL into the DATE null.
  VectorPtr date = Util::createVector(DT_DATE, 0, 0);
  double doubles[1] = {1.5};
  EXPECT_FALSE(date->appendDouble(doubles, 1));
  EXPECT_EQ(date->size(), 0);
  EXPECT_TRUE(date->appendLong(std::vector<long long>{LONG_NULL, 7}.data(), 2));
  EXPECT_TRUE(date->isNull(0));
  EXPECT_EQ(date->getInt(1), 7);

  VectorPtr b = Util::createVector(DT_BOOL, 0, 0);
  // Any non-zero number is stored as 1, so 5 reads back as 1, while the INT null stays a null
  // rather than becoming true.
  ASSERT_TRUE(b->appendInt(std::vector<int>{0, 5, INT_NULL}.data(), 3));
  EXPECT_EQ(b->getChar(1), 1);
  EXPECT_EQ(b->getChar(2), CHAR_NULL);
}

TEST(FixedVector, AppendValuesOfCompatibleTypes) {
  // The vector grows as [1], then 2 from 2.9, then 3 and a null, then the null constant. The
  // append from itself copies positions 0 and 1 while its own storage may move, so the source must
  // not be read through an outdated pointer. The refused appends add nothing: 7 elements plus the
  // repeated 4 twice make 9.
  VectorPtr v = intVector({1});
  EXPECT_TRUE(v->append(new Double(2.9)));
  EXPECT_TRUE(v->append(doubleVector({3.0, DOUBLE_NULL})));
  EXPECT_TRUE(v->append(Util::nullConstant()));
  EXPECT_TRUE(v->append(v, 0, 2));  // part of itself
  EXPECT_EQ(v->getString(), "[1,2,3,,,1,2]");
  EXPECT_FALSE(v->append(Util::createString("x")));
  EXPECT_FALSE(v->append(new Date(3)));  // a temporal value needs a cast
  VectorPtr dates = Util::createVector(DT_DATE, 0, 0);
  // Both temporal, yet a MONTH is not a DATE: the number 3 means different things in the two
  // types. A plain INT carries no unit and is stored as the day number.
  EXPECT_FALSE(dates->append(new Month(3)));
  EXPECT_TRUE(dates->append(new Int(3)));
  EXPECT_TRUE(v->appendRepeat(new Int(4), 2));
  EXPECT_EQ(v->size(), 9);
}

TEST(FixedVector, AnAppendSetsTheNullFlagExactlyWhenItAddsANull) {
  // A vector of the same type without a null is copied without a scan; a conversion
  // can make nulls of values that were none (a double beyond the INT range).
  VectorPtr longs = Util::createVector(DT_LONG, 0, 0);
  long long plain[] = {1, 2, 3}, withNull[] = {4, LONG_NULL};
  ASSERT_TRUE(longs->appendLong(plain, 3));
  VectorPtr nullLongs = Util::createVector(DT_LONG, 0, 0);
  ASSERT_TRUE(nullLongs->appendLong(withNull, 2));
  struct Case {
    const char* name;
    int type;
    VectorPtr source;
    bool flag;
  };
  const Case cases[] = {
      {"same type, no null", DT_LONG, longs, false},
      {"same type, a null", DT_LONG, nullLongs, true},
      {"converted, no null", DT_DOUBLE, longs, false},
      {"converted into a null", DT_INT, doubleVector({1.0, 1e12}), true},
      {"a NaN", DT_DOUBLE, doubleVector({1.0, std::nan("")}), true},
  };
  for (const Case& c : cases) {
    VectorPtr target = Util::createVector(c.type, 0, 0);
    ASSERT_TRUE(target->append(c.source, 0, c.source->size())) << c.name;
    // The flag has to be read before hasNull(), which may correct it; the other way round this
    // would no longer show what the append itself had set.
    EXPECT_EQ(target->getNullFlag(), c.flag) << c.name;
    EXPECT_EQ(target->hasNull(), c.flag) << c.name;
  }
}

TEST(FixedVector, GetByIndexGivesElementsAndNullsOutside) {
  VectorPtr v = intVector({10, 20, 30});
  // An index outside gives a null of the vector's own type instead of an error, and the same holds
  // inside a list of indexes and for a sub-vector running past the end.
  EXPECT_EQ(v->get(new Int(1))->getInt(), 20);
  ConstantPtr outside = v->get(new Int(7));
  EXPECT_TRUE(outside->isNull());
  EXPECT_EQ(outside->getType(), DT_INT);
  ConstantPtr picked = v->get(intVector({2, 0, 5}));
  EXPECT_EQ(picked->getString(), "[30,10,]");
  EXPECT_EQ(v->getSubVector(2, 3)->getString(), "[30,,]");
}

TEST(FixedVector, SubVectorsCopyTheRangeWithNullsOutsideAndTheRightNullFlag) {
  struct Case {
    const char* name;
    VectorPtr source;
    INDEX start, length;
    const char* text;
    bool nulls;
  };
  VectorPtr plain = longVector({1, 2, 3, 4, 5});
  // LLONG_MIN is the LONG null, so this vector holds a null at position 1 and serves ranges both
  // with and without it.
  VectorPtr holed = longVector({1, LLONG_MIN, 3, 4, 5});
  // The result has the requested length in each case, with nulls for positions that do not exist.
  // Start -1 and length 7 over five elements covers positions -1 to 5, which gives a null, the
  // values 1 to 5, and another null.
  const Case cases[] = {
      {"inside, no null", plain, 1, 3, "[2,3,4]", false},
      {"whole", plain, 0, 5, "[1,2,3,4,5]", false},
      {"empty", plain, 2, 0, "[]", false},
      {"past the end", plain, 3, 4, "[4,5,,]", true},
      {"before the start", plain, -2, 3, "[,,1]", true},
      {"around the vector", plain, -1, 7, "[,1,2,3,4,5,]", true},
      {"wholly outside", plain, 9, 2, "[,]", true},
      {"wholly before", plain, -5, 2, "[,]", true},
      {"a null inside", holed, 0, 3, "[1,,3]", true},
      {"a null-holding vector, range without one", holed, 2, 3, "[3,4,5]", false},
      {"doubles", doubleVector({1.5, 2.5}), 1, 1, "[2.5]", false},
  };
  for (const Case& c : cases) {
    VectorPtr sub = c.source->getSubVector(c.start, c.length);
    EXPECT_EQ(sub->getString(), c.text) << c.name;
    EXPECT_EQ(sub->size(), c.length) << c.name;
    EXPECT_EQ(sub->hasNull(), c.nulls) << c.name;
    // A range without nulls must end with its flag clear even if the source holds a null
    // elsewhere, as with positions 2 to 4 of `holed`. For ranges with nulls the hasNull() check
    // above is enough.
    if (!c.nulls) {
      EXPECT_FALSE(sub->getNullFlag()) << c.name;
    }
  }
  EXPECT_THROW(plain->getSubVector(0, -1), RuntimeException);
}

TEST(FixedVector, IndexedAssignment) {
  VectorPtr v = intVector({1, 2, 3, 4});
  // A scalar is written to each listed position; a vector of values, as in the next call, is
  // paired with the positions one to one and converted, 5.5 to 5 and DOUBLE_NULL to a null.
  EXPECT_TRUE(v->set(intVector({0, 2}), new Int(9)));
  EXPECT_EQ(v->getString(), "[9,2,9,4]");
  EXPECT_TRUE(v->set(intVector({1, 3}), doubleVector({5.5, DOUBLE_NULL})));
  EXPECT_EQ(v->getString(), "[9,5,9,]");
  // A BOOL vector as index is a mask, not a list of positions. {1,0,0,1} selects positions 0 and
  // 3, giving [0,5,9,0]; taken as positions it would have written 0 and 1 and left the null at the
  // end.
  VectorPtr mask = Util::createVector(DT_BOOL, 0, 0);
  mask->appendBool(std::vector<char>{1, 0, 0, 1}.data(), 4);
  EXPECT_TRUE(v->set(mask, new Int(0)));
  EXPECT_EQ(v->getString(), "[0,5,9,0]");
  EXPECT_FALSE(v->set(intVector({4}), new Int(1)));   // outside
  EXPECT_FALSE(v->set(intVector({0, 1}), intVector({1})));  // lengths differ
  EXPECT_FALSE(v->set(0, Util::createString("a")));
}

TEST(FixedVector, TextAndScript) {
  // Text shows a null as nothing between the commas, while a script must be readable as code and
  // keep the type, so it writes 00i for an INT null and the suffix l for LONG values.
  EXPECT_EQ(intVector({1, INT_NULL, 3})->getString(), "[1,,3]");
  EXPECT_EQ(intVector({1, INT_NULL, 3})->getScript(), "[1,00i,3]");
  VectorPtr b = Util::createVector(DT_BOOL, 0, 0);
  b->appendBool(std::vector<char>{1, 0}.data(), 2);
  EXPECT_EQ(b->getString(), "[true,false]");
  VectorPtr l = Util::createVector(DT_LONG, 2, 2);
  EXPECT_EQ(l->getScript(), "[0l,0l]");
  EXPECT_EQ(Util::createVector(DT_INT, 0, 0)->getScript(), "array(INT, 0)");
  // The number is the count of days since 1970.01.01, and day 20000 falls on 2024.10.04.
  EXPECT_EQ(intVector({20000}, DT_DATE)->getString(), "[2024.10.04]");
  VectorPtr p = Util::createPair(DT_INT);
  p->setInt(0, 1);
  p->setInt(1, 2);
  EXPECT_EQ(p->getForm(), DF_PAIR);
  EXPECT_EQ(p->getString(), "1 : 2");
  EXPECT_EQ(p->getScript(), "1:2");
}

TEST(FixedVector, EditsAndSearch) {
  VectorPtr v = intVector({5, 1, INT_NULL, 7});
  EXPECT_EQ(v->find(new Int(7)), 3);
  // A null can be searched for like a value, and in the order tests below it ranks under every
  // number: first when ascending, last when descending.
  EXPECT_EQ(v->find(new Int(INT_NULL)), 2);
  EXPECT_EQ(v->find(new Int(8)), -1);
  EXPECT_FALSE(v->isSorted(true));
  EXPECT_TRUE(intVector({INT_NULL, 1, 1, 4})->isSorted(true));
  // The second argument asks for strict order, so the repeated 1 that passed above fails here.
  EXPECT_FALSE(intVector({INT_NULL, 1, 1, 4})->isSorted(true, true));
  EXPECT_TRUE(intVector({4, 1, INT_NULL})->isSorted(false));
  v->reverse();
  EXPECT_EQ(v->getString(), "[7,,1,5]");
  // Positions refer to the vector before the removal: dropping 0 and 2 from [7,,1,5] leaves the
  // null and 5. An index outside makes the whole removal fail.
  EXPECT_TRUE(v->remove(intVector({0, 2})));
  EXPECT_EQ(v->getString(), "[,5]");
  EXPECT_FALSE(v->remove(intVector({9})));
  EXPECT_TRUE(v->resize(4));
  EXPECT_EQ(v->getString(), "[,5,,]");
  // A plain count removes from the end, so three of the four go and the leading null stays.
  // fillIfNull then replaces it with 8 and clears the flag.
  EXPECT_TRUE(v->remove(3));
  EXPECT_EQ(v->size(), 1);
  v->fillIfNull(new Int(8));
  EXPECT_EQ(v->getString(), "[8]");
  EXPECT_FALSE(v->getNullFlag());
  v->fill(0, 1, new Double(2.2));
  EXPECT_EQ(v->getInt(0), 2);
  EXPECT_THROW(v->fill(0, 3, new Int(1)), RuntimeException);
}

// Growth leaves the new room unwritten (it may be a released buffer full of old bytes):
// only what appends and resizes write shows.
TEST(FixedVector, GrowthOverUsedMemoryShowsOnlyWrittenElements) {
  constexpr long long kBytes = 16LL << 20;
  memory_budget::releaseRetained();
  void* dirty = memory_budget::allocate(kBytes);
  // The pattern is neither zero nor the LONG null, so old bytes showing through would be
  // recognised as a wrong value and not be mistaken for a fresh or null element.
  std::memset(dirty, 0x01, kBytes);
  memory_budget::release(dirty);  // kept: the growth to 2^21 elements takes it
  VectorPtr v = Util::createVector(DT_LONG, 0, 0);
  std::vector<long long> chunk(100000);
  for (int round = 0; round < 15; ++round) {
    // Values equal their positions across rounds, so element i must read i. Fifteen rounds of
    // 100000 end at 1499999, inside the 2^21 elements that the used buffer can hold.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = round * 100000LL + static_cast<long long>(i);
    ASSERT_TRUE(v->appendLong(chunk.data(), static_cast<int>(chunk.size())));
  }
  ASSERT_EQ(v->size(), 1500000);
  EXPECT_FALSE(v->hasNull());
  EXPECT_EQ(v->getLong(1499999), 1499999);
  // Shrinking leaves the last 500 values in memory, and growing back must write nulls over them.
  // Position 1499500 is the first of these and 1499499 the last element kept.
  EXPECT_TRUE(v->remove(500));
  EXPECT_TRUE(v->resize(1500000));
  EXPECT_TRUE(v->isNull(1499999));
  EXPECT_TRUE(v->isNull(1499500));
  EXPECT_EQ(v->getLong(1499499), 1499499);
  long long sum = 0;
  for (INDEX i = 0; i < 1499500; ++i) sum += v->getLong(i) == i;
  EXPECT_EQ(sum, 1499500);
  memory_budget::releaseRetained();
}

TEST(FixedVector, AVectorMadeWithRoomOverUsedMemoryShowsZerosThenWrittenElements) {
  constexpr INDEX kRoom = 1 << 21;  // 16 MB of LONG: the used buffer below serves it
  struct Case {
    INDEX size;
    INDEX capacity;
  };
  // The three sizes leave all, most or exactly one place of the room unused. In the last case the
  // single append fills the vector, so the count of nulls expected after the resize is 0.
  for (Case c : {Case{0, kRoom}, Case{1000, kRoom}, Case{kRoom - 1, kRoom}}) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << ", room " << c.capacity);
    memory_budget::releaseRetained();
    void* dirty = memory_budget::allocate(static_cast<size_t>(kRoom) * sizeof(long long));
    std::memset(dirty, 0x01, static_cast<size_t>(kRoom) * sizeof(long long));
    memory_budget::release(dirty);
    VectorPtr v = Util::createVector(DT_LONG, c.size, c.capacity);
    ASSERT_EQ(v->size(), c.size);
    ASSERT_EQ(v->capacity(), c.capacity);
    EXPECT_FALSE(v->hasNull());
    long long zeros = 0;
    for (INDEX i = 0; i < c.size; ++i) zeros += v->getLong(i) == 0;
    EXPECT_EQ(zeros, c.size);
    // Appended elements, then a resize into the rest of the room: nulls, not what was there.
    std::vector<long long> appended = {7, 8};
    // Just the first of the two values is appended, so the place after it must become null through
    // the resize.
    ASSERT_TRUE(v->appendLong(appended.data(), 1));
    EXPECT_EQ(v->getLong(c.size), 7);
    // Resizing to the existing capacity must not move to another buffer; otherwise the leftover
    // bytes this case is about would no longer be underneath.
    ASSERT_TRUE(v->resize(c.capacity));
    EXPECT_EQ(v->capacity(), c.capacity);
    long long nulls = 0;
    for (INDEX i = c.size + 1; i < c.capacity; ++i) nulls += v->isNull(i);
    EXPECT_EQ(nulls, c.capacity - c.size - 1);
    EXPECT_EQ(v->getLong(c.size), 7);
    if (c.size > 0) {
      EXPECT_EQ(v->getLong(c.size - 1), 0);
    }
  }
  memory_budget::releaseRetained();
}

TEST(FixedVector, AGrowingVectorHasThePagesPastItsAppendsBackedAhead) {
  // Batches of 512 KB and 1 MB (LONG and INT128 rows) into vectors that grow from
  // nothing to 24 MB: once a vector's buffer is 2 MB or more, the megabyte past its
  // last append is resident before the next append comes (the pages are asked for off
  // the appending thread), and the rows are as appended.
  for (int type : {DT_LONG, DT_INT128}) {
    SCOPED_TRACE(type);
    memory_budget::releaseRetained();  // every growth by a resize, into fresh pages
    const size_t width = type == DT_LONG ? 8 : 16;
    const INDEX batch = 65536;
    VectorPtr v = Util::createVector(type, 0, 0);
    std::vector<unsigned char> rows(batch * width);
    // INT128 rows are twice as wide and get half as many rounds, so both types append the same
    // number of bytes.
    for (int round = 0; round < 24 * 8 / static_cast<int>(width); ++round) {
      // All bytes of a row carry one number below 251, which fits a byte; the shift by 7 per round
      // makes neighbouring batches differ, so a batch copied to the wrong place is noticed.
      for (INDEX i = 0; i < batch; ++i) std::memset(&rows[i * width], (round * 7 + i) % 251, width);
      ASSERT_TRUE(v->appendBinary(rows.data(), batch, static_cast<int>(width)));
      // The pages are requested on another thread, so without waiting here the count below would
      // race with that work.
      parallel::awaitBackgroundWork();
      size_t end = static_cast<size_t>(v->size()) * width, room = static_cast<size_t>(v->capacity()) * width;
      // Small buffers, and those that are not mapped, are passed over, since the expectation does
      // not apply to them.
      if (room < (size_t(2) << 20) || !mapped_buffers::lengthOf(v->getDataArray())) continue;
      // The range ends at the capacity when less than a megabyte of room is left, so no address
      // past the buffer is looked at.
      auto [resident, pages] = test_support::residentPages(v->getDataArray(), end, std::min(room, end + (size_t(1) << 20)));
      EXPECT_EQ(resident, pages) << "after " << v->size() << " rows of room for " << v->capacity();
    }
    size_t wrong = 0;
    const auto* data = static_cast<const unsigned char*>(v->getDataArray());
    // Recomputes the pattern from the row number alone: r / batch is the round and r % batch the
    // place in it. Row 65537 is round 1, place 1, so its byte must be 8.
    for (INDEX r = 0; r < v->size(); ++r) wrong += data[r * width] != ((r / batch) * 7 + r % batch) % 251;
    EXPECT_EQ(wrong, 0u);
  }
  // A buffer under 2 MB asks for nothing ahead (a stream table's segments are backed
  // by their own steps).
  memory_budget::releaseRetained();
  // 131072 LONGs take 1 MB, half the size from which pages are asked for ahead; the 70000 appended
  // rows leave the rest of the room untouched.
  VectorPtr small = Util::createVector(DT_LONG, 0, 131072);
  std::vector<long long> values(70000, 5);
  ASSERT_TRUE(small->appendLong(values.data(), 70000));
  parallel::awaitBackgroundWork();
  if (mapped_buffers::lengthOf(small->getDataArray())) {
    EXPECT_EQ(test_support::residentPages(small->getDataArray(), 70000 * 8, 131072 * 8).first, 0u);
  }
  memory_budget::releaseRetained();
}

TEST(FixedVector, PagesAskedForAheadWithinAScopeAreAskedForWhenItEnds) {
  // A table's append holds the asks of its columns back until every column has grown:
  // inside the (nested) scopes nothing past the rows is backed, after the outermost the
  // megabyte past them is.
  if (!test_support::backsPagesOnRequest()) GTEST_SKIP() << "the system backs no pages on request";
  memory_budget::releaseRetained();
  VectorPtr v = Util::createVector(DT_LONG, 0, 0);
  std::vector<long long> rows(65536, 9);
  // Waits for the background work before counting, so a zero means that nothing was asked for and
  // not that the request is still under way.
  auto pastRows = [&] {
    parallel::awaitBackgroundWork();
    size_t end = static_cast<size_t>(v->size()) * 8;
    return test_support::residentPages(v->getDataArray(), end, end + (size_t(1) << 20));
  };
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(v->appendLong(rows.data(), 65536));  // 4 MB: grown past 2 MB
  if (!mapped_buffers::lengthOf(v->getDataArray())) GTEST_SKIP() << "the buffer comes from the heap here";
  // Eight batches of 65536 fill the capacity to the last element. With room left over, the next
  // append could land in pages already backed, and the zero expected inside the scopes would prove
  // nothing.
  ASSERT_EQ(v->capacity(), 524288);  // the next append grows it, into a room of fresh pages
  {
    vector_storage::PagesAheadAfterwards outer;
    {
      vector_storage::PagesAheadAfterwards inner;
      ASSERT_TRUE(v->appendLong(rows.data(), 65536));
    }
    // The inner scope has ended but the outer one is still open, so the request must still be held
    // back.
    EXPECT_EQ(pastRows().first, 0u);
    ASSERT_TRUE(v->appendLong(rows.data(), 65536));
    ASSERT_TRUE(v->appendLong(rows.data(), 65536));
    EXPECT_EQ(pastRows().first, 0u);
  }
  auto [resident, pages] = pastRows();
  EXPECT_EQ(resident, pages);
  // With pages of 4 KB a megabyte is 256 of them. This keeps the equality above from passing on an
  // empty range.
  EXPECT_GT(pages, 200u);
  memory_budget::releaseRetained();
}

TEST(FixedVector, CopiesAndEquality) {
  VectorPtr v = intVector({1, 2, INT_NULL});
  ConstantPtr copy = v->getValue();
  EXPECT_TRUE(v->equal(copy));
  EXPECT_EQ(v->hash(), copy->hash());
  // Changing the copy must not reach the original, so the two cannot share storage for writing.
  copy->setInt(0, 9);
  EXPECT_EQ(v->getInt(0), 1);
  EXPECT_FALSE(v->equal(copy));
  // Equal numbers under different types are not equal vectors.
  EXPECT_FALSE(v->equal(intVector({1, 2, INT_NULL}, DT_DATE)));
  ConstantPtr instance = v->getInstance();
  EXPECT_EQ(instance->size(), 3);
  EXPECT_EQ(instance->getType(), DT_INT);
  // NaN differs from itself in plain floating-point comparison, yet here it equals DOUBLE_NULL,
  // because both count as the same null.
  EXPECT_TRUE(doubleVector({std::nan(""), 1.0})->equal(doubleVector({DOUBLE_NULL, 1.0})));
}

TEST(FixedVector, CreateVectorAdoptsTheCallersBuffer) {
  // The buffer comes from malloc and is not freed here, because the vector takes it over. Three of
  // its four places are written; size 3 and capacity 4 tell the vector which part is valid.
  auto* data = static_cast<long long*>(std::malloc(sizeof(long long) * 4));
  for (int i = 0; i < 3; ++i) data[i] = i * 10;
  VectorPtr v = Util::createVector(DT_TIMESTAMP, 3, 4, true, 0, data);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->getDataArray(), data);
  EXPECT_EQ(v->capacity(), 4);
  EXPECT_EQ(v->getLong(2), 20);
  EXPECT_FALSE(Util::createVector(DT_INT, -1, 0));
}

// Vectors made with room for at most one element keep it in the vector itself: every way
// out of that room (appends, reserve, resize) moves the element into allocated storage
// whole, and the vector is released without freeing storage it never allocated.
TEST(FixedVector, OneElementVectorsGrowOutOfTheirOwnRoomKeepingTheElement) {
  // The three ways out of the built-in room are crossed with sizes and capacities of 0 and 1, so
  // the element arrives either by overwriting a made one or by an append.
  enum Growth { Appends, Reserve, Resize };
  for (Growth growth : {Appends, Reserve, Resize})
    for (INDEX size : {0, 1})
      for (INDEX capacity : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "growth " << growth << ", size " << size << ", capacity " << capacity);
        VectorPtr v = Util::createVector(DT_LONG, size, capacity);
        ASSERT_TRUE(v);
        if (size == 1) {
          EXPECT_EQ(v->getLong(0), 0);  // made elements are zero
        }
        long long first = 41;
        if (size == 1) {
          v->setLong(0, first);
        } else {
          ASSERT_TRUE(v->appendLong(&first, 1));
        }
        ASSERT_EQ(v->size(), 1);
        // Remembers where the single element lies now; the address must have changed once the
        // vector has outgrown that room.
        const void* inside = v->getDataArray();
        std::vector<long long> more(100);
        for (size_t i = 0; i < more.size(); ++i) more[i] = static_cast<long long>(i) * 3;
        if (growth == Appends) {
          ASSERT_TRUE(v->appendLong(more.data(), static_cast<int>(more.size())));
        } else if (growth == Reserve) {
          v->reserve(64);
          EXPECT_GE(v->capacity(), 64);
          ASSERT_TRUE(v->appendLong(more.data(), static_cast<int>(more.size())));
        } else {
          // Grows to 50, checks that the new places are null, then shrinks back to one, so the
          // following append must overwrite those nulls and start at position 1.
          ASSERT_TRUE(v->resize(50));
          EXPECT_TRUE(v->isNull(49));
          ASSERT_TRUE(v->resize(1));
          ASSERT_TRUE(v->appendLong(more.data(), static_cast<int>(more.size())));
        }
        EXPECT_NE(v->getDataArray(), inside);
        ASSERT_EQ(v->size(), 101);
        EXPECT_EQ(v->getLong(0), 41);
        for (size_t i = 0; i < more.size(); ++i) ASSERT_EQ(v->getLong(static_cast<INDEX>(i) + 1), more[i]);
      }
  // The widest element, and copies and windows of a one-element vector.
  VectorPtr wide = Util::createVector(DT_DECIMAL128, 0, 1, true, 3);
  // The raw number 1234567 at scale 3 is 1234.567. The copy is taken while the element still lies
  // inside the vector, so it needs its own element, untouched when the original grows.
  ASSERT_TRUE(wide->append(Util::createDecimal128(int128(1234567), 3), 0, 1));
  EXPECT_EQ(wide->getString(0), "1234.567");
  ConstantPtr copy = wide->getValue();
  ASSERT_TRUE(wide->append(Util::createDecimal128(int128(1), 3), 0, 1));
  EXPECT_EQ(copy->size(), 1);
  EXPECT_EQ(copy->getString(0), "1234.567");
  EXPECT_EQ(wide->getString(1), "0.001");
  long long seven = 7;
  VectorPtr single = Util::createVector(DT_LONG, 0, 1);
  ASSERT_TRUE(single->appendLong(&seven, 1));
  VectorPtr prefix = single->frozenPrefix(1, Util::createInt(0));
  ASSERT_TRUE(prefix);
  EXPECT_EQ(prefix->getLong(0), 7);
}

TEST(FixedVector, DecimalVectorsKeepTheirScale) {
  VectorPtr v = Util::createVector(DT_DECIMAL64, 0, 0, true, 2);
  ASSERT_TRUE(v->appendDouble(std::vector<double>{1.005, -2.5, DOUBLE_NULL}.data(), 3));
  EXPECT_EQ(v->getScale(), 2);
  EXPECT_EQ(v->getString(), "[1.00,-2.50,]");  // 1.005 is just below 1.005 in binary
  EXPECT_EQ(v->getDecimal32(1, 0), -3);          // half away from zero
  EXPECT_EQ(v->getInt(1), -2);                   // integers truncate
  EXPECT_DOUBLE_EQ(v->getDouble(1), -2.5);
  // 12345 at scale 3 is 12.345; brought to the vector's scale 2 it rounds half away from zero to
  // 12.35.
  ASSERT_TRUE(v->appendDecimal128(std::vector<int128>{12345}.data(), 1, 3));
  EXPECT_EQ(v->getString(3), "12.35");
  // The constructor takes the scale first and the raw number second, so this is 1.5, stored as 150
  // at scale 2. Util::createDecimal128 takes them the other way round.
  EXPECT_TRUE(v->append(new Decimal32(1, 15)));
  EXPECT_EQ(v->getString(4), "1.50");
  long long raw[2];
  const long long* direct = v->getDecimal64Const(0, 2, 2, raw);
  EXPECT_EQ(direct, static_cast<long long*>(v->getDataArray()));
  EXPECT_EQ(v->get(4)->getScale(), 2);
  EXPECT_EQ(v->getScript(), "decimal64([\"1.00\",\"-2.50\",NULL,\"12.35\",\"1.50\"], 2)");
  // Scale 12 would need a factor of 10^12, more than 32 bits hold, so the vector is refused with
  // an exception and not a null result.
  EXPECT_THROW(Util::createVector(DT_DECIMAL32, 1, 1, true, 12), RuntimeException);
  VectorPtr ints = intVector({1, 2});
  int asDecimal[2];
  ASSERT_TRUE(ints->getDecimal32(0, 2, 3, asDecimal));
  EXPECT_EQ(asDecimal[1], 2000);
}

TEST(Matrix, ShapeColumnsAndCells) {
  // Matrices give the column before the row, both in the size and in positions: this one has 2
  // columns of 3 rows.
  VectorPtr m = Util::createMatrix(DT_INT, 2, 3);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->getForm(), DF_MATRIX);
  EXPECT_EQ(m->columns(), 2);
  EXPECT_EQ(m->rows(), 3);
  EXPECT_TRUE(m->set(0, 0, intVector({1, 2, 3})));
  EXPECT_TRUE(m->set(1, 0, intVector({4, 5, 6})));
  EXPECT_FALSE(m->set(1, 1, intVector({7, 8, 9})));  // would run past the column
  EXPECT_TRUE(m->set(1, 2, new Int(60)));
  EXPECT_EQ(m->getColumn(1)->getString(), "[4,5,60]");
  EXPECT_EQ(m->getItem(0)->getString(), "[1,2,3]");
  EXPECT_EQ(m->get(1, 0)->getInt(), 4);
  // A single index selects a whole column, not a cell.
  EXPECT_EQ(m->get(new Int(1))->getString(), "[4,5,60]");
  EXPECT_EQ(m->getString(), "#0 #1\n-- --\n1  4\n2  5\n3  60\n");
  EXPECT_EQ(m->getScript(), "matrix([1,2,3], [4,5,60])");
  // The arguments are the first column and the number of columns, then the first row and the
  // number of rows: one column from 1 and two rows from 1 give 5 and 60.
  ConstantPtr window = m->getWindow(1, 1, 1, 2);
  EXPECT_EQ(window->getForm(), DF_MATRIX);
  EXPECT_EQ(window->getString(), "#0\n--\n5\n60\n");
  ConstantPtr copy = m->getValue();
  EXPECT_EQ(copy->columns(), 2);
  EXPECT_TRUE(copy->equal(m));
  EXPECT_FALSE(intVector({1, 2, 3})->reshape(2, 2));
  // The iterator steps by columns, so two steps exhaust this matrix and the third returns an empty
  // pointer.
  ConstantPtr it = m->getIterator(m);
  EXPECT_EQ(it->next()->getString(), "[1,2,3]");
  EXPECT_EQ(it->next()->getString(), "[4,5,60]");
  EXPECT_FALSE(it->next());
}

TEST(Matrix, LabelsShowInTheText) {
  VectorPtr m = Util::createMatrix(DT_DOUBLE, 2, 1);
  // With a single row, elements 0 and 1 are the first cells of the two columns.
  m->setDouble(0, 1.5);
  m->setDouble(1, 2.0);
  VectorPtr rows = intVector({20240}, DT_DATE);
  VectorPtr cols = Util::createVector(DT_INT, 0, 0);
  cols->appendInt(std::vector<int>{10, 20}.data(), 2);
  m->setRowLabel(rows);
  m->setColumnLabel(cols);
  // Row labels form a leading column with a blank header, and each column is as wide as its widest
  // entry. Day 20240 prints as 2025.06.01, and 2.0 drops its fraction.
  EXPECT_EQ(m->getString(), "           10  20\n---------- --- --\n2025.06.01 1.5 2\n");
}

TEST(ElementIterator, StaysAtItsEndAndGoesOnOverAnotherSourceFromWhereItIs) {
  VectorPtr levels = intVector({8, 7, 6});
  ConstantPtr it = levels->getIterator(levels);
  EXPECT_EQ(it->next()->getInt(), 8);
  ConstantPtr copy = levels->getValue();
  // The continued iterator takes over the position, here 1, but reads from the copy, so it gives 7
  // after the original has changed to 70. Advancing it does not move `it`, which reads its source
  // live and still gives position 1 next.
  ConstantPtr kept = static_cast<const ElementIterator&>(*it).continuedOver(copy);
  levels->setInt(1, 70);
  EXPECT_EQ(kept->next()->getInt(), 7);
  EXPECT_EQ(it->next()->getInt(), 70);
  EXPECT_EQ(it->next()->getInt(), 6);
  EXPECT_FALSE(it->next());
  // At its end it stays there, also when the source grows or it goes on over another.
  ASSERT_TRUE(levels->appendInt(std::vector<int>{50}.data(), 1));
  EXPECT_FALSE(it->next());
  // The ended state is carried over too, so the new iterator returns nothing although `copy` still
  // has its three elements.
  EXPECT_FALSE(static_cast<const ElementIterator&>(*it).continuedOver(copy)->next());
}

}  // namespace vlm::fixed_vector_test

