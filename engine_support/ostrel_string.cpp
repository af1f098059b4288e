/*
 * Builds, moves and frees the string in its two forms. build picks the form by length and
 * overwrites the 24 bytes without freeing anything, so only constructors call it. assign reuses a
 * heap buffer that is large enough, and otherwise builds a replacement and moves it in.
 */
#include "engine_support/ostrel_string.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vlm {

char* OstrelString::allocateBuffer(size_t& capacity) noexcept {
  // malloc(0) may return null, which callers would take for exhausted memory, so one byte is
  // requested.
  return static_cast<char*>(std::malloc(capacity == 0 ? 1 : capacity));
}

void OstrelString::freeBuffer(char* buffer) noexcept { std::free(buffer); }

void OstrelString::setEmpty() noexcept {
  std::memset(raw_, 0, sizeof(raw_));
  raw_[23] = 0x80;
}

void OstrelString::build(const char* bytes, size_t length) {
  if (length > INLINE_CAPACITY) {
    size_t capacity = length + 1;
    char* buffer = allocateBuffer(capacity);
    if (!buffer) throw std::bad_alloc();
    if (bytes) {
      std::memcpy(buffer, bytes, length);
    } else {
      std::memset(buffer, 0, length);
    }
    buffer[length] = '\0';
    heap_.text = buffer;
    heap_.length = length;
    // On a little-endian machine the top bit of capacity is bit 7 of byte 23, which must stay
    // clear for isInline() to be false.
    heap_.capacity = capacity & ~(uint64_t{1} << 63);
    return;
  }
  std::memset(raw_, 0, sizeof(raw_));
  if (bytes && length) std::memcpy(raw_, bytes, length);
  // A 5-byte text stores 0x85 here; at 22 bytes the terminator is raw_[22], zeroed above.
  raw_[23] = static_cast<unsigned char>(length | 0x80);
}

OstrelString::OstrelString(const char* bytes, size_t length) { build(bytes, length); }

OstrelString::OstrelString(const char* text) { build(text, text ? std::strlen(text) : 0); }

OstrelString::OstrelString(OstrelString&& other) noexcept {
  std::memcpy(raw_, other.raw_, sizeof(raw_));
  // Otherwise both strings would free the same heap buffer.
  other.setEmpty();
}

OstrelString& OstrelString::operator=(const OstrelString& other) {
  if (this != &other) assign(other.data(), other.size());
  return *this;
}

OstrelString& OstrelString::operator=(OstrelString&& other) noexcept {
  if (this != &other) {
    clear();
    std::memcpy(raw_, other.raw_, sizeof(raw_));
    other.setEmpty();
  }
  return *this;
}

void OstrelString::assign(const char* bytes, size_t length) {
  // A long text that fits the current heap buffer is copied in place (memmove: the
  // source may be part of this very text).
  if (!isInline() && length > INLINE_CAPACITY && length < heap_.capacity) {
    if (bytes) {
      std::memmove(heap_.text, bytes, length);
    } else {
      std::memset(heap_.text, 0, length);
    }
    // The strict comparison above leaves room for this byte: a capacity of 31 takes at most 30
    // bytes of text.
    heap_.text[length] = '\0';
    heap_.length = length;
    return;
  }
  OstrelString replacement(bytes, length);  // built before the old text is released
  *this = std::move(replacement);
}

void OstrelString::clear() noexcept {
  if (!isInline()) freeBuffer(heap_.text);
  setEmpty();
}

}  // namespace vlm
