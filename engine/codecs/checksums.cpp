/*
 * Both functions pass the view's pointer and length to the library; crc32_z takes a size_t-wide
 * length, so long inputs need no splitting.
 */
#include "engine/codecs/checksums.h"

#include <xxhash.h>
#include <zlib.h>

namespace vlm::codecs {

uint32_t crc32(std::string_view bytes, uint32_t crc) {
  return static_cast<uint32_t>(
      ::crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

uint64_t xxhash64(std::string_view bytes, uint64_t seed) { return XXH64(bytes.data(), bytes.size(), seed); }

}  // namespace vlm::codecs
