/*
 * Translates the footer and page headers of a Parquet file between the engine's structs and Thrift
 * compact bytes. The writing half emits fields by hand with the numeric ids of the Parquet format,
 * and the reading half dispatches on the same ids, so a field added to one side needs its
 * counterpart in the other. Reading goes through small helpers that take a callback per field or
 * list element and skip fields the callback declines, which lets footers with additional fields
 * still be read. Absent fields leave the struct's defaults in place, and the few that cannot be
 * missing are checked explicitly.
 */
#include "engine/storage/parquet/parquet_format.h"

#include "engine/storage/parquet/thrift_compact.h"
#include "engine/storage/parquet/parquet_errors.h"
#include "engine_support/exceptions.h"

namespace vlm::parquet {

namespace parquet_format_detail {

// ---- writing -----------------------------------------------------------------------------

void writeEmptyStruct(ThriftWriter& w, int16_t id) {
  // In the format's unions the field id alone carries the choice, so the struct it names has no
  // content.
  w.beginStruct(id);
  w.endStruct();
}

// Writes field 10 of a schema element, a union with exactly one member set. A UTC timestamp in
// microseconds becomes struct 10 holding struct 8, in which field 1 is true and field 2 holds an
// empty struct with id 2. For kind None nothing is written, not even an empty union.
void writeLogicalType(ThriftWriter& w, const LogicalType& t) {
  using K = LogicalType::Kind;
  if (t.kind == K::None) return;
  w.beginStruct(10);
  switch (t.kind) {
    case K::String: writeEmptyStruct(w, 1); break;
    case K::List: writeEmptyStruct(w, 3); break;
    case K::Decimal:
      w.beginStruct(5);
      w.fieldI32(1, t.scale);
      w.fieldI32(2, t.precision);
      w.endStruct();
      break;
    case K::Date: writeEmptyStruct(w, 6); break;
    case K::Time:
    case K::Timestamp:
      // Time and Timestamp have the same layout and differ only in their id within the union.
      w.beginStruct(t.kind == K::Time ? 7 : 8);
      w.fieldBool(1, t.adjustedToUtc);
      w.beginStruct(2);
      // The unit is itself a union, hence an empty struct inside struct 2: id 1 for millis, 2 for
      // micros and 3 for anything else.
      writeEmptyStruct(w, t.unit == TimeUnit::Millis ? 1 : t.unit == TimeUnit::Micros ? 2 : 3);
      w.endStruct();
      w.endStruct();
      break;
    case K::Integer:
      w.beginStruct(10);
      w.fieldI8(1, t.bitWidth);
      w.fieldBool(2, t.isSigned);
      w.endStruct();
      break;
    case K::Uuid: writeEmptyStruct(w, 14); break;
    case K::None: break;
  }
  w.endStruct();
}

void writeSchemaElement(ThriftWriter& w, const SchemaElement& e) {
  // List elements have no field id, so they are opened differently from struct fields.
  w.beginListStruct();
  // A physical type marks a leaf and a child count marks a group. Leaving out the one that does
  // not apply is how readers tell them apart.
  if (e.type) w.fieldI32(1, static_cast<int32_t>(*e.type));
  if (e.type == PhysicalType::FixedLenByteArray) w.fieldI32(2, e.typeLength);
  w.fieldI32(3, static_cast<int32_t>(e.repetition));
  w.fieldBinary(4, e.name);
  if (e.numChildren > 0) w.fieldI32(5, e.numChildren);
  if (e.convertedType) w.fieldI32(6, static_cast<int32_t>(*e.convertedType));
  // Scale and precision go here only with the Decimal converted type. The logical type carries its
  // own copy of both.
  if (e.convertedType == ConvertedType::Decimal) {
    w.fieldI32(7, e.scale);
    w.fieldI32(8, e.precision);
  }
  writeLogicalType(w, e.logicalType);
  w.endStruct();
}

// Each value is optional, and an absent one is omitted rather than written as zero or as an empty
// string, since either could be a real minimum or count.
void writeStatistics(ThriftWriter& w, const Statistics& s) {
  w.beginStruct(12);
  if (s.nullCount) w.fieldI64(3, *s.nullCount);
  if (s.maxValue) w.fieldBinary(5, *s.maxValue);
  if (s.minValue) w.fieldBinary(6, *s.minValue);
  w.endStruct();
}

void writeColumnChunk(ThriftWriter& w, const ColumnMetaData& c) {
  w.beginListStruct();
  // The chunk begins at its dictionary page when it has one, otherwise at its first data page.
  // With a dictionary at 4 and data at 900, the start is 4.
  int64_t start = c.dictionaryPageOffset ? *c.dictionaryPageOffset : c.dataPageOffset;
  w.fieldI64(2, start);
  w.beginStruct(3);
  w.fieldI32(1, static_cast<int32_t>(c.type));
  // The element count goes out ahead of the elements, so it must equal the number of element calls
  // that follow.
  w.beginList(2, ThriftType::I32, static_cast<uint32_t>(c.encodings.size()));
  for (Encoding e : c.encodings) w.elementI32(static_cast<int32_t>(e));
  w.beginList(3, ThriftType::Binary, static_cast<uint32_t>(c.pathInSchema.size()));
  for (const std::string& p : c.pathInSchema) w.elementBinary(p);
  w.fieldI32(4, static_cast<int32_t>(c.codec));
  w.fieldI64(5, c.numValues);
  w.fieldI64(6, c.totalUncompressedSize);
  w.fieldI64(7, c.totalCompressedSize);
  w.fieldI64(9, c.dataPageOffset);
  if (c.dictionaryPageOffset) w.fieldI64(11, *c.dictionaryPageOffset);
  // A maximum alone does not cause statistics to be written; a null count or a minimum is needed.
  if (c.statistics.nullCount || c.statistics.minValue) writeStatistics(w, c.statistics);
  w.endStruct();
  w.endStruct();
}

// ---- reading -----------------------------------------------------------------------------


// Reads the fields of the struct the reader is in, calling `field(id, type)` for each;
// the callback answers false for fields it does not read, which are skipped.
template <class F>
void readFields(ThriftReader& r, F&& field) {
  // The callback must either consume the whole value and answer true, or consume nothing and
  // answer false. Anything else leaves the reader in the middle of a value, and the following
  // fields are misread.
  int16_t id;
  ThriftType type;
  while (r.nextField(id, type))
    if (!field(id, type)) r.skip(type);
}

// For a nested struct: enter and leave bracket the fields, so that the reader returns to the
// enclosing struct's own field numbering. The outermost struct has no such bracket and uses
// readFields directly.
template <class F>
void readStruct(ThriftReader& r, F&& field) {
  r.enterStruct();
  readFields(r, field);
  r.leaveStruct();
}

// `element` is called once per entry and must consume exactly that entry, since entries follow one
// another without separators.
template <class F>
void readList(ThriftReader& r, F&& element) {
  ThriftType elementType;
  uint32_t n = r.readListHeader(elementType);
  for (uint32_t i = 0; i < n; ++i) element(elementType);
}

// The id that is present is the answer, and its empty struct is skipped. An unknown id leaves the
// unit at Millis.
TimeUnit readTimeUnit(ThriftReader& r) {
  TimeUnit unit = TimeUnit::Millis;
  readStruct(r, [&](int16_t id, ThriftType t) {
    if (id == 1) unit = TimeUnit::Millis;
    else if (id == 2) unit = TimeUnit::Micros;
    else if (id == 3) unit = TimeUnit::Nanos;
    else return false;
    r.skip(t);
    return true;
  });
  return unit;
}

LogicalType readLogicalType(ThriftReader& r) {
  using K = LogicalType::Kind;
  LogicalType out;
  readStruct(r, [&](int16_t id, ThriftType t) {
    // An id not listed here is skipped and leaves the kind at its default, so a column with an
    // unfamiliar logical type still gets through decoding.
    switch (id) {
      case 1: out.kind = K::String; r.skip(t); return true;
      case 3: out.kind = K::List; r.skip(t); return true;
      case 5:
        out.kind = K::Decimal;
        readStruct(r, [&](int16_t f, ThriftType) {
          if (f == 1) out.scale = r.readI32();
          else if (f == 2) out.precision = r.readI32();
          else return false;
          return true;
        });
        return true;
      case 6: out.kind = K::Date; r.skip(t); return true;
      case 7:
      case 8:
        // Both ids share the field layout below, mirroring the writer.
        out.kind = id == 7 ? K::Time : K::Timestamp;
        readStruct(r, [&](int16_t f, ThriftType ft) {
          // The compact encoding keeps a boolean field's value in its type code, which is why the
          // type has to be passed on.
          if (f == 1) out.adjustedToUtc = r.readBool(ft);
          else if (f == 2) out.unit = readTimeUnit(r);
          else return false;
          return true;
        });
        return true;
      case 10:
        out.kind = K::Integer;
        readStruct(r, [&](int16_t f, ThriftType ft) {
          // The width is accepted as a one-byte integer, which the writer here emits, or as a
          // wider one narrowed to eight bits.
          if (f == 1) out.bitWidth = ft == ThriftType::Byte ? r.readI8() : static_cast<int8_t>(r.readI32());
          else if (f == 2) out.isSigned = r.readBool(ft);
          else return false;
          return true;
        });
        return true;
      case 14: out.kind = K::Uuid; r.skip(t); return true;
      default: return false;
    }
  });
  return out;
}

// Fields 1 and 6 are optional in the struct, so a group element comes back with no physical type,
// just as it was written.
SchemaElement readSchemaElement(ThriftReader& r) {
  SchemaElement e;
  readStruct(r, [&](int16_t id, ThriftType t) {
    switch (id) {
      case 1: e.type = static_cast<PhysicalType>(r.readI32()); return true;
      case 2: e.typeLength = r.readI32(); return true;
      case 3: e.repetition = static_cast<Repetition>(r.readI32()); return true;
      case 4: e.name = r.readBinary(); return true;
      case 5: e.numChildren = r.readI32(); return true;
      case 6: e.convertedType = static_cast<ConvertedType>(r.readI32()); return true;
      case 7: e.scale = r.readI32(); return true;
      case 8: e.precision = r.readI32(); return true;
      case 10: e.logicalType = readLogicalType(r); return true;
      default: (void)t; return false;
    }
  });
  return e;
}

// Minimum and maximum stay raw bytes here, because this struct does not know the column's type.
Statistics readStatistics(ThriftReader& r) {
  Statistics s;
  readStruct(r, [&](int16_t id, ThriftType) {
    switch (id) {
      case 3: s.nullCount = r.readI64(); return true;
      case 5: s.maxValue = r.readBinary(); return true;
      case 6: s.minValue = r.readBinary(); return true;
      default: return false;
    }
  });
  return s;
}

// Fills the same ids that writeColumnChunk puts into its nested struct 3. The dictionary offset
// stays unset when field 11 is absent, which tells a chunk without a dictionary from one that has
// it.
ColumnMetaData readColumnMetaData(ThriftReader& r) {
  ColumnMetaData c;
  readStruct(r, [&](int16_t id, ThriftType) {
    switch (id) {
      case 1: c.type = static_cast<PhysicalType>(r.readI32()); return true;
      case 2: readList(r, [&](ThriftType) { c.encodings.push_back(static_cast<Encoding>(r.readI32())); }); return true;
      case 3: readList(r, [&](ThriftType) { c.pathInSchema.push_back(r.readBinary()); }); return true;
      case 4: c.codec = static_cast<Codec>(r.readI32()); return true;
      case 5: c.numValues = r.readI64(); return true;
      case 6: c.totalUncompressedSize = r.readI64(); return true;
      case 7: c.totalCompressedSize = r.readI64(); return true;
      case 9: c.dataPageOffset = r.readI64(); return true;
      case 11: c.dictionaryPageOffset = r.readI64(); return true;
      case 12: c.statistics = readStatistics(r); return true;
      default: return false;
    }
  });
  return c;
}

RowGroup readRowGroup(ThriftReader& r) {
  RowGroup g;
  readStruct(r, [&](int16_t id, ThriftType) {
    switch (id) {
      case 1:
        readList(r, [&](ThriftType) {
          bool found = false;
          readStruct(r, [&](int16_t f, ThriftType) {
            // Only the nested metadata is taken; the chunk's own start offset in field 2 is
            // skipped.
            if (f != 3) return false;
            g.columns.push_back(readColumnMetaData(r));
            found = true;
            return true;
          });
          // Without this, the group would have one column fewer and later chunks would move to the
          // wrong column position.
          if (!found) throwCorruptMetadata("a column chunk has no metadata");
        });
        return true;
      case 2: g.totalByteSize = r.readI64(); return true;
      case 3: g.numRows = r.readI64(); return true;
      default: return false;
    }
  });
  return g;
}

}  // namespace parquet_format_detail

using namespace parquet_format_detail;

// Builds the footer's bytes without the length and magic that follow them in the file. Fields are
// written in rising id order, with key-values and the creator left out when empty.
std::string encodeFileMetaData(const FileMetaData& meta) {
  ThriftWriter w;
  w.fieldI32(1, meta.version);
  w.beginList(2, ThriftType::Struct, static_cast<uint32_t>(meta.schema.size()));
  for (const SchemaElement& e : meta.schema) writeSchemaElement(w, e);
  w.fieldI64(3, meta.numRows);
  w.beginList(4, ThriftType::Struct, static_cast<uint32_t>(meta.rowGroups.size()));
  for (const RowGroup& g : meta.rowGroups) {
    w.beginListStruct();
    w.beginList(1, ThriftType::Struct, static_cast<uint32_t>(g.columns.size()));
    for (const ColumnMetaData& c : g.columns) writeColumnChunk(w, c);
    w.fieldI64(2, g.totalByteSize);
    w.fieldI64(3, g.numRows);
    w.endStruct();
  }
  if (!meta.keyValues.empty()) {
    w.beginList(5, ThriftType::Struct, static_cast<uint32_t>(meta.keyValues.size()));
    for (const KeyValue& kv : meta.keyValues) {
      w.beginListStruct();
      w.fieldBinary(1, kv.key);
      w.fieldBinary(2, kv.value);
      w.endStruct();
    }
  }
  if (!meta.createdBy.empty()) w.fieldBinary(6, meta.createdBy);
  // Every leaf column is ordered by its type's own order, so readers may use min and max.
  uint32_t leaves = 0;
  for (const SchemaElement& e : meta.schema)
    if (e.type) ++leaves;
  // One entry per leaf, not per schema element: a plain and an array column make five elements but
  // two leaves.
  w.beginList(7, ThriftType::Struct, leaves);
  for (uint32_t i = 0; i < leaves; ++i) {
    w.beginListStruct();
    writeEmptyStruct(w, 1);
    w.endStruct();
  }
  // Closes the outermost struct, which was never opened by a begin call, so this has to precede
  // taking the bytes.
  w.finish();
  return w.take();
}

// The inverse of encodeFileMetaData, except that the column orders in field 7 are skipped. Fields
// may come in any order, as each is stored by its id.
FileMetaData decodeFileMetaData(const uint8_t* data, size_t size) {
  ThriftReader r(data, size);
  FileMetaData meta;
  readFields(r, [&](int16_t id, ThriftType) {
    switch (id) {
      case 1: meta.version = r.readI32(); return true;
      case 2: readList(r, [&](ThriftType) { meta.schema.push_back(readSchemaElement(r)); }); return true;
      case 3: meta.numRows = r.readI64(); return true;
      case 4: readList(r, [&](ThriftType) { meta.rowGroups.push_back(readRowGroup(r)); }); return true;
      case 5:
        readList(r, [&](ThriftType) {
          KeyValue kv;
          readStruct(r, [&](int16_t f, ThriftType) {
            if (f == 1) kv.key = r.readBinary();
            else if (f == 2) kv.value = r.readBinary();
            else return false;
            return true;
          });
          meta.keyValues.push_back(std::move(kv));
        });
        return true;
      case 6: meta.createdBy = r.readBinary(); return true;
      default: return false;
    }
  });
  // Even a table without columns would have a root element, so an empty list means damage.
  if (meta.schema.empty()) throwCorruptMetadata("the schema is empty");
  return meta;
}

std::string encodePageHeader(const PageHeader& h) {
  ThriftWriter w;
  w.fieldI32(1, static_cast<int32_t>(h.type));
  w.fieldI32(2, h.uncompressedSize);
  w.fieldI32(3, h.compressedSize);
  // The checksum is unsigned but the field is signed, so the bits are reinterpreted: 0xFFFFFFFF is
  // stored as -1, and the cast in decodePageHeader turns it back.
  if (h.crc) w.fieldI32(4, static_cast<int32_t>(*h.crc));
  if (h.type == PageType::DataPage) {
    w.beginStruct(5);
    w.fieldI32(1, h.numValues);
    w.fieldI32(2, static_cast<int32_t>(h.encoding));
    w.fieldI32(3, static_cast<int32_t>(h.definitionLevelEncoding));
    w.fieldI32(4, static_cast<int32_t>(h.repetitionLevelEncoding));
    w.endStruct();
  } else {
    // Any type other than DataPage gets the dictionary header, which has no level encodings.
    w.beginStruct(7);
    w.fieldI32(1, h.numValues);
    w.fieldI32(2, static_cast<int32_t>(h.encoding));
    w.endStruct();
  }
  w.finish();
  return w.take();
}

// `size` is only an upper limit: the header's length is not known beforehand, so the data may run
// on into the page body. `headerSize` is set on success alone and tells the caller where that body
// starts.
PageHeader decodePageHeader(const uint8_t* data, size_t size, size_t& headerSize) {
  ThriftReader r(data, size);
  PageHeader h;
  bool sawBody = false;
  readFields(r, [&](int16_t id, ThriftType) {
    switch (id) {
      case 1: h.type = static_cast<PageType>(r.readI32()); return true;
      case 2: h.uncompressedSize = r.readI32(); return true;
      case 3: h.compressedSize = r.readI32(); return true;
      case 4: h.crc = static_cast<uint32_t>(r.readI32()); return true;
      case 5:
        sawBody = true;
        readStruct(r, [&](int16_t f, ThriftType) {
          switch (f) {
            case 1: h.numValues = r.readI32(); return true;
            case 2: h.encoding = static_cast<Encoding>(r.readI32()); return true;
            case 3: h.definitionLevelEncoding = static_cast<Encoding>(r.readI32()); return true;
            case 4: h.repetitionLevelEncoding = static_cast<Encoding>(r.readI32()); return true;
            default: return false;
          }
        });
        return true;
      case 7:
        sawBody = true;
        readStruct(r, [&](int16_t f, ThriftType) {
          if (f == 1) h.numValues = r.readI32();
          else if (f == 2) h.encoding = static_cast<Encoding>(r.readI32());
          else return false;
          return true;
        });
        return true;
      default: return false;
    }
  });
  // Without either struct the value count and encoding would just be defaults. A page whose
  // details sit under another id, such as the 8 of version 2 data pages, also ends here.
  if (!sawBody) throwCorruptMetadata("a page header has no data or dictionary header");
  // The sizes are signed in the format. Turned into a 64-bit size_t, a -1 would become
  // 18446744073709551615, so negatives are refused before a caller can use them.
  if (h.uncompressedSize < 0 || h.compressedSize < 0 || h.numValues < 0) throwCorruptMetadata("a page header has a negative size");
  headerSize = r.position();
  return h;
}

}  // namespace vlm::parquet
