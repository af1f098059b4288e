/*
 * Pins down the 24-byte layout of OstrelString and how it copies, moves, assigns and compares.
 * Texts of up to 22 bytes sit inside the object and longer ones on the heap. The last byte tells
 * them apart: its top bit is set for inline text, with the length in the low bits, and clear for
 * heap text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "engine_support/ostrel_string.h"

namespace vlm::ostrel_string_test {

// Copies the object itself, so a heap string yields its members here and not its text.
std::string rawBytes(const OstrelString& s) {
  char bytes[24];
  std::memcpy(bytes, static_cast<const void*>(&s), 24);
  return std::string(bytes, 24);
}

TEST(OstrelString, InlineUpTo22BytesHeapFrom23) {
  std::string t22(22, 'x'), t23(23, 'y');
  OstrelString s22(t22.c_str());
  EXPECT_TRUE(s22.isInline());
  std::string raw = rawBytes(s22);
  // 0x96 is the inline bit 0x80 plus the length 22 (0x16).
  EXPECT_EQ(static_cast<unsigned char>(raw[23]), 0x96);
  EXPECT_EQ(raw[22], '\0');
  EXPECT_EQ(raw.substr(0, 22), t22);
  EXPECT_EQ(s22.view(), t22);

  OstrelString s23(t23.data(), t23.size());
  EXPECT_FALSE(s23.isInline());
  EXPECT_EQ(s23.size(), 23u);
  EXPECT_EQ(s23.capacity(), 23u);  // a buffer of 24 bytes: the text and its zero byte
  EXPECT_EQ(s23.view(), t23);
  EXPECT_EQ(s23.c_str()[23], '\0');
  EXPECT_EQ(static_cast<unsigned char>(rawBytes(s23)[23]) & 0x80, 0);
}

TEST(OstrelString, EmptyFormsAndZeroFilledTexts) {
  for (const OstrelString& s : {OstrelString(""), OstrelString(), OstrelString(static_cast<const char*>(nullptr))}) {
    std::string raw = rawBytes(s);
    EXPECT_EQ(static_cast<unsigned char>(raw[23]), 0x80);
    EXPECT_EQ(raw.substr(0, 23), std::string(23, '\0'));
    EXPECT_TRUE(s.empty());
  }
  // A null pointer with a length asks for that many zero bytes; 5 covers the inline form and 30
  // the heap form.
  OstrelString zeros(nullptr, 5);
  EXPECT_EQ(zeros.view(), std::string(5, '\0'));
  OstrelString longZeros(nullptr, 30);
  EXPECT_EQ(longZeros.view(), std::string(30, '\0'));
  // bytes after a zero byte are kept (BLOB contents)
  const char blob[] = {'a', '\0', 'b'};
  EXPECT_EQ(OstrelString(blob, 3).size(), 3u);
}

TEST(OstrelString, CopyMoveAndAssign) {
  std::string longText(40, 'q');
  for (const std::string& text : {std::string("short"), longText}) {
    OstrelString a(text.c_str());
    OstrelString copy(a);
    EXPECT_EQ(copy.view(), text);
    EXPECT_NE(copy.data(), a.data());
    OstrelString moved(std::move(a));
    EXPECT_EQ(moved.view(), text);
    // The source is read after the move on purpose: it must have let go of its buffer, or two
    // destructors would free the same one.
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(a.isInline());
    OstrelString target("something else entirely, long enough for the heap");
    target = moved;
    EXPECT_EQ(target.view(), text);
    target = target;  // self-assignment changes nothing
    EXPECT_EQ(target.view(), text);
    OstrelString other;
    other = std::move(target);
    EXPECT_EQ(other.view(), text);
    EXPECT_TRUE(target.empty());
  }
}

TEST(OstrelString, AssignFromItsOwnText) {
  OstrelString s("0123456789abcdefghijklmnopqrstuvwxyz");
  // The source lies inside the buffer being replaced, so freeing or overwriting that buffer before
  // the bytes are read would spoil the result.
  s.assign(s.data() + 2, 30);  // heap to heap, overlapping
  EXPECT_EQ(s.view(), "23456789abcdefghijklmnopqrstuv");
  // Offset 10 of "23456789abcdef..." is 'c'. The five bytes must be out of the heap buffer before
  // it is given up.
  s.assign(s.data() + 10, 5);  // heap to inline
  EXPECT_TRUE(s.isInline());
  EXPECT_EQ(s.view(), "cdefg");
  s.assign(s.data() + 1, 3);  // inline to inline
  EXPECT_EQ(s.view(), "def");
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(static_cast<unsigned char>(rawBytes(s)[23]), 0x80);
}

TEST(OstrelString, Comparison) {
  EXPECT_EQ(OstrelString("abc"), OstrelString("abc"));
  EXPECT_LT(OstrelString("abc"), OstrelString("abd"));
  EXPECT_LT(OstrelString("ab"), OstrelString("abc"));
  std::string longA(30, 'a'), longB = longA + "b";
  EXPECT_LT(OstrelString(longA.c_str()), OstrelString(longB.c_str()));
  // The texts differ only after the zero byte, so a comparison that stopped there would call them
  // equal.
  EXPECT_NE(OstrelString("a\0b", 3), OstrelString("a\0c", 3));
}

}  // namespace vlm::ostrel_string_test
