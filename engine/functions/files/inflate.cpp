/*
 * Unpacks a raw deflate stream held in memory into a string whose exact size is known beforehand.
 * inflateRaw refuses sizes above 2^40 and runs a one-use Inflater, whose loop reads a three-bit
 * block header and hands over to the routine for that kind of block. Both Huffman-coded kinds
 * build their tables and share one symbol loop. Input position, leftover bits and output are
 * common state, so a read that is added or moved shifts everything after it.
 */
#include "engine/functions/files/inflate.h"

#include <algorithm>

#include "engine_support/exceptions.h"

namespace vlm::inflate {

namespace inflate_detail {

constexpr int MAX_BITS = 15;

// A canonical Huffman code: how many codes have each length, and the symbols ordered
// by code.
struct Huffman {
  // Lengths 2, 1, 3, 3 for symbols 0 to 3 give count[1] = 1, count[2] = 1, count[3] = 2 and symbol
  // = 1, 0, 2, 3, so the codes in that order are 0, 10, 110 and 111. The codes themselves aren't
  // stored; decode derives them from the counts.
  short count[MAX_BITS + 1] = {};
  short symbol[288] = {};
};

class Inflater {
 public:
  Inflater(const std::string& function, const std::string& source, std::string_view in, uint64_t expected)
      : function_(function), source_(source), in_(in), expected_(expected) {
    // A deflate stream grows its input at most 1032 times.
    out_.reserve(static_cast<size_t>(std::min<uint64_t>(expected, static_cast<uint64_t>(in.size()) * 1032)));
  }

  std::string run() {
    bool last;
    do {
      last = bits(1);
      int type = bits(2);
      if (type == 0) stored();
      else if (type == 1) fixed();
      else if (type == 2) dynamic();
      else fail("a block has an invalid type");
    } while (!last);
    if (out_.size() != expected_) fail("it holds fewer bytes than announced");
    return std::move(out_);
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw RuntimeException(function_ + ": " + source_ + " can't be inflated: " + what + ".");
  }

  // Takes bits from the low end and loads a byte when too few are left, so at most 7 bits stay
  // behind between calls. A need of 0 reads nothing and gives 0, which codes relies on for symbols
  // without extra bits.
  int bits(int need) {
    long long value = bitBuffer_;
    while (bitCount_ < need) {
      if (pos_ >= in_.size()) fail("the data is cut short");
      value |= static_cast<long long>(static_cast<unsigned char>(in_[pos_++])) << bitCount_;
      bitCount_ += 8;
    }
    bitBuffer_ = value >> need;
    bitCount_ -= need;
    return static_cast<int>(value & ((1LL << need) - 1));
  }

  void put(char c) {
    if (out_.size() >= expected_) fail("it holds more bytes than announced");
    out_ += c;
  }

  void stored() {
    // A stored block starts at a byte boundary. The leftover bits belong to a byte already taken
    // from in_, so dropping them is enough and pos_ stays.
    bitBuffer_ = 0;
    bitCount_ = 0;
    if (pos_ + 4 > in_.size()) fail("the data is cut short");
    unsigned len = static_cast<unsigned char>(in_[pos_]) | static_cast<unsigned char>(in_[pos_ + 1]) << 8;
    unsigned nlen = static_cast<unsigned char>(in_[pos_ + 2]) | static_cast<unsigned char>(in_[pos_ + 3]) << 8;
    pos_ += 4;
    // The second length is the complement of the first: 5 goes with 0xFFFA. The mask cuts ~ back
    // to 16 bits.
    if (len != (~nlen & 0xFFFF)) fail("a stored block's length is damaged");
    if (pos_ + len > in_.size()) fail("the data is cut short");
    if (out_.size() + len > expected_) fail("it holds more bytes than announced");
    out_.append(in_.data() + pos_, len);
    pos_ += len;
  }

  int decode(const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= MAX_BITS; ++len) {
      code |= bits(1);
      int count = h.count[len];
      // first is the lowest code of this length and index the place of its symbol. With lengths 2,
      // 1, 3, 3 the bits 1, 1, 0 arrive here at length 3 with code 6, first 6, index 2 and count
      // 2, so the result is symbol[2], which is 2.
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    fail("a code is invalid");
  }

  // Builds a code from symbol lengths; false when the lengths over-subscribe it.
  static bool build(Huffman& h, const short* length, int n) {
    for (short& c : h.count) c = 0;
    for (int s = 0; s < n; ++s) h.count[length[s]]++;
    // A code without symbols is accepted, since a block of literals needs no distances; decode
    // fails if one is asked for.
    if (h.count[0] == n) return true;
    int left = 1;
    for (int len = 1; len <= MAX_BITS; ++len) {
      left <<= 1;
      // left counts the codes still free at this length. Some may remain at the end, and decode
      // rejects those unassigned codes.
      left -= h.count[len];
      if (left < 0) return false;
    }
    short offs[MAX_BITS + 1];
    offs[1] = 0;
    for (int len = 1; len < MAX_BITS; ++len) offs[len + 1] = static_cast<short>(offs[len] + h.count[len]);
    for (int s = 0; s < n; ++s)
      if (length[s] != 0) h.symbol[offs[length[s]]++] = static_cast<short>(s);
    return true;
  }

  void codes(const Huffman& lengthCode, const Huffman& distanceCode) {
    static const short lengthBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                                         35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const short lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const short distanceBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129,
                                           193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097,
                                           6145, 8193, 12289, 16385, 24577};
    static const short distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    for (;;) {
      int symbol = decode(lengthCode);
      if (symbol < 256) {
        put(static_cast<char>(symbol));
      } else if (symbol == 256) {
        return;
      } else {
        symbol -= 257;
        if (symbol >= 29) fail("a length code is invalid");
        size_t len = lengthBase[symbol] + bits(lengthExtra[symbol]);
        int d = decode(distanceCode);
        if (d >= 30) fail("a distance code is invalid");
        size_t dist = distanceBase[d] + bits(distanceExtra[d]);
        if (dist > out_.size()) fail("a distance reaches before the start");
        // Copying byte by byte lets a match overlap its own output: distance 1 and length 5 repeat
        // the last byte five times.
        for (size_t k = 0; k < len; ++k) put(out_[out_.size() - dist]);
      }
    }
  }

  void fixed() {
    static Huffman lengthCode, distanceCode;
    // Static initialisation runs the lambda once, even with several threads. The 30 distance codes
    // of 5 bits leave two patterns unassigned, which decode rejects.
    static bool ready = [] {
      short lengths[288];
      int s = 0;
      for (; s < 144; ++s) lengths[s] = 8;
      for (; s < 256; ++s) lengths[s] = 9;
      for (; s < 280; ++s) lengths[s] = 7;
      for (; s < 288; ++s) lengths[s] = 8;
      build(lengthCode, lengths, 288);
      for (s = 0; s < 30; ++s) lengths[s] = 5;
      build(distanceCode, lengths, 30);
      return true;
    }();
    (void)ready;
    codes(lengthCode, distanceCode);
  }

  void dynamic() {
    static const short order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int nlen = bits(5) + 257, ndist = bits(5) + 1, ncode = bits(4) + 4;
    if (nlen > 286 || ndist > 30) fail("a block has too many codes");
    // nlen + ndist is at most 316, so it fits. The array first holds the 19 lengths of the helper
    // code and is then overwritten from index 0; with at least 258 entries to come, none of those
    // 19 survives.
    short lengths[320] = {};
    for (int i = 0; i < ncode; ++i) lengths[order[i]] = static_cast<short>(bits(3));
    Huffman lengthsCode;
    if (!build(lengthsCode, lengths, 19)) fail("a block's code lengths are invalid");
    int index = 0;
    while (index < nlen + ndist) {
      int symbol = decode(lengthsCode);
      if (symbol < 16) {
        lengths[index++] = static_cast<short>(symbol);
        continue;
      }
      short len = 0;
      int repeat;
      if (symbol == 16) {
        if (index == 0) fail("a repeat has nothing to repeat");
        len = lengths[index - 1];
        repeat = 3 + bits(2);
      } else if (symbol == 17) {
        repeat = 3 + bits(3);
      } else {
        repeat = 11 + bits(7);
      }
      if (index + repeat > nlen + ndist) fail("a block's code lengths run over");
      while (repeat--) lengths[index++] = len;
    }
    if (lengths[256] == 0) fail("a block has no end code");
    Huffman lengthCode, distanceCode;
    if (!build(lengthCode, lengths, nlen) || !build(distanceCode, lengths + nlen, ndist))
      fail("a block's codes are invalid");
    codes(lengthCode, distanceCode);
  }

  const std::string& function_;
  const std::string& source_;
  std::string_view in_;
  uint64_t expected_;
  size_t pos_ = 0;
  long long bitBuffer_ = 0;
  int bitCount_ = 0;
  std::string out_;
};

}  // namespace inflate_detail

std::string inflateRaw(const std::string& function, const std::string& source, std::string_view packed,
                       uint64_t expectedSize) {
  if (expectedSize > (1ULL << 40)) throw RuntimeException(function + ": " + source + " announces an absurd size.");
  return inflate_detail::Inflater(function, source, packed, expectedSize).run();
}

}  // namespace vlm::inflate
