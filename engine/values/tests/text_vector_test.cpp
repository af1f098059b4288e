/*
 * Exercises the text vectors (string, blob, symbol) and the vectors and scalars of 16-byte values
 * through the general vector interface. Vectors are mostly filled in one bulk append and then read
 * back as texts, scripts, ids or raw bytes, so each check covers a write path and a read path
 * together. The symbol tests also look at the pool behind the ids: who shares it, how ids are
 * translated into another pool, and how it behaves while another thread is adding to it. An empty
 * text and a null are the same thing throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/util/util.h"
#include "engine/values/binary_scalar.h"
#include "engine/values/string_scalar.h"
#include "engine/values/symbol_base.h"
#include "engine/values/text_vector.h"

namespace vlm::text_vector_test {

// Starts from an empty vector and appends everything in one call, so a symbol vector made here
// gets a pool of its own. A refused append is reported, but the test carries on.
VectorPtr texts(int type, std::vector<std::string> values) {
  VectorPtr v = Util::createVector(type, 0, 0);
  EXPECT_TRUE(v->appendString(values.data(), static_cast<int>(values.size())));
  return v;
}

TEST(StringVector, BlobKeepsEveryByte) {
  // The length is given because the literal alone would end at its first zero byte and leave one
  // byte instead of four.
  std::string bytes("a\0b\0", 4);
  VectorPtr blob = texts(DT_BLOB, {bytes, ""});
  EXPECT_EQ(blob->getType(), DT_BLOB);
  EXPECT_EQ(blob->getStringRef(0).size(), 4u);
  EXPECT_EQ(blob->getString(0), bytes);
  EXPECT_EQ(blob->get(0)->getString(), bytes);
  EXPECT_EQ(blob->get(0)->getType(), DT_BLOB);
  std::string_view views[2];
  const std::string_view* p = blob->getStringConst(0, 2, views);
  EXPECT_EQ(p[0].size(), 4u);
  ConstantPtr scalar = Util::createBlob(bytes);
  EXPECT_EQ(scalar->getString().size(), 4u);
  VectorPtr copy = Util::createVector(DT_BLOB, 0, 0);
  ASSERT_TRUE(copy->append(scalar));
  EXPECT_EQ(copy->getStringRef(0), bytes);
}

// A null prints as nothing between the commas, while the script form writes it as "" and escapes
// inner quotes.
TEST(StringVector, NullsAreEmptyTextsAndScriptQuotes) {
  VectorPtr v = texts(DT_STRING, {"a", "", "say \"hi\""});
  EXPECT_TRUE(v->hasNull());
  EXPECT_TRUE(v->isNull(1));
  EXPECT_EQ(v->getString(), "[a,,say \"hi\"]");
  EXPECT_EQ(v->getScript(), "[\"a\",\"\",\"say \\\"hi\\\"\"]");
  v->setString(1, "b");
  // Overwriting the only null is enough: hasNull() scans again instead of trusting the earlier
  // answer.
  EXPECT_FALSE(v->hasNull());
  // Elements that were sized but never written are null, so two fresh rows already raise the flag.
  EXPECT_EQ(Util::createVector(DT_STRING, 2, 2)->getNullFlag(), true);
  EXPECT_EQ(v->find(Util::createString("b")), 1);
  EXPECT_TRUE(v->isSorted(true));
}

TEST(StringVector, AppendsAndSetsTakeOnlyText) {
  VectorPtr v = texts(DT_STRING, {"x"});
  EXPECT_TRUE(v->append(Util::createSymbol("sym")));
  // An untyped null is taken as an empty text, whereas the number on the next line is refused and
  // adds no row.
  EXPECT_TRUE(v->append(Util::nullConstant()));
  EXPECT_FALSE(v->append(Util::createInt(5)));
  EXPECT_FALSE(v->set(0, Util::createDouble(1.5)));
  EXPECT_TRUE(v->set(0, Util::createString("y")));
  // A null C pointer stands for a null text, which is why the list ends in an empty place after p.
  const char* raw[2] = {"p", nullptr};
  EXPECT_TRUE(v->appendString(raw, 2));
  EXPECT_EQ(v->getString(), "[y,sym,,p,]");
  // Removes positions 0 and 1, so [y,sym,,p,] keeps its last three rows.
  EXPECT_TRUE(v->remove(Util::createIndexVector(0, 2)));
  EXPECT_EQ(v->getString(), "[,p,]");
  v->fillIfNull(Util::createString("z"));
  EXPECT_EQ(v->getString(), "[z,p,z]");
  EXPECT_FALSE(v->hasNull());
}

// Appends of a range of another text vector (string, blob or symbol) copy its texts
// and nulls; a range beyond the source is refused and changes nothing.
TEST(StringVector, AppendsRangesOfOtherTextVectors) {
  // The third text is long on purpose: it needs a buffer outside its element, which the copy has
  // to duplicate too.
  VectorPtr strings = texts(DT_STRING, {"a", "", "a longer text than fits inline in a string"});
  VectorPtr symbols = texts(DT_SYMBOL, {"s", "", "t"});
  for (int target : {DT_STRING, DT_BLOB, DT_SYMBOL}) {
    VectorPtr v = texts(target, {"x"});
    EXPECT_FALSE(v->hasNull());
    ASSERT_TRUE(v->append(strings, 1, 2));
    ASSERT_TRUE(v->append(symbols, 0, 3));
    // Two rows from position 2 of a source of three would end at 4. The size check that follows
    // shows that the refused call added nothing.
    EXPECT_FALSE(v->append(strings, 2, 2));
    ASSERT_EQ(v->size(), 6);
    std::vector<std::string> want = {"x", "", "a longer text than fits inline in a string", "s", "", "t"};
    for (INDEX i = 0; i < v->size(); ++i) EXPECT_EQ(v->getString(i), want[static_cast<size_t>(i)]) << target << " " << i;
    EXPECT_TRUE(v->hasNull());
    EXPECT_TRUE(v->isNull(1));
  }
}

// A sub vector and a copy keep the pool of their source, so their ids can be compared and copied
// without looking at the texts.
TEST(SymbolVector, VectorsShareTheirPool) {
  VectorPtr v = texts(DT_SYMBOL, {"AAPL", "MSFT", "AAPL", ""});
  SymbolBasePtr base = v->getSymbolBase();
  ASSERT_TRUE(base);
  EXPECT_EQ(base->size(), 3);  // "", AAPL, MSFT
  EXPECT_EQ(base->getSymbol(0), "");
  int ids[4];
  const int* p = v->getIntConst(0, 4, ids);
  // The ids come straight from the vector's storage; the buffer passed in is not used.
  EXPECT_EQ(p, static_cast<int*>(v->getDataArray()));
  EXPECT_EQ(p[0], p[2]);
  EXPECT_EQ(p[3], 0);
  VectorPtr sub = v->getSubVector(1, 2);
  EXPECT_EQ(sub->getSymbolBase().get(), base.get());
  EXPECT_EQ(sub->getString(), "[MSFT,AAPL]");
  ConstantPtr copy = v->getValue();
  EXPECT_EQ(copy->getSymbolBase().get(), base.get());
  EXPECT_TRUE(copy->equal(v));
  EXPECT_EQ(v->get(1)->getType(), DT_SYMBOL);
  EXPECT_EQ(v->get(1)->getScript(), "`MSFT");
  EXPECT_EQ(v->getScript(), "symbol([\"AAPL\",\"MSFT\",\"AAPL\",\"\"])");
}

// The same text may have different ids in two pools, so data crossing between them has to go
// through the texts.
TEST(SymbolVector, IdsTranslateBetweenPools) {
  VectorPtr a = texts(DT_SYMBOL, {"x", "y"});
  VectorPtr b = texts(DT_SYMBOL, {"y"});
  ASSERT_NE(a->getSymbolBase().get(), b->getSymbolBase().get());
  ASSERT_TRUE(b->append(a));
  EXPECT_EQ(b->getString(), "[y,x,y]");
  int ids[3];
  // The append above has put x into b's pool, so both look-ups succeed without permission to
  // insert.
  ASSERT_TRUE(a->getSymbol(0, 2, ids, b->getSymbolBase().get(), false));
  EXPECT_EQ(b->getSymbolBase()->getSymbol(ids[0]), "x");
  SymbolBase fresh;
  ASSERT_TRUE(a->getSymbol(0, 2, ids, &fresh, false));
  EXPECT_EQ(ids[0], -1);  // not added unless asked
  ASSERT_TRUE(a->getSymbol(0, 2, ids, &fresh, true));
  EXPECT_EQ(fresh.getSymbol(ids[1]), "y");
  VectorPtr strings = texts(DT_STRING, {"q"});
  ASSERT_TRUE(strings->append(a));
  EXPECT_EQ(strings->getString(), "[q,x,y]");
}

// The name "b" is in the pool before the batch, "a" occurs twice in it and "" is the null, so
// known, repeated and null texts are all met in one call.
TEST(SymbolVector, TextsAddedAndReadInBulkMatchOneByOne) {
  SymbolBase base;
  int known = base.findOrInsert("b");
  std::vector<std::string_view> names = {"a", "b", "", "a", "c"};
  int ids[5];
  base.findOrInsert(names.data(), 5, ids);
  EXPECT_EQ(ids[1], known);
  EXPECT_EQ(ids[2], 0);
  EXPECT_EQ(ids[0], ids[3]);
  EXPECT_EQ(base.find("c"), ids[4]);
  EXPECT_EQ(base.size(), 4);  // "", b, a, c
  int lookups[3] = {ids[4], 99, -1};  // unknown ids read as the null text
  std::string_view back[3];
  base.getSymbols(lookups, 3, back);
  EXPECT_EQ(back[0], "c");
  EXPECT_EQ(back[1], "");
  EXPECT_EQ(back[2], "");

  VectorPtr v = Util::createVector(DT_SYMBOL, 0);
  ASSERT_TRUE(v->appendStringViews(names.data(), 5));
  EXPECT_EQ(v->getString(), "[a,b,,a,c]");
  EXPECT_TRUE(v->hasNull());
  std::string_view out[5];
  const std::string_view* read = v->getStringConst(0, 5, out);
  EXPECT_EQ(std::vector<std::string_view>(read, read + 5), names);
}

// Texts are read by id without the pool's lock while another thread adds texts (many
// chunks of the pool fill up on the way): every id below the size read has its text,
// and a text once read stays where it was.
TEST(SymbolVector, TextsAreReadWhileAnotherThreadAddsTexts) {
  SymbolBase base;
  constexpr int kTexts = 200000;
  auto name = [](int i) { return "s" + std::to_string(i); };
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::vector<std::string> batch;
    std::vector<std::string_view> views;
    std::vector<int> ids;
    // Starts at 1, 101, 201 and so on: i = 1 gives 0 and goes in as a batch, i = 101 gives 1 and
    // goes in one by one. The last round covers 199901 to 200000.
    for (int i = 1; i < kTexts; i += 100) {  // one by one and in batches, by turns
      if ((i / 100) % 2) {
        for (int j = i; j < i + 100; ++j) base.findOrInsert(name(j));
        continue;
      }
      batch.clear();
      for (int j = i; j < i + 100; ++j) batch.push_back(name(j));
      views.assign(batch.begin(), batch.end());
      ids.resize(views.size());
      base.findOrInsert(views.data(), static_cast<int>(views.size()), ids.data());
    }
    done = true;
  });
  std::string problem;
  // Keeps the reference itself, so that its address can be compared after the pool has grown.
  const std::string& first = base.getSymbol(0);
  while (!done && problem.empty()) {
    // The size is read before the texts, since each id below it must already be readable. Only the
    // newest 50 are checked, where a late write would show; id 0 is left out because its text is
    // empty, not "s0".
    int n = base.size();
    std::vector<int> ids;
    for (int id = std::max(1, n - 50); id < n; ++id) ids.push_back(id);
    std::vector<std::string_view> read(ids.size());
    base.getSymbols(ids.data(), static_cast<int>(ids.size()), read.data());
    for (size_t i = 0; i < ids.size() && problem.empty(); ++i)
      if (read[i] != name(ids[i]) || base.getSymbol(ids[i]) != name(ids[i]))
        problem = "id " + std::to_string(ids[i]) + " reads '" + std::string(read[i]) + "'";
  }
  writer.join();
  EXPECT_EQ(problem, "");
  // With a single writer adding new names in order, the name s<i> gets the id i, which the checks
  // below rely on.
  ASSERT_EQ(base.size(), kTexts + 1);  // "", s1 .. s200000
  EXPECT_EQ(&base.getSymbol(0), &first);
  for (int id = 1; id < base.size(); id += 997) EXPECT_EQ(base.getSymbol(id), name(id));
  EXPECT_EQ(base.find(name(kTexts)), kTexts);
  EXPECT_EQ(base.getSymbol(base.size()), "");
}

TEST(Binary16Vector, NullsTextAndParsing) {
  VectorPtr u = Util::createVector(DT_UUID, 0, 0);
  std::string text = "5d212a78-cc48-e3b1-4235-b4d91473ee87";
  ASSERT_TRUE(u->append(Util::createString(text)));
  ASSERT_TRUE(u->append(Util::nullConstant()));
  // A text that can't be parsed is refused rather than stored as a null, so the size stays at 2.
  EXPECT_FALSE(u->append(Util::createString("not a uuid")));
  EXPECT_EQ(u->size(), 2);
  EXPECT_EQ(u->getString(0), text);
  EXPECT_TRUE(u->isNull(1));
  EXPECT_TRUE(u->hasNull());
  EXPECT_EQ(u->get(0)->getString(), text);
  EXPECT_EQ(u->get(0)->getType(), DT_UUID);
  unsigned char raw[32];
  ASSERT_TRUE(u->getBinary(0, 2, 16, raw));
  char guid[36];
  Guid::toGuid(raw, guid);
  EXPECT_EQ(std::string(guid, 36), text);
  EXPECT_EQ(u->getBinaryConst(0, 2, 16, raw), static_cast<unsigned char*>(u->getDataArray()));
  // The element width must match the 16 bytes of the type; 8 is refused by an exception.
  EXPECT_THROW(u->getBinaryConst(0, 2, 8, raw), RuntimeException);

  VectorPtr ip = Util::createVector(DT_IP, 0, 0);
  std::vector<std::string> addresses{"192.168.1.1", "::1"};
  ASSERT_TRUE(ip->appendString(addresses.data(), 2));
  EXPECT_EQ(ip->getString(), "[192.168.1.1,::1]");
  EXPECT_FALSE(ip->hasNull());
}

// Zero is an ordinary coordinate, so a point can't use all-zero bytes as its null.
TEST(Binary16Vector, PointsAreNullOnlyWhenBothDoublesAre) {
  VectorPtr p = Util::createVector(DT_POINT, 2, 2);
  EXPECT_FALSE(p->isNull(0));  // (0, 0) is a point
  p->setNull(1);
  EXPECT_TRUE(p->isNull(1));
  ASSERT_TRUE(p->set(0, new Point(1.5, -2)));
  EXPECT_EQ(p->getString(), "[(1.5, -2),]");
  EXPECT_EQ(p->get(0)->getString(), "(1.5, -2)");
  EXPECT_FALSE(p->set(0, Util::createInt(1)));
  EXPECT_EQ(Complex(1, -2).getString(), "1-2i");
  EXPECT_EQ(Complex(1, 2).getString(), "1+2i");
}

TEST(Binary16Scalar, ParsersAndRandomUuids) {
  EXPECT_FALSE(Int128::parseInt128("xyz", 3));
  ConstantPtr i = Int128::parseInt128("0123456789abcdef0123456789abcdef", 32);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->getString(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(i->getScript(), "int128(\"0123456789abcdef0123456789abcdef\")");
  Uuid a(true), b(true);
  EXPECT_FALSE(a.isNull());
  EXPECT_FALSE(a.equal(new Uuid(b.bytes())));
  // Eight digits, a dash, four digits and another dash come first, so index 14 is the first digit
  // of the third group, where the version stands.
  EXPECT_EQ(a.getString()[14], '4');  // version 4
  EXPECT_TRUE(Uuid(false).isNull());
  EXPECT_TRUE(IPAddr().isNull());
  // The address constructor has no result to refuse with, so a text it can't parse leaves a null.
  EXPECT_TRUE(IPAddr("bad", 3).isNull());
  EXPECT_EQ(IPAddr("10.0.0.1", 8).getString(), "10.0.0.1");
  EXPECT_EQ(Util::createNullConstant(DT_POINT)->isNull(), true);
}

}  // namespace vlm::text_vector_test
