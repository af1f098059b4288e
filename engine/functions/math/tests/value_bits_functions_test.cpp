// Sign bits, halves of 16-byte values, POINT and COMPLEX, keys, hash buckets and
// checksums.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::value_bits_functions_test {

using script::test_support::ScriptTest;
class ValueBitsBuiltins : public ScriptTest {};

TEST_F(ValueBitsBuiltins, SignsAndHalves) {
  // The rows run in order and share variables: p is set in one and read by those after it. Of the
  // 32 hex digits the first 16 are the high half, so 0a gives 10 and 14 gives 20. A half with all
  // bits set reads as -1 because LONG is signed. One null part makes the whole COMPLEX value null.
  expectValues({
      {"signbit([1.0, -1.0, -0.0, 0.0, 00F])", "BOOL[] [false,true,true,false,]"},
      {"signbit(-3 0 00i)", "BOOL[] [true,false,]"},
      {"highLong(int128(\"000000000000000a0000000000000014\"))", "LONG 10"},
      {"lowLong(int128(\"000000000000000a0000000000000014\"))", "LONG 20"},
      {"lowLong(int128(\"ffffffffffffffffffffffffffffffff\"))", "LONG -1"},
      {"highLong([int128(\"000000000000000a0000000000000014\"), int128(\"\")])", "LONG[] [10,]"},
      {"p = point(1.5 2.5, -3.0); lowDouble(p)", "DOUBLE[] [1.5,2.5]"},
      {"highDouble(p)", "DOUBLE[] [-3,-3]"},
      {"typestr(p)", "STRING POINT VECTOR"},
      {"c = complex(2, 00F); isNull(c)", "BOOL true"},
      {"highDouble(complex(2, 3))", "DOUBLE 3"},
      {"typestr(complex(2, 3))", "STRING COMPLEX"},
  });
  // A width of 16 bytes is not enough to be accepted: a UUID has it too, but lowDouble takes only
  // POINT and COMPLEX.
  expectErrors({{"highLong(1)", "highLong does not support an argument of type INT."},
                {"lowDouble(uuid(\"\"))", "lowDouble does not support an argument of type UUID."},
                {"point(1 2, 1 2 3)", "point: X and Y must have the same length."}});
}

TEST_F(ValueBitsBuiltins, KeysJoinRowsAndSortedKeysKeepOrder) {
  // Comparing the two isort results checks the order of the keys without fixing their bytes. With
  // its sign bit flipped, -1 becomes 7fffffff and sorts below 0 at 80000000. Texts end in two zero
  // bytes and an inner zero is followed by ff, so a prefix sorts before its extensions. In ks the
  // rows are (b,2), (a,1) and (a,0), so the first argument decides before the second and the order
  // is 2, 1, 0.
  expectValues({
      {"k = makeKey(1 1 2, `a`a`a); k[0] == k[1]", "BOOL true"},
      {"k[0] == k[2]", "BOOL false"},
      {"typestr(k)", "STRING BLOB VECTOR"},
      {"makeKey(\"ab\", \"c\") == makeKey(\"a\", \"bc\")", "BOOL false"},  // texts carry their length
      {"makeKey(0.0) == makeKey(-0.0)", "BOOL true"},
      {"typestr(makeKey(1, 2))", "STRING BLOB"},
      // Sorting by the sorted keys sorts by the values, nulls first, negatives before positives.
      {"x = [3, -1, 00i, 2000000000, -2000000000, 0]; isort(makeSortedKey(x)) == isort(x)", "BOOL[] [true,true,true,true,true,true]"},
      {"d = [1.5, -2.5, 00F, -0.5, 0.0, 1e300, -1e300]; isort(makeSortedKey(d)) == isort(d)", "BOOL[] [true,true,true,true,true,true,true]"},
      {"s = [\"b\", \"a\", \"\", \"ab\", \"a\\0\"]; isort(makeSortedKey(s)) == isort(s)", "BOOL[] [true,true,true,true,true]"},
      {"ks = makeSortedKey(`b`a`a, 2 1 0); isort(ks)", "INT[] [2,1,0]"},
  });
  // Only the sorted form refuses POINT; makeKey takes its 16 bytes as they are.
  expectErrors({{"makeKey(1 2, 1 2 3)", "makeKey: the vector arguments must have one length."},
                {"makeSortedKey(point(1, 2))", "makeSortedKey does not support values of type POINT."}});
}

TEST_F(ValueBitsBuiltins, HashBucketsAreStableAndInRange) {
  // Integers are widened to 64 bits and FLOAT to DOUBLE before hashing, so 12 and 12l, or 1.5 and
  // 1.5f, share a bucket. Both zeros are folded into one first. With 10000 inputs each of the 7
  // buckets has to be hit.
  expectValues({
      {"b = hashBucket(0..9999, 7); (min(b), max(b))", "INT[] [0,6]"},
      {"count(distinct(b))", "INT 7"},
      {"hashBucket(12, 7) == hashBucket(12l, 7)", "BOOL true"},
      {"hashBucket(`ab`cd`ab, 1000)[0] == hashBucket(\"ab\", 1000)", "BOOL true"},
      {"hashBucket(1.5, 1000) == hashBucket(1.5f, 1000)", "BOOL true"},
      {"hashBucket(0.0, 1000) == hashBucket(-0.0, 1000)", "BOOL true"},
  });
  expectErrors({{"hashBucket(1, 0)", "hashBucket: buckets must be a positive integer."}});
}

TEST_F(ValueBitsBuiltins, ChecksumsFollowTheValue) {
  // The checksum is a CRC-32 over the marshalled bytes, so the same numbers stored as INT and as
  // LONG give different results.
  expectValues({
      {"objectChecksum(1 2 3) == objectChecksum(1 2 3)", "BOOL true"},
      {"objectChecksum(1 2 3) == objectChecksum(1 2 4)", "BOOL false"},
      {"objectChecksum(1 2 3) == objectChecksum(1l 2l 3l)", "BOOL false"},  // the type is part of the value
      {"typestr(objectChecksum(dict(`a, 1)))", "STRING LONG"},
  });
}

}  // namespace vlm::value_bits_functions_test
