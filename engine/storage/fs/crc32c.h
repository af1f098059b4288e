// CRC32C (the Castagnoli polynomial) of byte ranges: the checksum of every stored
// record, section and data file. Computed by the ISA-L library, which uses the
// processor's CRC instructions where they exist. Also the CRC-32 of gzip and zlib,
// which Parquet page headers carry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlm::storage {

// The CRC32C of `size` bytes; `previous` continues a checksum over a range split in
// parts (crc32c(ab) == crc32c(b, crc32c(a))).
uint32_t crc32c(const void* data, size_t size, uint32_t previous = 0);

// The CRC-32 of gzip and zlib (the reflected IEEE polynomial), continued as crc32c is.
uint32_t crc32Gzip(const void* data, size_t size, uint32_t previous = 0);

}  // namespace vlm::storage
