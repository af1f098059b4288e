// The engine's 24-byte string. Texts of up to 22 bytes live inline: the bytes, a zero
// byte after them, and in byte 23 the length OR 0x80. Longer texts live in a heap
// buffer from allocateBuffer (capacity at least length + 1, the text zero-terminated);
// the 24 bytes then hold the pointer, the length and the capacity, whose top bit is
// clear, so bit 7 of byte 23 tells the two forms apart. STRING and BLOB values hold one;
// the bytes may contain zeros.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vlm {

class OstrelString {
 public:
  static constexpr size_t INLINE_CAPACITY = 22;

  OstrelString() noexcept { setEmpty(); }
  // `length` bytes from `bytes`; a null `bytes` gives `length` zero bytes. Throws
  // std::bad_alloc when a heap buffer cannot be had.
  OstrelString(const char* bytes, size_t length);
  OstrelString(const char* text);
  explicit OstrelString(std::string_view text) : OstrelString(text.data(), text.size()) {}
  OstrelString(const OstrelString& other) : OstrelString(other.data(), other.size()) {}
  // Takes the other's 24 bytes; the other becomes the empty string.
  OstrelString(OstrelString&& other) noexcept;
  ~OstrelString() { clear(); }

  OstrelString& operator=(const OstrelString& other);
  OstrelString& operator=(OstrelString&& other) noexcept;

  // Replaces the text; `bytes` may point into this string's own text.
  void assign(const char* bytes, size_t length);
  // Gives back a heap buffer and leaves the empty string.
  void clear() noexcept;

  bool isInline() const noexcept { return (raw_[23] & 0x80) != 0; }
  size_t size() const noexcept { return isInline() ? static_cast<size_t>(raw_[23] & 0x7F) : heap_.length; }
  bool empty() const noexcept { return size() == 0; }
  // The text, always followed by a zero byte.
  const char* data() const noexcept { return isInline() ? reinterpret_cast<const char*>(raw_) : heap_.text; }
  const char* c_str() const noexcept { return data(); }
  // Bytes the text can hold without a new buffer.
  size_t capacity() const noexcept { return isInline() ? INLINE_CAPACITY : heap_.capacity - 1; }
  std::string_view view() const noexcept { return std::string_view(data(), size()); }
  std::string str() const { return std::string(data(), size()); }

  bool operator==(const OstrelString& other) const noexcept { return view() == other.view(); }
  std::strong_ordering operator<=>(const OstrelString& other) const noexcept { return view() <=> other.view(); }

  // A buffer of at least `capacity` bytes; `capacity` is set to what was given.
  // Returns nullptr when memory is exhausted.
  static char* allocateBuffer(size_t& capacity) noexcept;
  static void freeBuffer(char* buffer) noexcept;

 private:
  struct Heap {
    char* text;
    uint64_t length;
    uint64_t capacity;
  };
  void setEmpty() noexcept;
  // Writes the text into this string, which must hold no heap buffer.
  void build(const char* bytes, size_t length);

  union {
    unsigned char raw_[24];
    Heap heap_;
  };
};

static_assert(sizeof(OstrelString) == 24, "OstrelString is 24 bytes");

}  // namespace vlm
