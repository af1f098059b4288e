// How a keyed table's index holds a key inline: the values of a row in the key columns as
// a fixed number of 64-bit words. An integer, BOOL or temporal value is its integer, a
// FLOAT or DOUBLE its bits (0.0 and -0.0 one key, every NaN one key), a DECIMAL32 or
// DECIMAL64 its unscaled integer, a 16-byte value (UUID, IPADDR, INT128, DECIMAL128) two
// words, and a text (STRING, SYMBOL, BLOB) a 64-bit hash of it: two texts of one hash
// are told apart by the texts themselves. Equal values give equal words; two values
// that the words do not tell apart are equal texts of a text column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/values/constant.h"
#include "engine/values/element_convert.h"

namespace vlm {

class KeyLayout {
 public:
  // Rows read in one step: the buffers of a block stay on the stack and in the cache.
  static constexpr int kBlock = 256;

  struct Part {
    enum class Kind : uint8_t { Integer, Floating, Decimal64, Decimal128, Binary, Text };
    Kind kind;
    int type;
    int scale;
    int word;  // the first of its words in a key
  };

  // The layout of keys of columns of `types` and `scales` named `names` (used in errors):
  // throws RuntimeException for a type that can't be a key ("The column 'x' of type ANY
  // can't be used as a key or sort column.").
  KeyLayout() = default;
  KeyLayout(const std::vector<int>& types, const std::vector<int>& scales, const std::vector<std::string>& names);

  int words() const noexcept { return words_; }
  int textParts() const noexcept { return textParts_; }
  const std::vector<Part>& parts() const noexcept { return parts_; }

  // Reads rows [start, start + count) (count at most kBlock) of the key values `values`
  // (one per column, in the column's type and scale; a scalar stands for every row) as
  // keys: key i at words[i * words()], and for layouts with texts the text of its j-th
  // text column at texts[i * textParts() + j], a view that lives as long as the values.
  // Throws RuntimeException when a value can't be read as its column's type.
  void read(const Constant* const* values, INDEX start, int count, uint64_t* words, std::string_view* texts) const;

  // The hash of a key's words, spread over all 64 bits.
  uint64_t hash(const uint64_t* key) const noexcept {
    uint64_t h = mixHash(key[0]);
    for (int i = 1; i < words_; ++i) h = mixHash(h ^ (key[i] + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)));
    return h;
  }

 private:
  void readPart(const Part& part, const std::string& name, const Constant& values, INDEX start, int count,
                uint64_t* words, std::string_view* texts, int textPart) const;

  std::vector<Part> parts_;
  std::vector<std::string> names_;
  int words_ = 0;
  int textParts_ = 0;
};

}  // namespace vlm
