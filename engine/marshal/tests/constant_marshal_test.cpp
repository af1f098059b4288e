/*
 * Checks that a value written to bytes by the marshal code reads back as the same value, and that
 * bad bytes end in an error. The round-trip tests hand a value to expectRoundTrip(), which encodes
 * it, checks the leading flag and passes the decoded result to expectSame(); that recurses through
 * containers until expectSameElement() compares plain elements. sampleScalars() and vectorOf()
 * supply the inputs. Other tests edit encoded bytes, or drive the factories directly, where the
 * caller has to read the flag first because its form picks the unmarshal. Two hook streams repeat
 * the work through tiny buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/marshal/constant_marshal.h"
#include "engine/tables/keyed_table.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"

namespace vlm::constant_marshal_test {

std::string encode(const ConstantPtr& value) {
  DataOutputStream out;
  marshalConstant(value, out);
  // The size is passed because encodings hold zero bytes; building the string from the pointer
  // alone would stop at the first one.
  return std::string(out.data(), out.size());
}

// Bytes left over fail the test here, even if the value itself looks right: in a stream of several
// values they would be taken for the next flag.
ConstantPtr decode(const std::string& bytes) {
  DataInputStream in(bytes.data(), static_cast<int>(bytes.size()));
  ConstantPtr v = unmarshalConstant(in);
  EXPECT_EQ(in.remaining(), 0) << "the value should use every byte written for it";
  return v;
}

// Whether `b` is `a`: form, type, scale, shape, names and every element (nulls included).
void expectSame(const ConstantPtr& a, const ConstantPtr& b, const std::string& where);

// Compares one position of two vectors or scalars. It relies on expectSame() having checked type
// and size already, so the type of `a` decides how both sides are read.
void expectSameElement(const ConstantPtr& a, const ConstantPtr& b, INDEX i, const std::string& where) {
  std::string at = where + "[" + std::to_string(i) + "]";
  int type = a->getType();
  // An ANY element or an array row is a constant of its own, with its own form, type and scale, so
  // it goes back through expectSame() in full.
  if (type == DT_ANY || isArrayType(type)) {
    expectSame(a->get(i), b->get(i), at);
    return;
  }
  // Nullness is compared apart from the value, so a null that came back as an ordinary value is
  // reported as such.
  EXPECT_EQ(a->isNull(i), b->isNull(i)) << at;
  switch (getCategoryOf(type)) {
    case FLOATING: {
      double x = a->getDouble(i), y = b->getDouble(i);
      // Compares bits rather than using ==, which would treat 0.0 and -0.0 as equal and a NaN as
      // different from itself.
      EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << at;
      break;
    }
    case BINARY: EXPECT_EQ(std::memcmp(a->getBinary(i), b->getBinary(i), 16), 0) << at; break;
    // Each side is read at its own scale, so no rescaling hides a difference; the scales
    // themselves are compared in expectSame().
    case DENARY: EXPECT_TRUE(a->getDecimal128(i, a->getScale()) == b->getDecimal128(i, b->getScale())) << at; break;
    // All these types fit in a long, so one getter serves them, from BOOL to the temporal types.
    case LOGICAL: case INTEGRAL: case TEMPORAL: EXPECT_EQ(a->getLong(i), b->getLong(i)) << at; break;
    default: EXPECT_EQ(a->getString(i), b->getString(i)) << at; break;
  }
}

// The ASSERT lines guard what follows: form and type choose how `b` is read, and the size of `a`
// bounds the loops that index `b`. A failed ASSERT leaves just this call, so a caller carries on
// with its next part. `where` grows with the recursion, as in "table.qty[1]", to point at the
// element that differs.
void expectSame(const ConstantPtr& a, const ConstantPtr& b, const std::string& where) {
  ASSERT_TRUE(b) << where;
  ASSERT_EQ(b->getForm(), a->getForm()) << where;
  ASSERT_EQ(b->getType(), a->getType()) << where;
  EXPECT_EQ(b->getScale(), a->getScale()) << where;
  ASSERT_EQ(b->size(), a->size()) << where;
  switch (a->getForm()) {
    case DF_SCALAR:
      // The void samples share a form and a type and have no value to compare, so these two checks
      // are what tells "nothing", the default and the plain null apart.
      EXPECT_EQ(b->isNothing(), a->isNothing()) << where;
      EXPECT_EQ(b == Util::defaultConstant(), a == Util::defaultConstant()) << where;
      if (a->getType() == DT_ANY || a->getType() == DT_VOID) break;
      expectSameElement(a, b, 0, where);
      // For these types the whole-value getString() is checked as well as the indexed one used by
      // expectSameElement().
      if (a->getType() == DT_STRING || a->getType() == DT_BLOB || a->getType() == DT_SYMBOL ||
          a->getType() == DT_DURATION) {
        EXPECT_EQ(b->getString(), a->getString()) << where;
      }
      break;
    case DF_MATRIX:
      EXPECT_EQ(b->columns(), a->columns()) << where;
      EXPECT_EQ(static_cast<bool>(b->getRowLabel()), static_cast<bool>(a->getRowLabel())) << where;
      if (a->getRowLabel() && b->getRowLabel()) expectSame(a->getRowLabel(), b->getRowLabel(), where + ".rowLabel");
      if (a->getColumnLabel() && b->getColumnLabel())
        expectSame(a->getColumnLabel(), b->getColumnLabel(), where + ".columnLabel");
      // A matrix also holds its cells at flat positions, so after the labels it shares the vector
      // loop: 2 columns by 3 rows gives positions 0 to 5.
      [[fallthrough]];
    case DF_VECTOR:
    case DF_PAIR:
      for (INDEX i = 0; i < a->size(); ++i) expectSameElement(a, b, i, where);
      break;
    // Keys are compared position by position, so the decoded set must list them in the same order,
    // not merely hold the same members.
    case DF_SET: expectSame(a->keys(), b->keys(), where + ".keys"); break;
    case DF_DICTIONARY:
      EXPECT_EQ(dynamic_cast<const Dictionary*>(b.get())->isOrdered(),
                dynamic_cast<const Dictionary*>(a.get())->isOrdered());
      // Keys and values are two vectors matched by position; comparing both in order also proves
      // that each key kept its own value.
      expectSame(a->keys(), b->keys(), where + ".keys");
      expectSame(a->values(), b->values(), where + ".values");
      break;
    case DF_TABLE: {
      auto* ta = dynamic_cast<const Table*>(a.get());
      auto* tb = dynamic_cast<const Table*>(b.get());
      EXPECT_EQ(tb->getName(), ta->getName()) << where;
      // Has to stop here on a mismatch, since the loop below uses the column count of `ta` to
      // index `tb`.
      ASSERT_EQ(tb->columns(), ta->columns()) << where;
      for (INDEX c = 0; c < ta->columns(); ++c) {
        EXPECT_EQ(tb->getColumnName(c), ta->getColumnName(c)) << where;
        expectSame(ta->getColumn(c), tb->getColumn(c), where + "." + ta->getColumnName(c));
      }
      break;
    }
    default: break;
  }
}

void expectRoundTrip(const ConstantPtr& value, const std::string& name) {
  ASSERT_TRUE(value) << name;
  std::string bytes = encode(value);
  // Makes sure the two flag bytes exist before they are copied out.
  ASSERT_GE(bytes.size(), 2u);
  short flag;
  std::memcpy(&flag, bytes.data(), 2);
  // The flag holds the form in its high byte and the type in its low byte. An INT vector has form
  // 1 and type 4, so 1 * 256 + 4 = 260 = 0x0104, stored as the bytes 04 01.
  EXPECT_EQ(flag, value->getForm() * 256 + value->getType()) << name;
  expectSame(value, decode(bytes), name);
}

// Named scalars shared by the scalar, vector and hook stream tests; a type added here is covered
// by all three. Names appear in failure messages.
std::vector<std::pair<std::string, ConstantPtr>> sampleScalars() {
  const unsigned char bytes16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The string and the blob contain zero bytes and are given explicit lengths (34 and 3), so they
  // show that text is carried by length and not cut at a zero. The DECIMAL128 value is 2 to the
  // power of 100, which doesn't fit in 64 bits, so both halves of the number have to survive.
  std::vector<std::pair<std::string, ConstantPtr>> s = {
      {"bool", Util::createBool(1)},
      {"char", Util::createChar('z')},
      {"short", Util::createShort(-300)},
      {"int", Util::createInt(-123456)},
      {"long", Util::createLong(-9000000000LL)},
      {"float", Util::createFloat(1.25f)},
      {"double", Util::createDouble(-0.1)},
      {"string", Util::createString(std::string("a\0b with a long tail past 22 bytes", 34))},
      {"empty string", Util::createString("")},
      {"symbol", Util::createSymbol("AAPL")},
      {"blob", Util::createBlob(std::string("\x00\xff\x01", 3))},
      {"uuid", Util::createBinary16(DT_UUID, bytes16)},
      {"ipaddr", Util::createBinary16(DT_IP, bytes16)},
      {"int128", Util::createBinary16(DT_INT128, bytes16)},
      {"point", Util::createBinary16(DT_POINT, bytes16)},
      {"complex", Util::createBinary16(DT_COMPLEX, bytes16)},
      {"decimal32", Util::createDecimal32(-12345, 3)},
      {"decimal64", Util::createDecimal64(123456789012345LL, 9)},
      {"decimal128", Util::createDecimal128(static_cast<int128>(1) << 100, 38)},
      {"duration", Util::createDuration(5, 4)},
      {"null void", Util::nullConstant()},
      {"nothing", Util::voidConstant()},
      {"default", Util::defaultConstant()},
  };
  int temporal[] = {DT_DATE, DT_MONTH, DT_TIME, DT_MINUTE, DT_SECOND, DT_DATETIME, DT_DATEHOUR,
                    DT_TIMESTAMP, DT_NANOTIME, DT_NANOTIMESTAMP};
  // 1234 is the stored number itself, in whatever unit the type counts.
  for (int type : temporal) s.push_back({getDataTypeName(type), Util::createTemporal(type, 1234)});
  // nulls of every type
  int nullable[] = {DT_BOOL, DT_CHAR, DT_SHORT, DT_INT, DT_LONG, DT_FLOAT, DT_DOUBLE, DT_STRING, DT_SYMBOL,
                    DT_UUID, DT_IP, DT_INT128, DT_DATE, DT_TIMESTAMP, DT_NANOTIMESTAMP, DT_DATEHOUR};
  for (int type : nullable) s.push_back({"null " + getDataTypeName(type), Util::createNullConstant(type)});
  // A null decimal still has a scale. Passing 4 rather than the default lets expectSame() notice
  // if the scale is lost along with the value.
  for (int type : {DT_DECIMAL32, DT_DECIMAL64, DT_DECIMAL128})
    s.push_back({"null " + getDataTypeName(type), Util::createNullConstant(type, 4)});
  return s;
}

TEST(ConstantMarshal, ScalarsOfEveryTypeRoundTrip) {
  for (auto& [name, value] : sampleScalars()) expectRoundTrip(value, name);
}

// A vector of `type` holding the given scalars (converted to the type).
VectorPtr vectorOf(int type, const std::vector<ConstantPtr>& items, int scale = 0) {
  // For decimal types the caller must pass the scale of the items, as the default is 0. The check
  // below doesn't stop the test: a null result is returned and then caught by the ASSERT at the
  // top of expectRoundTrip().
  VectorPtr v = Util::createVectorFrom(type, items, scale);
  EXPECT_TRUE(v) << getDataTypeName(type);
  return v;
}

TEST(ConstantMarshal, VectorsOfEveryTypeRoundTrip) {
  for (auto& [name, value] : sampleScalars()) {
    int type = value->getType();
    if (type == DT_VOID) continue;  // the engine has no VOID vectors
    // The null sits between two values, so a reader that loses its place after a null would get
    // the third element wrong.
    std::vector<ConstantPtr> items = {value, Util::createNullConstant(type, value->getScale()), value};
    expectRoundTrip(vectorOf(type, items, value->getScale()), name + " vector");
  }
  // With a count of zero no elements follow, yet the type must still come back from the flag.
  // Fixed-size and text elements are both tried.
  expectRoundTrip(Util::createVector(DT_INT, 0), "empty INT vector");
  expectRoundTrip(Util::createVector(DT_STRING, 0), "empty STRING vector");
  // more elements than one chunk of the codec
  VectorPtr big = Util::createVector(DT_LONG, 10000);
  // Gives -3, 4, 11 and so on up to 69990. All values differ, so a chunk that is skipped, repeated
  // or swapped shows up at an exact index.
  for (INDEX i = 0; i < 10000; ++i) big->setLong(i, i * 7 - 3);
  big->setNull(5000);
  expectRoundTrip(big, "large LONG vector");
  VectorPtr texts = Util::createVector(DT_STRING, 0);
  std::vector<std::string> many;
  // Lengths run from 0 to 39 and letters from a to z, so chunks hold texts of uneven size. Item 0
  // is empty, and item 41 is a single 'p' (41 % 40 = 1, 41 % 26 = 15).
  for (int i = 0; i < 9000; ++i) many.push_back(std::string(i % 40, static_cast<char>('a' + i % 26)));
  ASSERT_TRUE(texts->appendString(many.data(), static_cast<int>(many.size())));
  expectRoundTrip(texts, "large STRING vector");
}

// Mixes a string, a whole INT vector and a decimal of scale 2 in one vector. The elements share no
// type, so each must come back with its own, and the decimal with its scale.
TEST(ConstantMarshal, AnyVectorsKeepTheirElementsWhole) {
  VectorPtr inner = vectorOf(DT_INT, {Util::createInt(1), Util::createInt(2)});
  VectorPtr any = Util::createVector(DT_ANY, 3);
  ASSERT_TRUE(any->set(0, Util::createString("x")));
  ASSERT_TRUE(any->set(1, inner));
  ASSERT_TRUE(any->set(2, Util::createDecimal64(5, 2)));
  expectRoundTrip(any, "ANY vector");
}

TEST(ConstantMarshal, PairsMatricesSetsDictionariesTables) {
  VectorPtr pair = Util::createPair(DT_INT);
  pair->setInt(0, 3);
  pair->setInt(1, 7);
  expectRoundTrip(pair, "pair");

  // The arguments are columns, then rows: 2 columns of 3 rows, 6 cells in all. The labels set
  // below have to match, with three for the rows and two for the columns.
  VectorPtr matrix = Util::createMatrix(DT_DOUBLE, 2, 3);
  for (INDEX i = 0; i < 6; ++i) matrix->setDouble(i, i * 1.5);
  matrix->setNull(4);
  // Run before the labels are set, so that a matrix without labels is also shown to come back
  // without a row label.
  expectRoundTrip(matrix, "matrix without labels");
  matrix->setRowLabel(vectorOf(DT_SYMBOL, {Util::createSymbol("r1"), Util::createSymbol("r2"), Util::createSymbol("r3")}));
  matrix->setColumnLabel(vectorOf(DT_DATE, {Util::createTemporal(DT_DATE, 1), Util::createTemporal(DT_DATE, 2)}));
  expectRoundTrip(matrix, "matrix with labels");

  SetPtr set = Util::createSet(DT_STRING, SymbolBasePtr(), 4);
  ASSERT_TRUE(set->append(vectorOf(DT_STRING, {Util::createString("b"), Util::createString("a")})));
  expectRoundTrip(set, "set");

  // The ordered property belongs to the dictionary and not to its keys or values, so both kinds
  // are encoded and expectSame() compares isOrdered().
  for (bool ordered : {false, true}) {
    DictionaryPtr dict = Util::createDictionary(DT_SYMBOL, SymbolBasePtr(), DT_ANY, SymbolBasePtr(), 0, 0, ordered);
    ASSERT_TRUE(dict->set(Util::createSymbol("k1"), Util::createInt(1)));
    // The value type is ANY, so one dictionary can hold a scalar under k1 and a vector under k2.
    ASSERT_TRUE(dict->set(Util::createSymbol("k2"), vectorOf(DT_DOUBLE, {Util::createDouble(2.5)})));
    expectRoundTrip(dict, ordered ? "ordered dictionary" : "dictionary");
  }

  TablePtr table = Util::createTable(
      {"sym", "qty", "price", "when"},
      {vectorOf(DT_SYMBOL, {Util::createSymbol("A"), Util::createSymbol("B")}),
       vectorOf(DT_INT, {Util::createInt(1), Util::createNullConstant(DT_INT)}),
       vectorOf(DT_DECIMAL64, {Util::createDecimal64(1234, 2), Util::createDecimal64(-5, 2)}, 2),
       vectorOf(DT_TIMESTAMP, {Util::createTemporal(DT_TIMESTAMP, 0), Util::createTemporal(DT_TIMESTAMP, -1)})});
  // The name is part of what expectSame() compares, so it must travel with the columns.
  table->setName("trades");
  expectRoundTrip(table, "table");
  expectRoundTrip(Util::createTable({"a"}, {Util::createVector(DT_INT, 0)}), "empty table");
}

// Key positions, table type and time column aren't looked at by expectSame(), so this test
// compares them itself.
TEST(ConstantMarshal, KeyedTablesKeepTheirKeysAndTimeColumn) {
  std::vector<ConstantPtr> columns{vectorOf(DT_INT, {Util::createInt(1), Util::createInt(2)}),
                                   vectorOf(DT_SYMBOL, {Util::createSymbol("a"), Util::createSymbol("b")}),
                                   vectorOf(DT_INT, {Util::createInt(7), Util::createInt(8)})};
  // The first table names its keys as sym, v, although v is column 0 and sym is column 1. Its key
  // positions are therefore 1, 0, and a codec that sorted them or assumed leading columns would
  // fail.
  std::vector<TablePtr> tables{new KeyedTable(columns, {"v", "sym", "time"}, {"sym", "v"}),
                               new IndexedTable(columns, {"v", "sym", "time"}, {"sym"}),
                               KeyedTable::latest(columns, {"v", "sym", "time"}, {"sym"}, "time", INDEXEDTBL)};
  for (const TablePtr& table : tables) {
    ConstantPtr back = decode(encode(table));
    ASSERT_TRUE(back->isTable());
    TablePtr t = back.as<Table>();
    EXPECT_EQ(t->getTableType(), table->getTableType());
    ASSERT_EQ(t->getKeyColumnCount(), table->getKeyColumnCount());
    for (int k = 0; k < t->getKeyColumnCount(); ++k) EXPECT_EQ(t->getKeyColumnIndex(k), table->getKeyColumnIndex(k));
    EXPECT_EQ(t.cast<KeyedTable>()->timeColumn(), table.cast<KeyedTable>()->timeColumn());
    // The arguments are column, then row: column 0 is v, whose row 1 holds 2.
    EXPECT_TRUE(t->get(0, 1)->equal(Util::createInt(2)));
  }
  // the body ends with key positions that must name columns
  std::string bytes = encode(tables[0]);
  // Keys are stored in the order sym, v, so the second position is that of v, which is 0. Changing
  // it to 9 points past the three columns.
  bytes[bytes.size() - 8] = 9;  // the second key's position
  DataInputStream in(bytes.data(), static_cast<int>(bytes.size()));
  try {
    unmarshalConstant(in);
    // Without this line a decoder that accepted the bytes would let the test pass, as the check in
    // the catch block would never run.
    ADD_FAILURE() << "no error";
  } catch (const RuntimeException& e) {
    EXPECT_NE(std::string(e.what()).find("a key column of a keyed TABLE is outside its columns"), std::string::npos)
        << e.what();
  }
}

// An array vector is built from running row ends and one flat vector of values. Ends 2, 2, 5 over
// the values 1 to 5 give row 0 = values 0 to 1, row 1 = nothing because its end equals the one
// before, and row 2 = values 2 to 4.
TEST(ConstantMarshal, ArrayVectorsKeepTheirRows) {
  // rows [1, 2], [] (the null row), [3, 4, 5]
  VectorPtr ints(new ArrayVector(vectorOf(DT_INT, {Util::createInt(2), Util::createInt(2), Util::createInt(5)}),
                                 vectorOf(DT_INT, {Util::createInt(1), Util::createInt(2), Util::createInt(3),
                                                   Util::createInt(4), Util::createInt(5)})));
  // The type code is the element type plus a base, so it still fits the low byte of the flag: 4 +
  // 64 = 68 for INT[].
  ASSERT_EQ(ints->getType(), DT_INT + DT_ARRAY_BASE);
  expectRoundTrip(ints, "INT[]");
  // Ends 1, 3 give the rows [0.001] and [null, -0.025]. The null lies inside a row here, unlike
  // the empty row above, and the scale 3 belongs to the values.
  VectorPtr decimals(new ArrayVector(
      vectorOf(DT_INT, {Util::createInt(1), Util::createInt(3)}),
      vectorOf(DT_DECIMAL64, {Util::createDecimal64(1, 3), Util::createNullConstant(DT_DECIMAL64, 3),
                              Util::createDecimal64(-25, 3)}, 3)));
  expectRoundTrip(decimals, "DECIMAL64[]");
  expectRoundTrip(Util::createTable({"id", "bids"}, {vectorOf(DT_INT, {Util::createInt(1), Util::createInt(2)}),
                                                     decimals}),
                  "table with an array vector column");
  expectRoundTrip(Util::createArrayVector(DT_DOUBLE + DT_ARRAY_BASE, 0, 0, 0, 0), "empty DOUBLE[]");
}

// Pins the exact bytes, which a round trip can't do: a change made alike in writer and reader
// would pass everywhere else. Two flag bytes, a four-byte count of 3 with the low byte first, then
// four bytes per element make 2 + 4 + 12 = 18. The null INT is the smallest 32-bit integer,
// 80000000 in hex.
TEST(ConstantMarshal, DocumentedIntVectorLayout) {
  VectorPtr v = vectorOf(DT_INT, {Util::createInt(1), Util::createInt(2), Util::createNullConstant(DT_INT)});
  EXPECT_EQ(encode(v), std::string("\x04\x01"
                                   "\x03\x00\x00\x00"
                                   "\x01\x00\x00\x00"
                                   "\x02\x00\x00\x00"
                                   "\x00\x00\x00\x80",
                                   18));
}

// One pair of factories serves three values of different forms, so nothing may be left over in a
// marshal, an unmarshal or the stream when the next value starts.
TEST(ConstantMarshal, SeveralValuesInOneStreamReadOneAfterAnother) {
  DataOutputStreamSP out(new DataOutputStream());
  ConstantMarshalFactory marshals(out);
  std::vector<ConstantPtr> values = {Util::createInt(42), vectorOf(DT_STRING, {Util::createString("x")}),
                                     Util::createTable({"a"}, {vectorOf(DT_LONG, {Util::createLong(9)})})};
  for (const auto& v : values) {
    // Starts from an error code so that the check below proves start() really set OK.
    IO_ERR ret = OTHERERR;
    ASSERT_TRUE(marshals.getConstantMarshal(v->getForm())->start(v, true, ret));
    EXPECT_EQ(ret, OK);
  }
  DataInputStreamSP in(new DataInputStream(out->data(), static_cast<int>(out->size())));
  ConstantUnmarshalFactory unmarshals(in, nullptr);
  for (const auto& v : values) {
    short flag = 0;
    // The caller reads the flag, since the form in its high byte decides which unmarshal to ask
    // for: 0x0104 >> 8 is 1, a vector. start() then receives the flag and goes on with the body.
    ASSERT_EQ(in->readShort(flag), OK);
    ConstantUnmarshal* u = unmarshals.getConstantUnmarshal(flag >> 8);
    ASSERT_NE(u, nullptr);
    IO_ERR ret = OTHERERR;
    ASSERT_TRUE(u->start(flag, true, ret)) << u->errorMessage();
    expectSame(v, u->getConstant(), "value in a row");
  }
  EXPECT_EQ(in->remaining(), 0);
  // A form outside the known range gives a null pointer rather than an exception, so callers that
  // take the form from input have to check it.
  EXPECT_EQ(marshals.getConstantMarshal(12), nullptr);
  EXPECT_EQ(unmarshals.getConstantUnmarshal(-1), nullptr);
}

// Every prefix of an encoding fails cleanly with END_OF_STREAM.
TEST(ConstantMarshal, TruncatedInputGivesAClearError) {
  std::vector<ConstantPtr> values = {
      Util::createString("hello"), Util::createDecimal128(7, 3),
      vectorOf(DT_STRING, {Util::createString("ab"), Util::createString("cd")}),
      Util::createTable({"a", "b"}, {vectorOf(DT_INT, {Util::createInt(1)}), vectorOf(DT_SYMBOL, {Util::createSymbol("s")})}),
      KeyedTable::latest({vectorOf(DT_INT, {Util::createInt(1)}), vectorOf(DT_INT, {Util::createInt(5)})}, {"k", "t"},
                         {"k"}, "t", KEYEDTBL)};
  for (const auto& v : values) {
    std::string bytes = encode(v);
    // Cuts start at 2 because the test reads the two flag bytes itself, and end one byte short of
    // the full encoding, so each body is incomplete.
    for (size_t cut = 2; cut < bytes.size(); ++cut) {
      DataInputStreamSP in(new DataInputStream(bytes.data(), static_cast<int>(cut)));
      short flag = 0;
      ASSERT_EQ(in->readShort(flag), OK);
      // A new stream and factory for each cut keep a failed read from affecting the next one.
      ConstantUnmarshalFactory factory(in, nullptr);
      ConstantUnmarshal* u = factory.getConstantUnmarshal(flag >> 8);
      // Begins as OK, so END_OF_STREAM below must have come from start().
      IO_ERR ret = OK;
      EXPECT_FALSE(u->start(flag, true, ret)) << cut;
      EXPECT_EQ(ret, END_OF_STREAM) << cut;
      EXPECT_NE(u->errorMessage().find("Truncated"), std::string::npos) << u->errorMessage();
    }
  }
}

// Each row breaks one rule of the layout. Type byte 0x32 is 50; flag bytes 04 80 form a negative
// short; scale byte 0x63 is 99; count ff ff ff ff is -1. The count ff ff ff 7f is a valid positive
// number with just four bytes behind it, so it has to end as truncated. The array rows have ends
// 3, 1, which go backwards, and a single end of 1 with two values.
TEST(ConstantMarshal, CorruptedHeadersGiveAClearError) {
  struct Case {
    const char* what;
    std::string bytes;
    // A part of the expected error text, not all of it. It ties the failure to the intended check,
    // so a case can't pass because some other check threw first.
    const char* message;
  } cases[] = {
      {"unknown type", std::string("\x32\x00\x00\x00\x00\x00", 6), "unknown data type code 50"},
      {"negative flag", std::string("\x04\x80", 2), "invalid flag"},
      {"reserved form", std::string("\x04\x07", 2), "data form code 7"},
      {"decimal scale", std::string("\x25\x00\x63\x00\x00\x00\x01\x00\x00\x00", 10), "scale 99"},
      {"negative count", std::string("\x04\x01\xff\xff\xff\xff", 6), "negative element count"},
      {"count beyond the data", std::string("\x04\x01\xff\xff\xff\x7f\x01\x00\x00\x00", 10), "Truncated"},
      {"void kind", std::string("\x00\x00\x07", 3), "invalid void kind"},
      {"pair size", std::string("\x04\x02\x01\x00\x00\x00\x05\x00\x00\x00", 10), "PAIR holds 2"},
      {"array row ends", std::string("\x44\x01\x02\x00\x00\x00\x03\x00\x00\x00\x01\x00\x00\x00"
                                      "\x03\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00", 30),
       "out of order"},
      {"array values beyond the rows", std::string("\x44\x01\x01\x00\x00\x00\x01\x00\x00\x00"
                                                   "\x02\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00", 22),
       "don't cover"},
      {"matrix shape", std::string("\x04\x03\x02\x00\x00\x00\x00\x03\x00\x00\x00" "\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00", 23), "MATRIX"},
  };
  for (const auto& c : cases) {
    DataInputStream in(c.bytes.data(), static_cast<int>(c.bytes.size()));
    try {
      unmarshalConstant(in);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const RuntimeException& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

// Flipping any single byte of an encoded table never crashes: it reads as some value or
// fails with an error.
TEST(ConstantMarshal, DamagedBytesNeverCrash) {
  TablePtr table = Util::createTable(
      {"s", "d"}, {vectorOf(DT_STRING, {Util::createString("abc"), Util::createString("")}),
                   vectorOf(DT_DECIMAL32, {Util::createDecimal32(1, 1), Util::createDecimal32(2, 1)}, 1)});
  std::string bytes = encode(table);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The masks flip the lowest bit, the top bit and all bits: a low byte of 3 turns into 2, 131
    // or 252. Lengths and counts thus become slightly wrong, far too large or, in their top byte,
    // negative.
    for (unsigned char x : {0x01, 0x80, 0xff}) {
      std::string damaged = bytes;
      damaged[i] = static_cast<char>(damaged[i] ^ x);
      DataInputStream in(damaged.data(), static_cast<int>(damaged.size()));
      try {
        // The result is ignored, since a changed byte may still make a valid value. An exception
        // of another type isn't caught and fails the test.
        unmarshalConstant(in);
      } catch (const RuntimeException&) {
      }
    }
  }
}

// Streams backed by hooks: small output buffers and input that arrives a few bytes at
// a time give the same bytes and values as memory.
class SmallBufferOutput : public DataOutputStream {
 public:
  SmallBufferOutput() : DataOutputStream(CUSTOM_STREAM) {}
  std::string sent;
  int writes = 0;

 protected:
  // Hands out the same 16 bytes on each call, so write() must have copied the previous contents
  // before they are filled again.
  char* getBuffer(size_t& capacity) override {
    capacity = sizeof(buffer_);
    return buffer_;
  }
  // Appends the filled part of the buffer to `sent`, which therefore holds the complete output in
  // order once the stream is flushed.
  IO_ERR write(size_t length) override {
    sent.append(buffer_, length);
    ++writes;
    return OK;
  }

 private:
  char buffer_[16];
};

class TrickleInput : public DataInputStream {
 public:
  explicit TrickleInput(std::string source) : DataInputStream(CUSTOM_STREAM, 2048), source_(std::move(source)) {}
  // Public so that a test can see how far the reader has pulled from the source.
  size_t consumed = 0;

 protected:
  IO_ERR read(char* buf, size_t length, size_t& actual) override {
    // Gives at most 3 bytes per call, whatever was asked for: a request for 8 gets 3, and the
    // reader has to come back for the rest. When the source is used up, it returns OK with zero
    // bytes.
    actual = std::min({length, size_t{3}, source_.size() - consumed});
    std::memcpy(buf, source_.data() + consumed, actual);
    consumed += actual;
    return OK;
  }

 private:
  std::string source_;
};

TEST(ConstantMarshal, HookStreamsCarryTheSameBytes) {
  ConstantPtr value = Util::createTable({"x"}, {vectorOf(DT_DOUBLE, {Util::createDouble(1), Util::createDouble(2)})});
  DataOutputStreamSP out(new SmallBufferOutput());
  ConstantMarshalFactory factory(out);
  IO_ERR ret;
  ASSERT_TRUE(factory.getConstantMarshal(DF_TABLE)->start(value, true, ret));
  // Has to come before `sent` is read, because bytes still waiting in the 16-byte buffer get there
  // through write().
  EXPECT_EQ(factory.getConstantMarshal(DF_TABLE)->flush(), OK);
  auto* small = static_cast<SmallBufferOutput*>(out.get());
  EXPECT_EQ(small->sent, encode(value));
  // The two doubles alone take 16 bytes and the flag adds 2, so the encoding can't fit in one
  // buffer.
  EXPECT_GT(small->writes, 1);

  TrickleInput in(small->sent + encode(Util::createInt(5)));
  expectSame(value, unmarshalConstant(in), "table through hooks");
  // The reader must stop exactly at the end of the first value. If it read ahead, bytes of the INT
  // that follows would already have been taken from the source.
  EXPECT_EQ(in.consumed, small->sent.size());
  expectSame(Util::createInt(5), unmarshalConstant(in), "second value through hooks");
}

TEST(ConstantMarshal, MemoryAndHookStreamsReadVectorsAlike) {
  // Memory streams read straight into the vector; hook streams append as bytes arrive.
  std::vector<std::pair<std::string, VectorPtr>> vectors;
  for (auto& [name, value] : sampleScalars()) {
    int type = value->getType();
    if (type == DT_VOID) continue;
    vectors.emplace_back(name + " with a null", vectorOf(type, {value, Util::createNullConstant(type, value->getScale())},
                                                         value->getScale()));
    // For the null samples this vector holds nulls despite its name, which is why the hasNull()
    // checks below compare with the source vector and not with a fixed answer.
    vectors.emplace_back(name + " without nulls", vectorOf(type, {value, value}, value->getScale()));
  }
  VectorPtr symbols = Util::createVector(DT_SYMBOL, 0);
  std::vector<std::string> names;
  // Every seventh name is empty and the others repeat 50 names (items 8 and 58 are both "s8"), so
  // a long column draws on few distinct symbols.
  for (int i = 0; i < 9000; ++i) names.push_back(i % 7 == 0 ? "" : "s" + std::to_string(i % 50));
  ASSERT_TRUE(symbols->appendString(names.data(), static_cast<int>(names.size())));
  vectors.emplace_back("large SYMBOL vector", symbols);
  for (auto& [name, vector] : vectors) {
    std::string bytes = encode(vector);
    ConstantPtr fromMemory = decode(bytes);
    TrickleInput trickle(bytes);
    ConstantPtr fromHook = unmarshalConstant(trickle);
    expectSame(vector, fromMemory, name + " from memory");
    expectSame(vector, fromHook, name + " through hooks");
    // hasNull() answers for the vector as a whole and isn't covered by expectSame(), so a reader
    // that stores the nulls but fails to report them is caught here.
    EXPECT_EQ(fromMemory->hasNull(), vector->hasNull()) << name;
    EXPECT_EQ(fromHook->hasNull(), vector->hasNull()) << name;
  }
}

TEST(ConstantMarshal, TextsOfAMemoryStreamAreChecked) {
  // A text length beyond the bytes left, and a negative one.
  std::string bytes = encode(vectorOf(DT_STRING, {Util::createString("abc"), Util::createString("de")}));
  std::string longer = bytes;
  // The text starts at byte 10, after its four-byte length, and 9 bytes follow: "abc", the second
  // length and "de". A length of 10 is one too many.
  longer[6] = 10;  // the first text's length (after flag and count): 3 -> 10, past the end
  std::string negative = bytes;
  // Four ff bytes make the length -1.
  std::memset(&negative[6], 0xff, 4);
  // The third case drops the last byte, so the first text is intact and the second one runs out.
  for (const std::string& damaged : {longer, negative, bytes.substr(0, bytes.size() - 1)}) {
    DataInputStream in(damaged.data(), static_cast<int>(damaged.size()));
    EXPECT_THROW(unmarshalConstant(in), RuntimeException);
  }
}

TEST(ConstantMarshal, WrongFormIsRefused) {
  DataOutputStreamSP out(new DataOutputStream());
  ConstantMarshalFactory factory(out);
  IO_ERR ret = OK;
  // An INT scalar is offered to the marshal for vectors. It must refuse through its return value,
  // `ret` and a message, not by throwing.
  EXPECT_FALSE(factory.getConstantMarshal(DF_VECTOR)->start(Util::createInt(1), true, ret));
  EXPECT_EQ(ret, INVALIDDATA);
  EXPECT_FALSE(factory.getConstantMarshal(DF_VECTOR)->errorMessage().empty());
  // Form 8 does have a marshal, unlike form 12 above, but its start() must refuse this scalar.
  EXPECT_FALSE(factory.getConstantMarshal(8)->start(Util::createInt(1), true, ret));
}

}  // namespace vlm::constant_marshal_test
