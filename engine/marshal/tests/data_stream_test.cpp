/*
 * Checks that what the output stream encodes, the input stream decodes to the same values, both in
 * memory and through virtual read and write hooks. writeSample and readSample hold one fixed
 * sequence of values and must stay in the same order, since the bytes carry no type tags. Most
 * tests encode the sample into memory first and use those bytes as the reference for hook-driven
 * streams, truncated input or little-endian checks. The two hook subclasses record each transfer,
 * so tests can also check how much was moved and when.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/marshal/data_stream.h"

namespace vlm::data_stream_test {

// Sends through a small hook buffer and records every write.
class ChunkedOutput : public DataOutputStream {
 public:
  explicit ChunkedOutput(size_t bufferSize) : DataOutputStream(CUSTOM_STREAM), buffer_(bufferSize) {}
  std::vector<std::string> writes;
  bool failWrites = false;

 protected:
  char* getBuffer(size_t& capacity) override {
    capacity = buffer_.size();
    return buffer_.data();
  }
  IO_ERR write(size_t length) override {
    if (failWrites) throw std::runtime_error("disk full");
    // Copies the bytes, because the stream refills the same buffer after each write.
    writes.emplace_back(buffer_.data(), length);
    return OK;
  }

 private:
  std::vector<char> buffer_;
};

// Serves `source` through the read hook, at most `maxDelivery` bytes per call.
class HookInput : public DataInputStream {
 public:
  HookInput(std::string source, size_t maxDelivery, int bufferSize = 2048)
      : DataInputStream(CUSTOM_STREAM, bufferSize), source_(std::move(source)), maxDelivery_(maxDelivery) {}
  size_t consumed = 0;
  std::vector<size_t> requests;
  size_t extra = 0;  // bytes a misbehaving hook claims beyond what was asked

 protected:
  IO_ERR read(char* buf, size_t length, size_t& actualLength) override {
    requests.push_back(length);
    // Once the source is used up, n is 0 and the hook still returns OK: a zero length is how it
    // signals the end. Since n never exceeds what is left, the subtraction cannot wrap.
    size_t n = std::min({length, maxDelivery_, source_.size() - consumed});
    std::memcpy(buf, source_.data() + consumed, n);
    consumed += n;
    // Only n bytes were copied, so a nonzero `extra` makes the reported length exceed both the
    // data and `consumed`.
    actualLength = n + extra;
    return OK;
  }

 private:
  std::string source_;
  size_t maxDelivery_;
};

// A failed ASSERT returns from this helper only; the calling test carries on.
void writeSample(DataOutputStream& out) {
  ASSERT_EQ(out.writeBool(1), OK);
  ASSERT_EQ(out.writeChar('x'), OK);
  ASSERT_EQ(out.writeShort(-2), OK);
  ASSERT_EQ(out.writeInt(0x01020304), OK);
  // Too large for 32 bits, so a truncated long would show.
  ASSERT_EQ(out.writeLong(-5000000000LL), OK);
  ASSERT_EQ(out.writeFloat(1.5f), OK);
  ASSERT_EQ(out.writeDouble(-0.25), OK);
  // The explicit length keeps the embedded zero; without it the string would end after "a".
  ASSERT_EQ(out.writeString(std::string("a\0b", 3)), OK);
  // Longer than any hook buffer used here, so it must cross several transfers.
  ASSERT_EQ(out.writeString(std::string(5000, 'z')), OK);
}

void readSample(DataInputStream& in) {
  char b = 0, c = 0;
  short s = 0;
  int i = 0;
  long long l = 0;
  float f = 0;
  double d = 0;
  std::string s1, s2;
  ASSERT_EQ(in.readBool(b), OK);
  ASSERT_EQ(in.readChar(c), OK);
  ASSERT_EQ(in.readShort(s), OK);
  ASSERT_EQ(in.readInt(i), OK);
  ASSERT_EQ(in.readLong(l), OK);
  ASSERT_EQ(in.readFloat(f), OK);
  ASSERT_EQ(in.readDouble(d), OK);
  ASSERT_EQ(in.readString(s1), OK);
  ASSERT_EQ(in.readString(s2), OK);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(s, -2);
  EXPECT_EQ(i, 0x01020304);
  EXPECT_EQ(l, -5000000000LL);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(d, -0.25);
  EXPECT_EQ(s1, std::string("a\0b", 3));
  EXPECT_EQ(s2, std::string(5000, 'z'));
}

TEST(DataStream, MemoryRoundTripIsLittleEndian) {
  DataOutputStream out(4);  // grows as needed
  writeSample(out);
  std::string bytes(out.data(), out.size());
  // The bool and char fill bytes 0 and 1, the short 2 and 3, the int 4 to 7. The short -2 is
  // 0xfffe, hence fe ff.
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(bytes.substr(2, 2), std::string("\xfe\xff", 2));
  DataInputStream in(bytes.data(), static_cast<int>(bytes.size()));
  readSample(in);
  EXPECT_EQ(in.remaining(), 0);
  char extra;
  EXPECT_EQ(in.readChar(extra), END_OF_STREAM);
}

TEST(DataStream, CopyingInputOutlivesTheSource) {
  auto* source = new std::string("\x07\x00\x00\x00", 4);
  DataInputStream in(source->data(), 4, true);
  delete source;
  int v;
  ASSERT_EQ(in.readInt(v), OK);
  EXPECT_EQ(v, 7);
}

TEST(DataStream, TruncatedInputEndsWithEndOfStream) {
  DataOutputStream out;
  writeSample(out);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{3}, out.size() - 1}) {
    DataInputStream in(out.data(), static_cast<int>(cut));
    std::string all(out.size(), '\0');
    EXPECT_EQ(in.readBytes(all.data(), all.size()), END_OF_STREAM) << cut;
    // The bytes that were there are consumed before the failure is reported: a cut of 3 leaves the
    // position at 3.
    EXPECT_EQ(in.getPosition(), static_cast<long long>(cut));
  }
  // a string whose length says more than is there
  DataInputStream in("\xff\xff\xff\x7f" "abc", 7);
  std::string s;
  EXPECT_EQ(in.readString(s), END_OF_STREAM);
  // The length prefix reads as -1, which is rejected as invalid; the one above is 2147483647,
  // valid but unsatisfied.
  DataInputStream negative("\xff\xff\xff\xff", 4);
  EXPECT_EQ(negative.readString(s), INVALIDDATA);
}

TEST(DataStream, HookOutputSendsFullBuffersThenTheRestOnFlush) {
  DataOutputStream memory;
  writeSample(memory);
  ChunkedOutput out(8);
  writeSample(out);
  ASSERT_EQ(out.flush(), OK);
  std::string joined;
  for (const auto& w : out.writes) {
    EXPECT_LE(w.size(), 8u);
    EXPECT_FALSE(w.empty());
    joined += w;
  }
  EXPECT_EQ(joined, std::string(memory.data(), memory.size()));
  EXPECT_EQ(out.getPosition(), static_cast<long long>(memory.size()));
  size_t writes = out.writes.size();
  EXPECT_EQ(out.flush(), OK);  // nothing left: no empty write
  EXPECT_EQ(out.writes.size(), writes);
}

TEST(DataStream, HookExceptionsPassThrough) {
  ChunkedOutput out(4);
  out.failWrites = true;
  // Sixteen bytes cannot fit in a four-byte buffer, so a write happens, and throws, without a
  // flush.
  EXPECT_THROW(
      {
        for (int i = 0; i < 4; ++i) out.writeInt(i);
      },
      std::runtime_error);
}

TEST(DataStream, HookInputReadsNoFurtherThanNeeded) {
  DataOutputStream memory;
  writeSample(memory);
  std::string bytes(memory.data(), memory.size());
  bytes += "NEXT";
  // One byte per call splits every multi-byte value, three falls across their boundaries, and 4096
  // exceeds the 1024-byte buffer, so delivery is never the limit.
  for (size_t delivery : {size_t{1}, size_t{3}, size_t{4096}}) {
    HookInput in(bytes, delivery, 1024);
    readSample(in);
    // Reading ahead to fill the buffer would take "NEXT" from a source that others may go on
    // reading.
    EXPECT_EQ(in.consumed, memory.size()) << delivery;  // "NEXT" untouched
    for (size_t r : in.requests) EXPECT_LE(r, 1024u);
    char next[4];
    ASSERT_EQ(in.readBytes(next, 4), OK);
    EXPECT_EQ(std::string(next, 4), "NEXT");
    EXPECT_EQ(in.readBytes(next, 1), END_OF_STREAM);
  }
}

TEST(DataStream, HookInputClampsOverDeliveryAndSurvivesHugeLengths) {
  HookInput greedy(std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8), 4096);
  greedy.extra = 100;  // claims more than it was asked for
  int a = 0, b = 0;
  ASSERT_EQ(greedy.readInt(a), OK);
  ASSERT_EQ(greedy.readInt(b), OK);
  EXPECT_EQ(a, 1);
  // Fails if the first read counted the claimed extra bytes as data and moved past the second
  // integer.
  EXPECT_EQ(b, 2);
  // a corrupted string length on a stream of unknown size fails when the bytes run
  // out, without first allocating what the length claims
  HookInput corrupt(std::string("\xff\xff\xff\x7f" "abc", 7), 4096);
  std::string s;
  EXPECT_EQ(corrupt.readString(s), END_OF_STREAM);
  EXPECT_LT(s.capacity(), 1u << 20);
}

}  // namespace vlm::data_stream_test
