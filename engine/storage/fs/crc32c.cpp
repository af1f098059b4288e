#include "engine/storage/fs/crc32c.h"

#include <isa-l/crc.h>

#include <climits>

namespace vlm::storage {

uint32_t crc32c(const void* data, size_t size, uint32_t previous) {
  // ISA-L works on the register value: the standard checksum inverts it before and after.
  uint32_t state = ~previous;
  auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
  while (size > 0) {
    int part = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    state = crc32_iscsi(bytes, part, state);
    bytes += part;
    size -= static_cast<size_t>(part);
  }
  return ~state;
}

uint32_t crc32Gzip(const void* data, size_t size, uint32_t previous) {
  // ISA-L's gzip variant takes and gives the standard value (it inverts inside).
  return crc32_gzip_refl(previous, static_cast<const unsigned char*>(data), size);
}

}  // namespace vlm::storage
