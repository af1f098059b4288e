// Encoding one engine column (or a range of its rows) as a Parquet column chunk: data
// pages (v1) of definition levels, repetition levels for LISTs, and values in PLAIN,
// DELTA_BINARY_PACKED or, for SYMBOL columns, RLE_DICTIONARY after a dictionary page;
// each page compressed with the column's codec.
#pragma once

#include <string>

#include "engine/storage/parquet/parquet_format.h"
#include "engine/storage/parquet/type_map.h"
#include "engine/storage/parquet/value_range.h"
#include "engine/values/vector.h"

namespace vlm::parquet {

struct ColumnEncoding {
  Codec codec = Codec::Lz4Raw;
  bool delta = false;  // DELTA_BINARY_PACKED for integral and temporal columns
};

// Whether DELTA_BINARY_PACKED applies to columns of this engine type.
bool deltaApplies(int type);

struct EncodedChunk {
  ColumnMetaData meta;  // page offsets already count `fileOffset`
  std::string bytes;    // the pages, to be written at `fileOffset`
  ValueRange range;
};

// Encodes rows [start, start + count) of `column`, whose type is `spec`'s, as the chunk
// that will lie at `fileOffset` of the file.
EncodedChunk encodeColumnChunk(const ColumnSpec& spec, const Vector& column, INDEX start, INDEX count,
                               const ColumnEncoding& encoding, int64_t fileOffset);

}  // namespace vlm::parquet
