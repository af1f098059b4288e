// Parquet files written and read back: every storable type with nulls under every codec
// and DELTA_BINARY_PACKED, dictionary pages of SYMBOL columns, LIST levels of array
// vectors, row groups and pages, and damaged files refused without crashing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/script/tests/interpreter_test_support.h"
#include "engine/storage/parquet/file_reader.h"
#include "engine/storage/parquet/file_writer.h"
#include "engine/storage/parquet/schema_text.h"
#include "engine/values/array_vector.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

namespace vlm::parquet::file_test {

// Collects the chunks the writer hands to its sink, in call order, into one in-memory file image.
// The tests read this image back, cut it short or flip its bytes, so no disk is needed except in
// the descriptor tests.
std::string writeToString(const std::vector<ColumnSpec>& specs, const std::vector<VectorPtr>& columns,
                          const FileWriteOptions& options = FileWriteOptions()) {
  std::string out;
  writeParquet(specs, columns, options, [&](const char* p, size_t n) { out.append(p, n); });
  return out;
}

// Borrows the string's bytes without copying, so the pointer is valid only while the string lives
// and is not changed.
const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Parses the footer afresh on each call and takes the builder's type and scale from the file's own
// column, so a wrong type in the footer shows up in the caller's comparison. The index must be a
// valid column. The name "test" turns up in error messages, and the checksum test looks for it
// there.
VectorPtr readColumn(const std::string& file, int index) {
  ParquetFile f(u8(file), file.size(), "test");
  ColumnBuilder b(f.columns()[index], static_cast<INDEX>(f.rows()));
  f.readColumn(index, b);
  return b.finish();
}

// Same type, scale, length, nulls and values (floating values bit for bit).
void expectSameVector(const ConstantPtr& a, const ConstantPtr& b, const std::string& where) {
  // A failed ASSERT returns from this call only; the caller, including an outer level of the
  // recursion, goes on.
  ASSERT_EQ(a->getType(), b->getType()) << where;
  ASSERT_EQ(a->getScale(), b->getScale()) << where;
  // The sizes must agree before the loop, which indexes both vectors by the length of the first.
  ASSERT_EQ(a->size(), b->size()) << where;
  for (INDEX i = 0; i < a->size(); ++i) {
    std::string at = where + "[" + std::to_string(i) + "]";
    // A row of an array vector is itself a vector, so it is compared by recursion, nulls included,
    // and a failure inside it reads like "a[2][0]".
    if (isArrayType(a->getType())) {
      expectSameVector(a->get(i), b->get(i), at);
      continue;
    }
    ASSERT_EQ(a->isNull(i), b->isNull(i)) << at;
    // Nulls that agree need no value comparison; the lines below see only real values.
    if (a->isNull(i)) continue;
    if (a->getType() == DT_DOUBLE || a->getType() == DT_FLOAT) {
      // FLOAT values are widened to double first. Comparing bytes tells 0.0 from -0.0, which ==
      // would not, while two NaNs count as equal whatever their payload bits.
      double x = a->getDouble(i), y = b->getDouble(i);
      EXPECT_TRUE(std::memcmp(&x, &y, 8) == 0 || (std::isnan(x) && std::isnan(y))) << at;
    } else {
      // All remaining types are compared by their text, so one branch serves integers, temporal
      // types, UUIDs and decimals; the scale was already compared above.
      EXPECT_EQ(a->getString(i), b->getString(i)) << at;
    }
  }
}

class ParquetFileTest : public script::test_support::ScriptTest {};

// One row of the round-trip table: a script that yields the vector, and the type and scale the
// column is declared with. The scale is 0 except for decimals, where it must equal the scale given
// in the script.
struct TypeCase {
  const char* script;  // a vector with nulls
  int type;
  int scale;
};

const std::vector<TypeCase>& typeCases() {
  // Built once on the first call, so the returned reference stays valid for the whole run. The
  // LONG row multiplies by 4294967296 to push its values past 32 bits. Array offsets are
  // cumulative row ends: [2, 2, 5, 6] over six values gives the rows [1, 2], an empty one, [3, 4,
  // NULL] and [5].
  static const std::vector<TypeCase> cases = {
      {"[true, false, NULL, true, true, false, false, true, NULL]", DT_BOOL, 0},
      {"cast([1, NULL, -128 + 1, 127], CHAR)", DT_CHAR, 0},
      {"cast([1, NULL, -32767, 32767], SHORT)", DT_SHORT, 0},
      {"[1, NULL, -3, 2147483647, -2147483647]", DT_INT, 0},
      {"cast([1, NULL, -3, 2147483647], LONG) * 4294967296", DT_LONG, 0},
      {"[2024.01.02, NULL, 1970.01.01, 1900.03.04]", DT_DATE, 0},
      {"[2024.01M, NULL, 1999.12M]", DT_MONTH, 0},
      {"[13:30:00.001, NULL, 00:00:00.000]", DT_TIME, 0},
      {"[13:30m, NULL]", DT_MINUTE, 0},
      {"[13:30:00, NULL, 23:59:59]", DT_SECOND, 0},
      {"[2024.01.02T13:30:00, NULL, 1960.01.01T00:00:01]", DT_DATETIME, 0},
      {"[2024.01.02T13:30:00.123, NULL, 1960.01.01T00:00:00.001]", DT_TIMESTAMP, 0},
      {"[13:30:00.000000001, NULL]", DT_NANOTIME, 0},
      {"[2024.01.02T13:30:00.000000001, NULL, 1969.12.31T23:59:59.999999999]", DT_NANOTIMESTAMP, 0},
      {"datehour([2024.01.02T13:00:00, NULL])", DT_DATEHOUR, 0},
      {"cast([1.5, NULL, -2.25, 3e30], FLOAT)", DT_FLOAT, 0},
      {"[1.5, NULL, -2.25, 1e-300, 0.1]", DT_DOUBLE, 0},
      {"symbol([\"a\", \"\", \"b\", \"a\", \"ccc\"])", DT_SYMBOL, 0},
      {"[\"a\", \"\", \"h\u00e9llo\", \"a long text of many words\"]", DT_STRING, 0},
      {"blob([\"a\", \"\", \"xyz\"])", DT_BLOB, 0},
      {"uuid([\"5d212a78-cc48-e3b1-4235-b4d91473ee87\", \"\"])", DT_UUID, 0},
      {"ipaddr([\"192.168.1.1\", \"\", \"2001:db8::1\"])", DT_IP, 0},
      {"int128([\"e1671797c52e15f763380b45e841ec32\", \"\"])", DT_INT128, 0},
      {"complex(1 2 NULL, 3 4 NULL)", DT_COMPLEX, 0},
      {"point(1 2, 3 4)", DT_POINT, 0},
      {"decimal32([\"1.25\", NULL, \"-9.5\"], 3)", DT_DECIMAL32, 3},
      {"decimal64([\"1.25\", NULL, \"-123456789.5\"], 7)", DT_DECIMAL64, 7},
      {"decimal128([\"1.25\", NULL, \"-12345678901234567890.5\"], 12)", DT_DECIMAL128, 12},
      {"arrayVector([2, 2, 5, 6], [1, 2, 3, 4, NULL, 5])", DT_INT + DT_ARRAY_BASE, 0},
      {"arrayVector([1, 3], [2024.01.02T13:30:00.123, NULL, 2024.01.03T00:00:00.000])", DT_TIMESTAMP + DT_ARRAY_BASE, 0},
      {"arrayVector([2, 2], [1.5, NULL])", DT_DOUBLE + DT_ARRAY_BASE, 0},
  };
  return cases;
}

// Writes six files per case, three codecs with and without delta, and expects the same vector from
// each. The delta flag is also passed for types such as strings and doubles, where the values read
// must be the same too.
TEST_F(ParquetFileTest, EveryStorableTypeRoundTripsUnderEveryCodec) {
  for (const TypeCase& c : typeCases()) {
    ConstantPtr v = run(c.script);
    // Checks the table itself: a script that yields another type would otherwise be written under
    // a wrong column spec.
    ASSERT_EQ(v->getType(), c.type) << c.script;
    ColumnSpec spec{"c", c.type, c.scale};
    for (Codec codec : {Codec::Uncompressed, Codec::Lz4Raw, Codec::Zstd}) {
      for (bool delta : {false, true}) {
        FileWriteOptions options;
        options.tableName = "t";
        // One entry per column, in column order; this file has a single column.
        options.encodings = {ColumnEncoding{codec, delta}};
        std::string file = writeToString({spec}, {v.as<Vector>()}, options);
        VectorPtr back = readColumn(file, 0);
        expectSameVector(v, back, std::string(c.script) + " codec " + std::to_string(static_cast<int>(codec)) +
                                      (delta ? " delta" : ""));
      }
    }
  }
}

TEST_F(ParquetFileTest, FloatingNaNStaysAValueAndTheNullSentinelANull) {
  VectorPtr v = Util::createVector(DT_DOUBLE, 0, 3);
  // A NaN and the null sentinel go in through the raw array, so the script's own null handling
  // plays no part.
  double values[] = {std::nan(""), DOUBLE_NULL, 1.0};
  v->appendDouble(values, 3);
  VectorPtr back = readColumn(writeToString({{"x", DT_DOUBLE, 0}}, {v}), 0);
  // Reads the raw storage instead of asking isNull, which shows that the null comes back as the
  // sentinel itself. EXPECT_EQ works for p[1] because DOUBLE_NULL is an ordinary number; a NaN
  // would never equal itself.
  const double* p = static_cast<const double*>(back->getDataArray());
  EXPECT_TRUE(std::isnan(p[0]));
  EXPECT_EQ(p[1], DOUBLE_NULL);
  EXPECT_EQ(p[2], 1.0);
}

TEST_F(ParquetFileTest, BlobKeepsZeroBytes) {
  VectorPtr v = Util::createVector(DT_BLOB, 0, 2);
  // The explicit length 4 keeps the bytes after the first zero, where a plain literal would end at
  // "a". The second text is 1001 bytes long, and its closing "x" is lost if anything stops at a
  // zero.
  std::string texts[] = {std::string("a\0b\0", 4), std::string(1000, '\0') + "x"};
  v->appendString(texts, 2);
  VectorPtr back = readColumn(writeToString({{"b", DT_BLOB, 0}}, {v}), 0);
  EXPECT_EQ(back->getString(0), texts[0]);
  EXPECT_EQ(back->getString(1), texts[1]);
}

TEST_F(ParquetFileTest, FooterDescribesTheColumnsForOtherReaders) {
  // The four columns cover different footer shapes: a dictionary column, a temporal unit, a
  // decimal with a scale, and a nested LIST. The first three take one schema node each and the
  // array takes three, which with the root makes seven.
  std::vector<ColumnSpec> specs = {{"sym", DT_SYMBOL, 0}, {"ts", DT_TIMESTAMP, 0}, {"px", DT_DECIMAL64, 4},
                                   {"v", DT_INT + DT_ARRAY_BASE, 0}};
  std::vector<VectorPtr> cols = {run("symbol([\"a\", \"b\", \"a\"])").as<Vector>(),
                                 run("[2024.01.02T09:30:00.000, NULL, 2024.01.02T09:31:00.000]").as<Vector>(),
                                 run("decimal64([\"1.5\", \"2.25\", NULL], 4)").as<Vector>(),
                                 run("arrayVector([1, 1, 3], [7, 8, 9])").as<Vector>()};
  FileWriteOptions options;
  options.tableName = "quotes";
  std::string file = writeToString(specs, cols, options);
  ParquetFile f(u8(file), file.size(), "test");
  EXPECT_EQ(f.tableName(), "quotes");
  EXPECT_EQ(f.rows(), 3);
  const FileMetaData& m = f.metadata();
  // root, sym, ts, px, v (LIST), list, element
  ASSERT_EQ(m.schema.size(), 7u);
  EXPECT_EQ(m.schema[1].logicalType.kind, LogicalType::Kind::String);
  EXPECT_EQ(m.schema[2].logicalType.kind, LogicalType::Kind::Timestamp);
  EXPECT_EQ(m.schema[2].logicalType.unit, TimeUnit::Millis);
  EXPECT_EQ(m.schema[3].logicalType.scale, 4);
  // The precision follows from the type and not from the values: leafElement gives every DECIMAL64
  // column 18 digits.
  EXPECT_EQ(m.schema[3].logicalType.precision, 18);
  EXPECT_EQ(m.schema[4].logicalType.kind, LogicalType::Kind::List);
  EXPECT_EQ(m.schema[5].repetition, Repetition::Repeated);
  EXPECT_EQ(m.schema[6].name, "element");
  const RowGroup& g = m.rowGroups.at(0);
  // The SYMBOL column is dictionary-encoded after a dictionary page.
  EXPECT_TRUE(g.columns[0].dictionaryPageOffset.has_value());
  EXPECT_NE(std::find(g.columns[0].encodings.begin(), g.columns[0].encodings.end(), Encoding::RleDictionary),
            g.columns[0].encodings.end());
  // The bounds of a SYMBOL column are its texts, not the ids of its dictionary.
  EXPECT_EQ(g.columns[0].statistics.minValue, "a");
  EXPECT_EQ(g.columns[0].statistics.maxValue, "b");
  EXPECT_EQ(g.columns[1].statistics.nullCount, 1);
  EXPECT_EQ(g.columns[3].pathInSchema, (std::vector<std::string>{"v", "list", "element"}));
  // A LIST entry per row: the null row, one element, two elements.
  EXPECT_EQ(g.columns[3].numValues, 4);
  std::string tableName;
  // The first key-value entry holds the engine's own schema as text, with one entry per engine
  // column, so four here against the seven Parquet nodes. It restores types that Parquet nodes
  // alone do not tell apart, such as SYMBOL and STRING.
  std::vector<ColumnSpec> schema = decodeSchemaText(m.keyValues.at(0).value, &tableName);
  ASSERT_EQ(schema.size(), 4u);
  EXPECT_EQ(schema[2].scale, 4);
  EXPECT_EQ(schema[3].type, DT_INT + DT_ARRAY_BASE);
}

TEST_F(ParquetFileTest, RowGroupsAndPagesSplitLargeColumnsWithoutChangingThem) {
  // 1.6 MB of doubles: two pages; 70,000-row groups: three row groups.
  ConstantPtr x = run("x = double(1..200000); x[7] = NULL; x");
  // Yields 1000 distinct texts, "0" to "999", repeated through the column, so the dictionary is
  // much smaller than the data. Row 9, which held "10", becomes the empty text.
  ConstantPtr s = run("s = symbol(string((1..200000) % 1000)); s[9] = \"\"; s");
  // Each row has two elements while the values repeat every three, so the null moves about: [1,
  // NULL], [3, 1], [NULL, 3] and so on.
  ConstantPtr a = run("arrayVector((1..200000) * 2, take(1 NULL 3, 400000))");
  std::vector<ColumnSpec> specs = {{"x", DT_DOUBLE, 0}, {"s", DT_SYMBOL, 0}, {"a", DT_INT + DT_ARRAY_BASE, 0}};
  // 1 << 20 is 1,048,576 rows, more than the 200,000 written, so one group holds them all. With
  // 70,000 the groups take 70,000, 70,000 and 60,000 rows, and reading must join them in order.
  for (INDEX groupRows : {1 << 20, 70000}) {
    FileWriteOptions options;
    options.rowGroupRows = groupRows;
    std::string file = writeToString(specs, {x.as<Vector>(), s.as<Vector>(), a.as<Vector>()}, options);
    ParquetFile f(u8(file), file.size(), "test");
    EXPECT_EQ(f.metadata().rowGroups.size(), groupRows == 70000 ? 3u : 1u);
    expectSameVector(x, readColumn(file, 0), "x");
    expectSameVector(s, readColumn(file, 1), "s");
    expectSameVector(a, readColumn(file, 2), "a");
  }
}

TEST_F(ParquetFileTest, ColumnsReadCountAgainstTheMemoryLimitUntilReleased) {
  std::string file = writeToString({{"x", DT_DOUBLE, 0}, {"d", DT_DATE, 0}},
                                   {run("double(1..200000)").as<Vector>(), run("2024.01.01 + (1..200000)").as<Vector>()});
  // The baseline is taken after the file is built and the script vectors are gone, so the
  // difference below comes from the columns read.
  const long long before = memory_budget::used();
  {
    VectorPtr x = readColumn(file, 0), d = readColumn(file, 1);
    // A double takes 8 bytes and a date 4, so 200,000 rows need at least 2,400,000 bytes. The
    // builders may reserve more, hence "at least".
    EXPECT_GE(memory_budget::used() - before, 200000 * 12);
  }
  // Leaving the block destroyed both vectors. The exact comparison also catches a small charge
  // that is never given back.
  EXPECT_EQ(memory_budget::used(), before);
}

TEST_F(ParquetFileTest, FilesReadIntoOneBuilderConcatenateAndShareSymbols) {
  std::string f1 = writeToString({{"s", DT_SYMBOL, 0}}, {run("symbol([\"x\", \"y\"])").as<Vector>()});
  std::string f2 = writeToString({{"s", DT_SYMBOL, 0}}, {run("symbol([\"y\", \"\", \"z\"])").as<Vector>()});
  // Created for one row but given five, so the builder has to grow past the count it was told.
  ColumnBuilder b({"s", DT_SYMBOL, 0}, 1);
  // Each reader is a temporary that dies before the next file is opened, so what the builder has
  // gathered must not depend on it.
  for (const std::string* f : {&f1, &f2}) ParquetFile(u8(*f), f->size(), "test").readColumn(0, b);
  VectorPtr v = b.finish();
  expectSameVector(run("symbol([\"x\", \"y\", \"y\", \"\", \"z\"])"), v, "concatenated");
  // One base: the two "y" share an id.
  const int* ids = static_cast<const int*>(v->getDataArray());
  EXPECT_EQ(ids[1], ids[2]);
}

TEST_F(ParquetFileTest, ATypeMismatchOrAForeignFileIsRefused) {
  std::string file = writeToString({{"a", DT_INT, 0}}, {run("1 2 3").as<Vector>()});
  ParquetFile f(u8(file), file.size(), "test");
  // A builder of another type is refused even where the values would fit: INT is not widened to
  // LONG.
  ColumnBuilder wrong({"a", DT_LONG, 0}, 3);
  EXPECT_THROW(f.readColumn(0, wrong), RuntimeException);
  // A file without our schema key.
  FileMetaData meta;
  SchemaElement root;
  root.name = "schema";
  meta.schema = {root};
  std::string footer = encodeFileMetaData(meta);
  // Frames the footer as Parquet does: magic, footer, four-byte footer length, magic. The framing
  // is therefore right, and the refusal has to come from what the footer says. The length is
  // copied in host order, which matches the format on a little-endian machine.
  std::string foreign = std::string("PAR1") + footer;
  uint32_t len = static_cast<uint32_t>(footer.size());
  foreign.append(reinterpret_cast<const char*>(&len), 4);
  foreign += "PAR1";
  EXPECT_THROW(ParquetFile(u8(foreign), foreign.size(), "foreign"), RuntimeException);
}

// Every page carries the CRC-32 of its stored bytes: a changed bit anywhere before the
// footer (page headers and pages) is an error or reads the same values, never others.
TEST_F(ParquetFileTest, ChangedPageBytesAreRefusedByThePageChecksum) {
  std::vector<ColumnSpec> specs = {{"s", DT_SYMBOL, 0}, {"d", DT_DOUBLE, 0}, {"i", DT_INT, 0}};
  std::vector<VectorPtr> cols = {run("symbol(`a`b`a`c`b`a)").as<Vector>(), run("[1.5, NULL, 2.5, 3.5, -1.0, 0.0]").as<Vector>(),
                                 run("[1, 2, NULL, 4, 5, 6]").as<Vector>()};
  for (Codec codec : {Codec::Uncompressed, Codec::Lz4Raw}) {
    FileWriteOptions options;
    // One entry per column, all with the same codec and without delta.
    options.encodings.assign(specs.size(), ColumnEncoding{codec, false});
    std::string image = writeToString(specs, cols, options);
    uint32_t footer = 0;
    std::memcpy(&footer, image.data() + image.size() - 8, 4);
    // The last eight bytes are the footer length and the closing magic. In an image of 1000 bytes
    // with a footer of 300, the pages end at offset 692.
    size_t pagesEnd = image.size() - 8 - footer;
    // Starts after the four bytes of leading magic and stops before the footer, which the page
    // checksums do not cover.
    for (size_t offset = 4; offset < pagesEnd; ++offset) {
      std::string changed = image;
      changed[offset] = static_cast<char>(changed[offset] ^ 0x10);
      try {
        // All three columns are read for each changed byte, with the intact image as reference.
        // Once a column throws, the later ones are not tried for that offset.
        for (int c = 0; c < 3; ++c) expectSameVector(readColumn(image, c), readColumn(changed, c), std::to_string(offset));
      } catch (const RuntimeException& e) {
        EXPECT_NE(std::string(e.what()).find("Corrupt Parquet file 'test'"), std::string::npos) << e.what();
      }
    }
    // The search below needs the value's raw bytes in the file, which compressed pages need not
    // contain.
    if (codec != Codec::Uncompressed) continue;
    // A changed value byte itself is caught by the checksum, and the error says so.
    double value = 1.5;
    size_t at = image.find(std::string(reinterpret_cast<const char*>(&value), sizeof value));
    ASSERT_NE(at, std::string::npos);
    std::string changed = image;
    // On a little-endian machine this is the byte with the sign and the high exponent bits. 0x3F
    // becomes 0x3E, which turns 1.5 into 1.5 / 65536: a perfectly plausible double that no range
    // check would catch.
    changed[at + 7] = static_cast<char>(changed[at + 7] ^ 1);
    try {
      readColumn(changed, 1);
      // Reached only if the read did not throw.
      ADD_FAILURE() << "a changed value was read";
    } catch (const RuntimeException& e) {
      EXPECT_NE(std::string(e.what()).find("a page checksum does not match (column d)"), std::string::npos) << e.what();
    }
  }
}

// Writes `bytes` to a temporary file and opens it as a descriptor-backed ParquetFile.
ParquetFile openOnDisk(const std::string& bytes, const std::string& name) {
  // The process id keeps test processes that run at the same time from using each other's file.
  std::string path = (std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()) + ".parquet")).string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened for reading.
  std::ofstream(path, std::ios::binary) << bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The open descriptor keeps the file readable after its name is gone.
  std::filesystem::remove(path);
  return ParquetFile(storage::FileHandle(fd), path);
}

TEST_F(ParquetFileTest, FilesReadThroughADescriptorMatchTheirImage) {
  // A small file (read in one piece from its end) and one with 300 columns, whose
  // footer is larger than the piece read first.
  std::vector<ColumnSpec> specs = {{"s", DT_SYMBOL, 0}, {"d", DT_DOUBLE, 0}, {"a", DT_INT + DT_ARRAY_BASE, 0}};
  std::vector<VectorPtr> cols = {run("symbol(string((1..50000) % 7))").as<Vector>(),
                                 run("x = double(1..50000); x[3] = NULL; x").as<Vector>(),
                                 run("arrayVector((1..50000) * 2, take(1 NULL 3, 100000))").as<Vector>()};
  std::vector<ColumnSpec> wide;
  std::vector<VectorPtr> wideCols;
  for (int c = 0; c < 300; ++c) {
    // The long names are repeated for 300 columns and make the footer large, while each column
    // holds only four rows.
    wide.push_back({"column_with_a_long_name_" + std::to_string(c), DT_LONG, 0});
    wideCols.push_back(run("1 2 NULL " + std::to_string(c)).as<Vector>());
  }
  for (const auto& [specsOf, colsOf] : {std::pair{specs, cols}, std::pair{wide, wideCols}}) {
    std::string image = writeToString(specsOf, colsOf);
    ParquetFile f = openOnDisk(image, "descriptor");
    // An ASSERT, because the loop below uses the same index for both lists.
    ASSERT_EQ(f.columns().size(), specsOf.size());
    for (int c = 0; c < static_cast<int>(specsOf.size()); ++c) {
      ColumnBuilder b(f.columns()[c], static_cast<INDEX>(f.rows()));
      f.readColumn(c, b);
      // The reference is the same image read from memory, so this shows that both ways of reading
      // agree; other tests check the values against their source.
      expectSameVector(readColumn(image, c), b.finish(), specsOf[c].name);
    }
  }
  EXPECT_GT(writeToString(wide, wideCols).size(), 16384u);
  // Cut short at any point, the file lacks its footer or closing magic: an error.
  std::string image = writeToString(specs, cols);
  // 0 and 3 end inside the leading magic. 11 is one byte short of the two magics and the length
  // together. Size - 9 loses the closing eight bytes and one byte of the footer, and size - 1
  // breaks only the closing magic.
  for (size_t cut : {size_t(0), size_t(3), size_t(11), image.size() / 2, image.size() - 9, image.size() - 1}) {
    std::string shorter = image.substr(0, cut);
    // Opening and reading stand in one block, so the error may come from the constructor or from a
    // later column read.
    EXPECT_THROW(
        {
          ParquetFile f = openOnDisk(shorter, "cut");
          for (int c = 0; c < 3; ++c) {
            ColumnBuilder b(f.columns()[c], 4);
            f.readColumn(c, b);
          }
        },
        RuntimeException)
        << cut;
  }
}

TEST_F(ParquetFileTest, DamagedFilesFailCleanly) {
  std::vector<ColumnSpec> specs = {{"s", DT_SYMBOL, 0}, {"d", DT_DOUBLE, 0}, {"a", DT_INT + DT_ARRAY_BASE, 0},
                                   {"t", DT_STRING, 0}};
  std::vector<VectorPtr> cols = {run("symbol([\"a\", \"\", \"b\"])").as<Vector>(), run("[1.5, NULL, 2.0]").as<Vector>(),
                                 run("arrayVector([1, 1, 3], [7, NULL, 9])").as<Vector>(), run("[\"x\", \"\", \"yz\"]").as<Vector>()};
  for (Codec codec : {Codec::Uncompressed, Codec::Lz4Raw}) {
    FileWriteOptions options;
    options.encodings.assign(4, ColumnEncoding{codec, false});
    std::string good = writeToString(specs, cols, options);
    // Every byte flipped in turn, and every truncation: an error or some values, never a crash.
    for (size_t i = 0; i < good.size(); ++i) {
      // Variant 0 flips four bits of byte i; variant 1 keeps only the first i bytes, so i = 0
      // tries an empty file.
      for (int variant = 0; variant < 2; ++variant) {
        std::string bad = variant == 0 ? good : good.substr(0, i);
        if (variant == 0) bad[i] = static_cast<char>(bad[i] ^ 0x5A);
        // The values read are not checked, since a flipped byte may still decode. Only the two
        // exception types below are accepted: an oversized request may end as MemoryException,
        // while any other exception escapes and fails the test.
        try {
          ParquetFile f(u8(bad), bad.size(), "bad");
          // The column count comes from the damaged footer, which may name fewer or other columns
          // than were written.
          for (int c = 0; c < static_cast<int>(f.columns().size()); ++c) {
            // The fixed 4 keeps a damaged row count from setting the builder's initial size.
            ColumnBuilder b(f.columns()[c], 4);
            f.readColumn(c, b);
            b.finish();
          }
        } catch (const RuntimeException&) {
        } catch (const MemoryException&) {
        }
      }
    }
  }
}

}  // namespace vlm::parquet::file_test
