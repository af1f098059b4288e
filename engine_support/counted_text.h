// A text whose bytes count against the engine's memory limit (memory_budget.h): the
// element of STRING and BLOB vectors, of symbol bases and of the text keys of
// dictionaries and sets. Short texts live inside the object and cost nothing beyond
// it; a longer text's buffer is counted for as long as the object holds it, by what
// the C heap takes for it (memory_budget::heapBlockBytes).
//
// A new buffer has exactly the room of its text: the many texts of a column cost no
// more than they need. Only this class changes the text it holds, so the count always
// equals what the buffers held take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine_support/memory_budget.h"

namespace vlm {

class CountedText {
 public:
  // The longest text held without a buffer of its own.
  static constexpr size_t kInside = std::string().capacity();

  CountedText() noexcept = default;
  // A short text lives in the object (no buffer to count).
  explicit CountedText(std::string_view text) : text_(text.size() <= kInside ? std::string(text) : std::string()) {
    if (text.size() > kInside) assign(text);
  }
  // A short text (no buffer of its own) is copied as it is: nothing to count.
  CountedText(const CountedText& other) : text_(heapBytes(other.text_) == 0 ? other.text_ : std::string()) {
    if (heapBytes(other.text_) != 0) assign(other.text_);
  }
  // A new object takes the other's buffer and what it counts as they are (the other is
  // left empty, holding nothing): no count changes. Vectors of texts move every element
  // this way when they grow.
  CountedText(CountedText&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }
  CountedText& operator=(const CountedText& other) {
    if (this != &other) assign(other.text_);
    return *this;
  }
  CountedText& operator=(CountedText&& other) noexcept {
    if (this != &other) take(other);
    return *this;
  }
  ~CountedText() {
    if (long long bytes = heapBytes(text_)) memory_budget::uncount(bytes);
  }

  // Replaces the text; throws MemoryException (and keeps the old text) when a buffer
  // it needs would pass the limit.
  void assign(std::string_view text) {
    // Short texts, the common case, and texts that fit the buffer held touch the shared
    // count not at all.
    if (text.size() <= text_.capacity()) {
      text_.assign(text.data(), text.size());
      return;
    }
    const long long wanted = memory_budget::heapBlockBytes(text.size() + 1);
    memory_budget::count(wanted);
    std::string fresh;
    try {
      fresh = std::string(text);  // exactly the room of the text
    } catch (...) {
      memory_budget::uncount(wanted);
      throw;
    }
    const long long before = heapBytes(text_);
    text_.swap(fresh);  // the old buffer goes with `fresh`
    if (before) memory_budget::uncount(before);
  }

  const std::string& str() const noexcept { return text_; }
  operator const std::string&() const noexcept { return text_; }  // NOLINT: reads as the text it holds
  operator std::string_view() const noexcept { return text_; }    // NOLINT
  bool empty() const noexcept { return text_.empty(); }
  size_t size() const noexcept { return text_.size(); }

  // The bytes of the buffer the text holds outside the object (none for a short text).
  long long heapBytes() const noexcept { return heapBytes(text_); }
  // Empties the texts of [first, last) and frees their buffers, in their order, counting
  // the freed bytes off once.
  static void release(CountedText* first, CountedText* last) noexcept {
    // Buffers freed long after they were made lie scattered over the heap: the free of
    // each reads its block's header, fetched here some texts ahead so that the misses
    // overlap instead of coming one after another.
    constexpr ptrdiff_t kAhead = 8;
    long long freed = 0;
    for (; first != last; ++first) {
      if (last - first > kAhead) __builtin_prefetch(first[kAhead].text_.data() - 16, 1);
      if (const long long bytes = heapBytes(first->text_)) {
        std::string().swap(first->text_);
        freed += bytes;
      }
    }
    if (freed) memory_budget::uncount(freed);
  }

  friend bool operator==(const CountedText& a, const CountedText& b) noexcept { return a.text_ == b.text_; }

 private:
  // A short text lives in the string object itself (no buffer of its own).
  static long long heapBytes(const std::string& s) noexcept {
    const auto self = reinterpret_cast<std::uintptr_t>(&s), data = reinterpret_cast<std::uintptr_t>(s.data());
    const bool inside = data >= self && data < self + sizeof(std::string);
    return inside ? 0 : memory_budget::heapBlockBytes(s.capacity() + 1);
  }

  // Takes the text of `other` (which is left empty), with what its buffer counts.
  void take(CountedText& other) noexcept {
    const long long before = heapBytes(text_) + heapBytes(other.text_);
    text_ = std::move(other.text_);
    other.text_.clear();
    if (long long delta = heapBytes(text_) + heapBytes(other.text_) - before) memory_budget::adjust(delta);
  }

  std::string text_;
};

// Hash and equality by content for containers keyed by CountedText (or by any other
// text type) that are looked up with any text.
struct CountedTextHash {
  using is_transparent = void;
  // Not noexcept on purpose: the standard library's hash tables then keep each key's
  // hash in its node (they do so for a hash that may throw), so that a look-up compares
  // hashes before texts, and neither walking a bucket nor copying or growing a table
  // hashes the keys again.
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
struct CountedTextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

}  // namespace vlm
