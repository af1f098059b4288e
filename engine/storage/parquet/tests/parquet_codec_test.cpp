// The Parquet building blocks: the Thrift compact codec of the footer, the RLE /
// bit-packed hybrid, DELTA_BINARY_PACKED and page compression, against known bytes
// from the format's own examples and by round trips over awkward inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/parquet/delta_binary_packed.h"
#include "engine/storage/parquet/page_compression.h"
#include "engine/storage/parquet/parquet_format.h"
#include "engine/storage/parquet/rle_hybrid.h"
#include "engine/storage/parquet/thrift_compact.h"
#include "engine_support/exceptions.h"

namespace vlm::parquet::codec_test {

// Takes ints so that bytes above 0x7F can be listed without a cast on each.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// The pointer refers to the string's own buffer, so the string must outlive it and stay unchanged.
const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(ParquetThrift, FieldHeadersUseShortDeltasAndLongIds) {
  ThriftWriter w;
  w.fieldI32(1, -1);       // delta 1, type I32, zigzag(-1) = 1
  w.fieldI64(20, 300);     // delta 19 > 15: long form, type I64, id zigzag(20) = 40
  w.fieldBool(21, true);   // the value lives in the type nibble
  w.finish();
  // Byte by byte: 0x15 is delta 1 with type 5, then the value 1. 0x06 is a zero delta with type 6,
  // followed by the id as 0x28 and 300 as zigzag 600, or D8 04. 0x11 is delta 1 with the type that
  // means true, and 0x00 ends the struct.
  EXPECT_EQ(w.bytes(), bytes({0x15, 0x01, 0x06, 0x28, 0xD8, 0x04, 0x11, 0x00}));

  ThriftReader r(u8(w.bytes()), w.bytes().size());
  int16_t id;
  ThriftType type;
  ASSERT_TRUE(r.nextField(id, type));
  EXPECT_EQ(id, 1);
  EXPECT_EQ(r.readI32(), -1);
  ASSERT_TRUE(r.nextField(id, type));
  EXPECT_EQ(id, 20);
  EXPECT_EQ(r.readI64(), 300);
  ASSERT_TRUE(r.nextField(id, type));
  EXPECT_EQ(id, 21);
  // A bool has no bytes of its own after the header, so the reader needs the type that nextField
  // returned.
  EXPECT_TRUE(r.readBool(type));
  EXPECT_FALSE(r.nextField(id, type));
}

TEST(ParquetThrift, FooterRoundTripKeepsEveryModelledField) {
  FileMetaData meta;
  // More than 32 bits hold, so a row count narrowed on the way would show.
  meta.numRows = 5'000'000'000LL;
  SchemaElement root;
  root.name = "schema";
  root.repetition = Repetition::Required;
  root.numChildren = 2;
  SchemaElement ts;
  ts.name = "ts";
  ts.type = PhysicalType::Int64;
  ts.logicalType.kind = LogicalType::Kind::Timestamp;
  ts.logicalType.unit = TimeUnit::Nanos;
  SchemaElement px;
  px.name = "px";
  px.type = PhysicalType::FixedLenByteArray;
  px.typeLength = 16;
  px.convertedType = ConvertedType::Decimal;
  px.scale = 4;
  px.precision = 38;
  px.logicalType.kind = LogicalType::Kind::Decimal;
  px.logicalType.scale = 4;
  px.logicalType.precision = 38;
  meta.schema = {root, ts, px};
  RowGroup g;
  g.numRows = 7;
  g.totalByteSize = 99;
  // The two columns differ in their numbers and only the second has a dictionary page, so mixing
  // them up or losing an optional field can be noticed.
  for (int c = 0; c < 2; ++c) {
    ColumnMetaData m;
    m.type = c ? PhysicalType::FixedLenByteArray : PhysicalType::Int64;
    m.encodings = {Encoding::Rle, Encoding::Plain};
    m.pathInSchema = {c ? "px" : "ts"};
    m.codec = Codec::Zstd;
    m.numValues = 7;
    m.totalCompressedSize = 10 + c;
    m.totalUncompressedSize = 20 + c;
    m.dataPageOffset = 4 + c * 100;
    if (c) m.dictionaryPageOffset = 50;
    m.statistics.nullCount = 2;
    // The explicit length keeps the leading zero byte, at which a plain C string would end.
    // Statistics are raw bytes and may hold zeros.
    m.statistics.minValue = std::string("\x00\x01", 2);
    m.statistics.maxValue = "zz";
    g.columns.push_back(m);
  }
  // More than 14 row groups takes the long list header.
  for (int i = 0; i < 20; ++i) meta.rowGroups.push_back(g);
  meta.keyValues = {{"vlm.schema", "format 1\n"}};
  meta.createdBy = "test";

  std::string encoded = encodeFileMetaData(meta);
  FileMetaData back = decodeFileMetaData(u8(encoded), encoded.size());
  EXPECT_EQ(back.numRows, meta.numRows);
  ASSERT_EQ(back.schema.size(), 3u);
  EXPECT_EQ(back.schema[0].numChildren, 2);
  EXPECT_EQ(back.schema[1].logicalType.kind, LogicalType::Kind::Timestamp);
  EXPECT_EQ(back.schema[1].logicalType.unit, TimeUnit::Nanos);
  EXPECT_FALSE(back.schema[1].logicalType.adjustedToUtc);
  EXPECT_EQ(back.schema[2].typeLength, 16);
  EXPECT_EQ(back.schema[2].logicalType.precision, 38);
  EXPECT_EQ(back.schema[2].logicalType.scale, 4);
  ASSERT_EQ(back.rowGroups.size(), 20u);
  // The last group's second column is reached only if all the fields before it were read with the
  // right lengths. Its data page offset is 4 + 1 * 100 = 104.
  const ColumnMetaData& c1 = back.rowGroups[19].columns[1];
  EXPECT_EQ(c1.codec, Codec::Zstd);
  EXPECT_EQ(c1.pathInSchema, std::vector<std::string>{"px"});
  EXPECT_EQ(c1.dictionaryPageOffset, 50);
  EXPECT_EQ(c1.dataPageOffset, 104);
  EXPECT_EQ(c1.statistics.nullCount, 2);
  EXPECT_EQ(c1.statistics.minValue, std::string("\x00\x01", 2));
  ASSERT_EQ(back.keyValues.size(), 1u);
  EXPECT_EQ(back.keyValues[0].value, "format 1\n");
}

TEST(ParquetThrift, DamagedMetadataIsRefusedNotOverread) {
  FileMetaData meta;
  SchemaElement root;
  root.name = "schema";
  meta.schema = {root};
  std::string encoded = encodeFileMetaData(meta);
  // Tries each prefix from the empty one up to two bytes short of the whole. Writing cut + 1
  // avoids subtracting from an unsigned size.
  for (size_t cut = 0; cut + 1 < encoded.size(); ++cut)
    EXPECT_THROW(decodeFileMetaData(u8(encoded), cut), RuntimeException) << "cut at " << cut;
  // 0x29 is field 2 as a list, 0xFC says that the size follows and the elements are structs, and
  // the varint after it is 4294967295. The claimed count far exceeds the input, which has no
  // element at all.
  std::string hugeList = bytes({0x29, 0xFC, 0xFF, 0xFF, 0xFF, 0x0F});  // a schema "of 4 billion" elements
  EXPECT_THROW(decodeFileMetaData(u8(hugeList), hugeList.size()), RuntimeException);
}

TEST(ParquetRleHybrid, BitPackingMatchesTheFormatsExample) {
  // 0 .. 7 at 3 bits: 10001000 11000110 11111010.
  std::vector<uint64_t> v{0, 1, 2, 3, 4, 5, 6, 7};
  std::string packed;
  packBits(v.data(), v.size(), 3, packed);
  // The first byte holds 0, 1 and the low two bits of 2: 1 << 3 plus 2 << 6 gives 0x88. The third
  // bit of 2 opens the next byte.
  EXPECT_EQ(packed, bytes({0x88, 0xC6, 0xFA}));
  std::vector<uint64_t> back(8);
  unpackBits(u8(packed), 8, 3, back.data());
  EXPECT_EQ(back, v);
}

TEST(ParquetRleHybrid, RoundTripsRunsLiteralsAndWidths) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  struct Case {
    const char* name;
    std::vector<uint32_t> values;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"one", {1}},
      {"long run", std::vector<uint32_t>(100000, 1)},
      {"literals then run", {1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"run not on a group boundary", {2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1}},
  };
  std::vector<uint32_t> mixed;
  for (int i = 0; i < 5000; ++i) {
    // About a third of the draws add a stretch of 0 to 39 equal values, the others a single one,
    // so runs begin at varied offsets within a group of eight.
    if (rng() % 3 == 0) mixed.insert(mixed.end(), rng() % 40, rng() % 1000);
    else mixed.push_back(rng() % 1000);
  }
  cases.push_back({"mixed", mixed});
  for (const Case& c : cases) {
    uint32_t maxValue = 0;
    for (uint32_t v : c.values) maxValue = std::max(maxValue, v);
    // Starts at the narrowest width that holds the largest value, and at least 1 for the empty
    // case, then steps by 7 to vary the byte count of run values: a maximum of 1 gives widths 1,
    // 8, 15, 22 and 29.
    for (int width = std::max(1, bitWidthOf(maxValue)); width <= 32; width += 7) {
      std::string encoded;
      encodeRleHybrid(c.values.data(), c.values.size(), width, encoded);
      std::vector<uint32_t> back(c.values.size());
      size_t used = decodeRleHybrid(u8(encoded), encoded.size(), width, back.data(), back.size());
      EXPECT_EQ(back, c.values) << c.name << " width " << width;
      // The decoder must stop exactly where the encoder did, which also covers the padding of a
      // last partial group.
      EXPECT_EQ(used, encoded.size()) << c.name;
    }
  }
  // A long run costs a few bytes.
  std::string encoded;
  std::vector<uint32_t> ones(1 << 20, 1);
  encodeRleHybrid(ones.data(), ones.size(), 1, encoded);
  // The header is 2^20 << 1 = 2^21, which takes 22 bits and so a varint of 4 bytes; the 1-bit
  // value adds one more.
  EXPECT_LE(encoded.size(), 5u);
}

TEST(ParquetRleHybrid, ShortInputIsRefused) {
  std::vector<uint32_t> v(64, 0);
  // Neighbours always differ here, so the 64 values form a single packed run: one header byte and
  // 8 groups of 3 bytes. Dropping one byte leaves 23 of the 24 needed.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint32_t>(i % 5);
  std::string encoded;
  encodeRleHybrid(v.data(), v.size(), 3, encoded);
  std::vector<uint32_t> back(v.size());
  EXPECT_THROW(decodeRleHybrid(u8(encoded), encoded.size() - 1, 3, back.data(), back.size()), RuntimeException);
}

TEST(ParquetDeltaBinaryPacked, MatchesTheFormatsExample) {
  // 1 2 3 4 5: block 128, 4 miniblocks, 5 values, first 1; min delta 1, widths 0.
  std::vector<int32_t> v{1, 2, 3, 4, 5};
  std::string encoded;
  encodeDeltaBinaryPacked(v.data(), v.size(), encoded);
  // 0x80 0x01 is the block size 128, then come 4 miniblocks and 5 values. The first value 1 and
  // the minimum delta 1 are both zigzag 2. The deltas equal their minimum, so the four width bytes
  // are 0 and no packed data follows.
  EXPECT_EQ(encoded, bytes({0x80, 0x01, 0x04, 0x05, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00}));
}

template <class T>
void expectDeltaRoundTrip(const std::vector<T>& v, const std::string& name) {
  std::string encoded;
  encodeDeltaBinaryPacked(v.data(), v.size(), encoded);
  std::vector<T> back(v.size());
  size_t used = decodeDeltaBinaryPacked(u8(encoded), encoded.size(), back.data(), back.size());
  EXPECT_EQ(back, v) << name;
  EXPECT_EQ(used, encoded.size()) << name;
  // Half of the encoding must be refused rather than yield partial values; the empty vector is
  // left out of this check.
  if (!v.empty()) {
    EXPECT_THROW(decodeDeltaBinaryPacked(u8(encoded), encoded.size() / 2, back.data(), back.size()), RuntimeException);
  }
}

TEST(ParquetDeltaBinaryPacked, RoundTripsAcrossBlocksAndExtremes) {
  std::mt19937_64 rng(5);
  // The first value sits in the header, so n values make n - 1 deltas: 129 fill one block of 128
  // exactly, 128 fall one short and 4097 fill 32 blocks.
  for (size_t n : {0, 1, 2, 127, 128, 129, 1000, 4097}) {
    std::vector<int64_t> sorted(n), noisy(n);
    std::vector<int32_t> small(n);
    int64_t t = 1'704'153'600'000'000'000LL;
    for (size_t i = 0; i < n; ++i) {
      // Steps of 0 to 999 keep the sequence sorted with small deltas, while the random 64-bit
      // values in `noisy` need wide ones and `small` mixes signs between -100 and 99.
      t += static_cast<int64_t>(rng() % 1000);
      sorted[i] = t;
      noisy[i] = static_cast<int64_t>(rng());
      small[i] = static_cast<int32_t>(rng() % 200) - 100;
    }
    expectDeltaRoundTrip(sorted, "sorted " + std::to_string(n));
    expectDeltaRoundTrip(noisy, "noisy " + std::to_string(n));
    expectDeltaRoundTrip(small, "small " + std::to_string(n));
  }
  // Deltas that overflow the width wrap around.
  expectDeltaRoundTrip(std::vector<int64_t>{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min() + 1, 0,
                                            std::numeric_limits<int64_t>::max()},
                       "int64 extremes");
  // The first delta is 2^32 - 2, which wraps to -2 in 32 bits; adding it back with the same wrap
  // restores the maximum.
  expectDeltaRoundTrip(std::vector<int32_t>{std::numeric_limits<int32_t>::min() + 1, std::numeric_limits<int32_t>::max(), -5},
                       "int32 extremes");
}

TEST(ParquetPageCompression, EveryCodecRoundTripsAndDetectsDamage) {
  std::string input;
  // The text repeats after 977 numbers, which gives the compressors enough redundancy to get below
  // half the size.
  for (int i = 0; i < 100000; ++i) input += std::to_string(i % 977) + ",";
  for (Codec codec : {Codec::Uncompressed, Codec::Lz4Raw, Codec::Zstd}) {
    std::string packed;
    compressPage(codec, input, packed);
    if (codec != Codec::Uncompressed) {
      EXPECT_LT(packed.size(), input.size() / 2);
    }
    std::vector<uint8_t> back(input.size());
    decompressPage(codec, u8(packed), packed.size(), back.data(), back.size());
    EXPECT_EQ(std::string(back.begin(), back.end()), input);
    // A wrong stated size is refused.
    std::vector<uint8_t> shortOut(input.size() - 1);
    // The output is one byte too small for the page, so the stated size disagrees with the
    // content, and this must fail for the uncompressed codec as well.
    EXPECT_THROW(decompressPage(codec, u8(packed), packed.size(), shortOut.data(), shortOut.size()), RuntimeException);
    if (codec != Codec::Uncompressed) {
      // Here the stated output size is right but the compressed input stops halfway.
      EXPECT_THROW(decompressPage(codec, u8(packed), packed.size() / 2, back.data(), back.size()), RuntimeException);
    }
  }
}

}  // namespace vlm::parquet::codec_test
