// Reads JSON text into Values with simdjson. Object members stay in document order
// (duplicates included), numbers read as integers when they are whole and fit 64 bits
// (otherwise as doubles; both keep their text as written), nesting deeper than
// MAX_JSON_DEPTH is refused, and bad input throws std::runtime_error naming the
// position of the first error where the library locates it.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/functions/json/json_value.h"

namespace vlm::json {

// One reader serves any number of texts, reusing its buffers; not safe to share
// between threads.
class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // One JSON document.
  Value parse(std::string_view text);
  // A JSON array, or JSON values one after another (blanks or line breaks between
  // them, as in JSON Lines; commas are accepted too), as their list.
  std::vector<Value> parseSequence(std::string_view text);
  // Calls `visit` with each value of such a sequence in turn (it may move from it),
  // without keeping them all.
  void forEachInSequence(std::string_view text, const std::function<void(Value&)>& visit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vlm::json
