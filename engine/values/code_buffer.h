// The byte buffer that values write their code form into (Constant::serialize with a
// code buffer): a scalar writes one byte 0, its type code as two little-endian bytes,
// then the bytes of its value.
#pragma once

#include <string>

namespace vlm {

class ByteArrayCodeBuffer {
 public:
  void write(const char* data, int size) { bytes_.append(data, static_cast<size_t>(size)); }
  const std::string& bytes() const noexcept { return bytes_; }
  void clear() noexcept { bytes_.clear(); }

 private:
  std::string bytes_;
};

// What a scalar's code form starts with: one byte 0 and the type code as two
// little-endian bytes.
inline void writeScalarCodeHeader(ByteArrayCodeBuffer& buffer, int type) {
  const char header[3] = {0, static_cast<char>(type & 0xFF), static_cast<char>((type >> 8) & 0xFF)};
  buffer.write(header, 3);
}

}  // namespace vlm
