/*
 * Turns engine values into the marshal byte format and back. writeValue writes a flag and
 * dispatches on the data form; readValue reads the flag and leaves the matching dispatch to
 * readBody. Containers recurse through these functions with a greater depth, while at the bottom
 * the Family of the element type decides the byte layout. Each read function must take its fields
 * in the order and width in which its write counterpart puts them out, since nothing in a body
 * marks where a field begins. Errors detected here leave as MarshalError through fail and check.
 */
#include "engine/marshal/marshal_codec.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "engine/marshal/constant_marshal.h"
#include "engine/tables/keyed_table.h"
#include "engine/tables/table.h"
#include "engine/types/text_format.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"

namespace vlm::marshal_codec {

// How the elements of a type are stored.
enum class Family { Void, Bool, Char, Short, Int, Long, Float, Double, Text, Binary16, Decimal32, Decimal64,
                    Decimal128, Duration, Any, Unsupported };

// Expects an element type: the vector functions take array types apart before they ask. Moving a
// type to another family changes its stored layout, so bytes written earlier would no longer read
// back. A new fixed-width family also needs a width and a case in writeElements, appendChunk,
// writableChunk and setChunk.
Family familyOf(int type) {
  switch (type) {
    case DT_VOID: return Family::Void;
    case DT_BOOL: return Family::Bool;
    case DT_CHAR: return Family::Char;
    case DT_SHORT: return Family::Short;
    case DT_INT: case DT_DATE: case DT_MONTH: case DT_TIME: case DT_MINUTE: case DT_SECOND: case DT_DATETIME:
    case DT_DATEHOUR: case DT_DATEMINUTE:
      return Family::Int;
    case DT_LONG: case DT_TIMESTAMP: case DT_NANOTIME: case DT_NANOTIMESTAMP: return Family::Long;
    case DT_FLOAT: return Family::Float;
    case DT_DOUBLE: return Family::Double;
    case DT_SYMBOL: case DT_STRING: case DT_BLOB: return Family::Text;
    case DT_UUID: case DT_IP: case DT_INT128: case DT_COMPLEX: case DT_POINT: return Family::Binary16;
    case DT_DECIMAL32: return Family::Decimal32;
    case DT_DECIMAL64: return Family::Decimal64;
    case DT_DECIMAL128: return Family::Decimal128;
    case DT_DURATION: return Family::Duration;
    case DT_ANY: return Family::Any;
    default: return Family::Unsupported;
  }
}

// Bytes of one element of a fixed-width family (0 for the others).
int familyWidth(Family f) {
  // The bulk paths test for 0. Any, Text and Duration have been dealt with before that test, so a
  // 0 there means Void or Unsupported.
  switch (f) {
    case Family::Bool: case Family::Char: return 1;
    case Family::Short: return 2;
    case Family::Int: case Family::Float: case Family::Decimal32: return 4;
    case Family::Long: case Family::Double: case Family::Decimal64: return 8;
    case Family::Binary16: case Family::Decimal128: return 16;
    default: return 0;
  }
}

bool isDecimalFamily(Family f) { return f == Family::Decimal32 || f == Family::Decimal64 || f == Family::Decimal128; }

// 10000 elements move as chunks of 4096, 4096 and 1808. When reading from a hook stream it also
// caps the capacity reserved up front, whatever count the stream announces.
constexpr INDEX kChunk = 4096;  // elements moved per bulk read or append

// Being noreturn, it can end a branch of a function that returns a value. The status travels with
// the message so that ConstantMarshal and ConstantUnmarshal can report both.
[[noreturn]] void fail(IO_ERR status, std::string message) { throw MarshalError{status, std::move(message)}; }

// Every stream call goes through here, because the streams report failure only by status and an
// ignored one would let the codec carry on at the wrong position.
void check(IO_ERR status) {
  if (status == OK) return;
  if (status == END_OF_STREAM) fail(status, "Truncated marshal data: the stream ended inside a value.");
  fail(status, std::string("Marshal stream failure: ") + ioErrorText(status) + ".");
}

std::string describe(int form, int type) { return getDataFormName(form) + " of type " + getDataTypeName(type); }

// ================================ writing ================================================

// Void scalars keep their kind: 0 the null, 1 the "nothing" marker, 2 the default argument.
char voidKind(const ConstantPtr& value) {
  // The default argument is recognised by identity with the one shared object, not by its
  // contents. readScalar maps 1 and 2 back to the shared constants, so the distinction survives a
  // round trip.
  if (value->isNothing()) return 1;
  if (value.get() == Util::defaultConstant().get()) return 2;
  return 0;
}

void writeDuration(DataOutputStream& out, const ConstantPtr& value) {
  // A null keeps these initial values and is stored as INT_NULL with the invalid unit.
  // readDuration looks at the count first and so never rejects that unit.
  int count = INT_NULL, unit = text::DU_INVALID;
  // Count and unit are recovered by parsing the value's own text, so a duration can be written
  // only if parseDuration understands what getString produces.
  if (!value->isNull() && !text::parseDuration(value->getString(), count, unit))
    fail(INVALIDDATA, "Can't serialize the DURATION " + value->getString() + ".");
  check(out.writeInt(count));
  check(out.writeInt(unit));
}

// Writes only the payload, as writeValue has already put out the flag. Except for Duration and
// decimals, a scalar is a single field; a decimal is its scale followed by the raw integer.
void writeScalar(DataOutputStream& out, const ConstantPtr& v, int type, int depth) {
  Family f = familyOf(type);
  switch (f) {
    case Family::Void: check(out.writeChar(voidKind(v))); break;
    case Family::Bool: check(out.writeBool(v->getBool())); break;
    case Family::Char: check(out.writeChar(v->getChar())); break;
    case Family::Short: check(out.writeShort(v->getShort())); break;
    case Family::Int: check(out.writeInt(v->getInt())); break;
    case Family::Long: check(out.writeLong(v->getLong())); break;
    case Family::Float: check(out.writeFloat(v->getFloat())); break;
    case Family::Double: check(out.writeDouble(v->getDouble())); break;
    case Family::Text: {
      IO_ERR status = out.writeString(v->getString());
      // This status gets its own wording, since the general message from check would not tell the
      // caller that the text's length is the problem.
      if (status == TOO_LARGE_DATA) fail(status, "Can't serialize a text of 2^31 bytes or more.");
      check(status);
      break;
    }
    case Family::Binary16: check(out.writeBytes(reinterpret_cast<const char*>(v->getBinary()), 16)); break;
    case Family::Decimal32:
      // The raw number is requested at the value's own scale, so nothing is rescaled. A raw 1234
      // with scale 2 stands for 12.34 and is stored as 2, then 1234.
      check(out.writeInt(v->getScale()));
      check(out.writeInt(v->getDecimal32(v->getScale())));
      break;
    case Family::Decimal64:
      check(out.writeInt(v->getScale()));
      check(out.writeLong(v->getDecimal64(v->getScale())));
      break;
    case Family::Decimal128: {
      check(out.writeInt(v->getScale()));
      int128 raw = v->getDecimal128(v->getScale());
      check(out.writeBytes(reinterpret_cast<const char*>(&raw), 16));
      break;
    }
    case Family::Duration: writeDuration(out, v); break;
    default: fail(INVALIDDATA, "Can't serialize a " + describe(DF_SCALAR, type) + ".");
  }
}

// Writes elements [0, n) of `v` (a vector, pair or matrix) of element type `type`.
void writeElements(DataOutputStream& out, const Constant& v, int type, int scale, INDEX n, int depth) {
  // Writes no count and no scale; the caller has to put those out first. Any, Duration and Text
  // elements need handling of their own, and the remaining families are copied in bulk as arrays
  // of fixed width.
  Family f = familyOf(type);
  if (f == Family::Any) {
    // Each element is a complete value with its own flag, which is how a vector can mix types and
    // forms. The greater depth makes the nesting limit apply.
    for (INDEX i = 0; i < n; ++i) writeValue(out, v.get(i), depth + 1);
    return;
  }
  if (f == Family::Duration) {
    // Elements use the same 8 bytes as a scalar, a count and a unit, so readElements can call
    // readDuration for each of them.
    for (INDEX i = 0; i < n; ++i) writeDuration(out, v.get(i));
    return;
  }
  if (f == Family::Text) {
    // Scratch space for one chunk. Only the views are held here; the characters are copied when
    // writeString passes them to the stream.
    std::vector<std::string_view> views(static_cast<size_t>(std::min(n, kChunk)));
    // The counter is wider than INDEX because adding kChunk near the top of the 32-bit range would
    // overflow before the loop test could end it.
    for (long long start = 0; start < n; start += kChunk) {
      int len = static_cast<int>(std::min<long long>(kChunk, n - start));
      // Read through the returned pointer and not through views, as the getter decides where the
      // results lie.
      const std::string_view* texts = v.getStringConst(start, len, views.data());
      for (int i = 0; i < len; ++i) {
        IO_ERR status = out.writeString(texts[i]);
        if (status == TOO_LARGE_DATA) fail(status, "Can't serialize a text of 2^31 bytes or more.");
        check(status);
      }
    }
    return;
  }
  int width = familyWidth(f);
  // Only families without a fixed width get here with 0, and dividing the work into byte chunks
  // makes no sense for them.
  if (width == 0) {
    if (f == Family::Void) return;
    fail(INVALIDDATA, "Can't serialize a " + describe(v.getForm(), type) + ".");
  }
  // Sized for the largest chunk: 10000 values of 8 bytes need 4096 × 8 + 16 = 32784 bytes. The
  // extra 16 keep the buffer from being empty when n is 0.
  std::vector<char> buffer(static_cast<size_t>(std::min(n, kChunk)) * static_cast<size_t>(width) + 16);
  for (long long start = 0; start < n; start += kChunk) {
    int len = static_cast<int>(std::min<long long>(kChunk, n - start));
    const void* data = nullptr;
    char* buf = buffer.data();
    // Each getter is offered buf as working space and answers with the address of the chunk. The
    // element type handed to it must have the width familyWidth gives, since the byte count below
    // is computed from that.
    switch (f) {
      case Family::Bool: data = v.getBoolConst(start, len, buf); break;
      case Family::Char: data = v.getCharConst(start, len, buf); break;
      case Family::Short: data = v.getShortConst(start, len, reinterpret_cast<short*>(buf)); break;
      case Family::Int: data = v.getIntConst(start, len, reinterpret_cast<int*>(buf)); break;
      case Family::Long: data = v.getLongConst(start, len, reinterpret_cast<long long*>(buf)); break;
      case Family::Float: data = v.getFloatConst(start, len, reinterpret_cast<float*>(buf)); break;
      case Family::Double: data = v.getDoubleConst(start, len, reinterpret_cast<double*>(buf)); break;
      case Family::Binary16: data = v.getBinaryConst(start, len, 16, reinterpret_cast<unsigned char*>(buf)); break;
      case Family::Decimal32: data = v.getDecimal32Const(start, len, scale, reinterpret_cast<int*>(buf)); break;
      case Family::Decimal64: data = v.getDecimal64Const(start, len, scale, reinterpret_cast<long long*>(buf)); break;
      case Family::Decimal128: data = v.getDecimal128Const(start, len, scale, reinterpret_cast<int128*>(buf)); break;
      default: break;
    }
    // A null answer means the vector could not supply the elements in this representation.
    if (!data) fail(INVALIDDATA, "Can't read the elements of a " + describe(v.getForm(), type) + ".");
    check(out.writeBytes(static_cast<const char*>(data), static_cast<size_t>(len) * static_cast<size_t>(width)));
  }
}

// Declared ahead because writeArrayVector and writeVectorBody call each other. The default of -1
// stands for the whole vector.
void writeVectorBody(DataOutputStream& out, const Constant& v, int depth, INDEX n = -1);

// Row count, the row ends, then the flat values as a vector body.
void writeArrayVector(DataOutputStream& out, const Constant& v, int depth) {
  // The row ends and flat values are reachable only through ArrayVector, so an array type on
  // another class can't be written.
  const ArrayVector* a = dynamic_cast<const ArrayVector*>(&v);
  if (!a) fail(INVALIDDATA, "Can't serialize a " + describe(v.getForm(), v.getType()) + ".");
  INDEX rows = a->size();
  VectorPtr ends = a->getIndexVector();
  check(out.writeInt(rows));
  // The ends are cumulative: rows of 2, 0 and 3 values are stored as 2, 2, 5. They go out without
  // a count of their own, as the row count just written serves for them.
  writeElements(out, *ends, DT_INT, 0, rows, depth);
  // The last end is the number of values the rows use, so values lying beyond it are left out.
  // readArrayVector insists on this match. With no rows, 0 values are written.
  writeVectorBody(out, *a->getValueVector(), depth, rows ? ends->getInt(rows - 1) : 0);
}

// Element count, the scale of decimal types, the elements ([0, n) when n is given).
void writeVectorBody(DataOutputStream& out, const Constant& v, int depth, INDEX n) {
  int type = v.getType();
  if (isArrayType(type)) {
    writeArrayVector(out, v, depth);
    return;
  }
  // A negative n means that the caller set no limit.
  if (n < 0) n = v.size();
  check(out.writeInt(n));
  int scale = 0;
  // The scale is stored once for the whole vector, between count and elements. readVectorBody
  // makes the same family test to know whether it is there.
  if (isDecimalFamily(familyOf(type))) {
    scale = v.getScale();
    check(out.writeInt(scale));
  }
  writeElements(out, v, type, scale, n, depth);
}

// A void scalar counts as no label, just like an empty reference, so neither sets a bit in the
// label byte.
bool hasLabel(const ConstantPtr& label) { return label && !(label->isScalar() && label->getType() == DT_VOID); }

void writeMatrix(DataOutputStream& out, const ConstantPtr& m, int depth) {
  check(out.writeInt(m->columns()));
  ConstantPtr rowLabel = m->getRowLabel(), columnLabel = m->getColumnLabel();
  // Bit 1 announces a row label and bit 2 a column label: 3 means that both follow, row label
  // first, and 0 that the elements come next.
  char labels = static_cast<char>((hasLabel(rowLabel) ? 1 : 0) | (hasLabel(columnLabel) ? 2 : 0));
  check(out.writeChar(labels));
  if (labels & 1) writeValue(out, rowLabel, depth + 1);
  if (labels & 2) writeValue(out, columnLabel, depth + 1);
  // The row count is not stored. The body starts with the total number of elements, from which
  // readMatrix works it out.
  writeVectorBody(out, *m, depth);
}

// Keyed and indexed tables travel with their keys; other tables as plain tables.
bool hasKeys(const Table& t) {
  // A table of a keyed kind with no key columns counts as plain. tableFlagType and writeTable both
  // ask here, so the flag and the presence of the key section can't disagree.
  return (t.getTableType() == KEYEDTBL || t.getTableType() == INDEXEDTBL) && t.getKeyColumnCount() > 0;
}

// The type byte of a table's flag: DICTIONARY for a plain table, the table kind
// (KEYEDTBL, INDEXEDTBL) for a table with keys.
int tableFlagType(const ConstantPtr& value) {
  const Table* t = dynamic_cast<const Table*>(value.get());
  // readTable relies on this byte alone to tell whether key columns follow the column values.
  return t && hasKeys(*t) ? static_cast<int>(t->getTableType()) : value->getType();
}

void writeTable(DataOutputStream& out, const ConstantPtr& value, int depth) {
  const Table* t = dynamic_cast<const Table*>(value.get());
  if (!t) fail(INVALIDDATA, "Can't serialize a TABLE that is not a table object.");
  check(out.writeString(t->getName()));
  INDEX columns = t->columns();
  check(out.writeInt(columns));
  // All names come before the first column, so the reader knows every name by the time it meets
  // the values.
  for (INDEX i = 0; i < columns; ++i) check(out.writeString(t->getColumnName(i)));
  for (INDEX i = 0; i < columns; ++i) writeValue(out, t->getColumn(i), depth + 1);
  // A keyed or indexed table (its kind in the flag) ends with its key columns and the
  // time column of a latest keyed table.
  if (!hasKeys(*t)) return;
  int keys = t->getKeyColumnCount();
  check(out.writeInt(keys));
  // Key columns are stored as positions among the columns written above, in key order, and not by
  // name.
  for (int k = 0; k < keys; ++k) check(out.writeInt(t->getKeyColumnIndex(k)));
  const auto* keyed = dynamic_cast<const KeyedTable*>(t);
  // -1 marks the absence of a time column, and is also what a table that is not a KeyedTable
  // writes.
  check(out.writeInt(keyed ? keyed->timeColumn() : -1));
}

void writeValue(DataOutputStream& out, const ConstantPtr& value, int depth) {
  if (!value) fail(INVALIDDATA, "Can't serialize an empty value reference.");
  // The outermost value has depth 0, so depth 64 is still written and 65 is refused. readBody
  // applies the same limit, so nesting accepted here is accepted there. It also bounds the
  // recursion.
  if (depth > MARSHAL_MAX_DEPTH) fail(INVALIDDATA, "Can't serialize values nested more than 64 levels deep.");
  int form = value->getForm(), type = value->getType();
  // The flag goes out before the body is examined. When the body then fails, the flag and whatever
  // followed it stay in the stream.
  check(out.writeShort(makeFlag(form, form == DF_TABLE ? tableFlagType(value) : type)));
  switch (form) {
    case DF_SCALAR: writeScalar(out, value, type, depth); break;
    case DF_VECTOR:
    case DF_PAIR: writeVectorBody(out, *value, depth); break;
    case DF_MATRIX: writeMatrix(out, value, depth); break;
    // A set is stored as its keys, a complete vector value with a flag of its own, from which
    // readSet builds the set again.
    case DF_SET: writeValue(out, value->keys(), depth + 1); break;
    case DF_DICTIONARY: {
      const Dictionary* d = dynamic_cast<const Dictionary*>(value.get());
      // The order mark must precede keys and values, because readDictionary needs it when it
      // creates the dictionary.
      check(out.writeBool(d && d->isOrdered() ? 1 : 0));
      writeValue(out, value->keys(), depth + 1);
      writeValue(out, value->values(), depth + 1);
      break;
    }
    case DF_TABLE: writeTable(out, value, depth); break;
    case DF_TENSOR: fail(INVALIDDATA, "Can't serialize a tensor: tensors have no encoding (flatten it, or keep its shape and flat elements).");
    default: fail(INVALIDDATA, "Can't serialize a value of form " + getDataFormName(form) + ".");
  }
}

// ================================ reading ================================================

// Refuses counts that an in-memory stream cannot hold, before anything is allocated;
// streams of unknown length grow their values chunk by chunk as the bytes arrive.
void ensureAvailable(DataInputStream& in, INDEX count, int minBytesEach) {
  // A count of 1000000 at 8 bytes each needs 8000000 bytes, so with 100 left it is refused here.
  // Hook streams answer -1 and skip the test. The product is formed in 64 bits, where a 32-bit
  // count times these small widths can't overflow.
  long long left = in.remaining();
  if (left >= 0 && static_cast<long long>(count) * minBytesEach > left)
    fail(END_OF_STREAM, "Truncated marshal data: " + std::to_string(count) + " elements need more than the " +
                            std::to_string(left) + " bytes left.");
}

INDEX readCount(DataInputStream& in) {
  INDEX n = 0;
  check(in.readInt(n));
  // Callers size containers and run loops by this count, so a negative one has to stop here.
  if (n < 0) fail(INVALIDDATA, "Corrupted marshal data: negative element count " + std::to_string(n) + ".");
  return n;
}

int readScale(DataInputStream& in, int type) {
  int scale = 0;
  check(in.readInt(scale));
  // The limit depends on the decimal type, so the same scale may be valid for one width and not
  // for another.
  if (scale < 0 || scale > maxDecimalScale(type))
    fail(INVALIDDATA, "Corrupted marshal data: scale " + std::to_string(scale) + " is out of range for " +
                          getDataTypeName(type) + ".");
  return scale;
}

ConstantPtr made(ConstantPtr value, int form, int type) {
  // Turns a factory's null result into an error at the point of creation, so that callers can use
  // the value without testing it.
  if (!value) fail(INVALIDDATA, "Can't create a " + describe(form, type) + ".");
  return value;
}

ConstantPtr readDuration(DataInputStream& in) {
  int count = 0, unit = 0;
  check(in.readInt(count));
  check(in.readInt(unit));
  // Must come before the unit check, since a null is written with an invalid unit. Both fields
  // have been read by now, which leaves the stream at the end of the value.
  if (count == INT_NULL) return made(Util::createNullConstant(DT_DURATION), DF_SCALAR, DT_DURATION);
  // An empty unit name is the sign of a unit code that the text module doesn't know.
  if (text::durationUnitName(unit).empty())
    fail(INVALIDDATA, "Corrupted marshal data: invalid duration unit " + std::to_string(unit) + ".");
  return made(Util::createDuration(count, unit), DF_SCALAR, DT_DURATION);
}

ConstantPtr readScalar(DataInputStream& in, int type) {
  // Mirrors writeScalar family by family. The flag has already been consumed, and type is its low
  // byte, which readBody has checked against the known codes.
  Family f = familyOf(type);
  switch (f) {
    case Family::Void: {
      char kind = 0;
      check(in.readChar(kind));
      // Kinds 1 and 2 return the shared objects themselves. For the default argument this matters,
      // as voidKind recognises it by its address.
      if (kind == 1) return Util::voidConstant();
      if (kind == 2) return Util::defaultConstant();
      if (kind != 0) fail(INVALIDDATA, "Corrupted marshal data: invalid void kind " + std::to_string(kind) + ".");
      return made(Util::createNullConstant(DT_VOID), DF_SCALAR, type);
    }
    case Family::Bool: {
      char v = 0;
      check(in.readBool(v));
      return made(Util::createBool(v), DF_SCALAR, type);
    }
    case Family::Char: {
      char v = 0;
      check(in.readChar(v));
      return made(Util::createChar(v), DF_SCALAR, type);
    }
    case Family::Short: {
      short v = 0;
      check(in.readShort(v));
      return made(Util::createShort(v), DF_SCALAR, type);
    }
    case Family::Int: {
      int v = 0;
      check(in.readInt(v));
      // Several types share the 4-byte layout, so the type from the flag decides which constant is
      // built. A type that is neither DT_INT nor temporal is created empty and then given the
      // number.
      if (type == DT_INT) return made(Util::createInt(v), DF_SCALAR, type);
      if (isTemporalType(type)) return made(Util::createTemporal(type, v), DF_SCALAR, type);
      ConstantPtr c = made(Util::createConstant(type), DF_SCALAR, type);
      c->setInt(v);
      return c;
    }
    case Family::Long: {
      long long v = 0;
      check(in.readLong(v));
      if (type == DT_LONG) return made(Util::createLong(v), DF_SCALAR, type);
      // Apart from DT_LONG, the types of this family are the timestamp and nanosecond ones, so no
      // further test is needed.
      return made(Util::createTemporal(type, v), DF_SCALAR, type);
    }
    case Family::Float: {
      float v = 0;
      check(in.readFloat(v));
      return made(Util::createFloat(v), DF_SCALAR, type);
    }
    case Family::Double: {
      double v = 0;
      check(in.readDouble(v));
      return made(Util::createDouble(v), DF_SCALAR, type);
    }
    case Family::Text: {
      // Tests only for the 4 bytes of the length; readString checks the text itself against what
      // is left.
      ensureAvailable(in, 1, 4);
      std::string v;
      check(in.readString(v));
      if (type == DT_SYMBOL) return made(Util::createSymbol(v), DF_SCALAR, type);
      if (type == DT_BLOB) return made(Util::createBlob(v), DF_SCALAR, type);
      return made(Util::createString(v), DF_SCALAR, type);
    }
    case Family::Binary16: {
      unsigned char bytes[16];
      check(in.readBytes(reinterpret_cast<char*>(bytes), 16));
      return made(Util::createBinary16(type, bytes), DF_SCALAR, type);
    }
    case Family::Decimal32: {
      // The initialisers only declare: the scale is read here and the raw number on the next line,
      // in the order writeScalar stored them.
      int scale = readScale(in, type), raw = 0;
      check(in.readInt(raw));
      // The null marker is tested explicitly so that a null is created as such, keeping its scale,
      // and not as a decimal with that raw number.
      return made(raw == INT_NULL ? Util::createNullConstant(type, scale) : Util::createDecimal32(raw, scale),
                  DF_SCALAR, type);
    }
    case Family::Decimal64: {
      int scale = readScale(in, type);
      long long raw = 0;
      check(in.readLong(raw));
      return made(raw == LONG_NULL ? Util::createNullConstant(type, scale) : Util::createDecimal64(raw, scale),
                  DF_SCALAR, type);
    }
    case Family::Decimal128: {
      int scale = readScale(in, type);
      int128 raw = 0;
      // Read straight into the integer's memory, which matches the stored bytes because the
      // streams require a little-endian machine.
      check(in.readBytes(reinterpret_cast<char*>(&raw), 16));
      return made(raw == DECIMAL128_NULL ? Util::createNullConstant(type, scale) : Util::createDecimal128(raw, scale),
                  DF_SCALAR, type);
    }
    case Family::Duration: return readDuration(in);
    default: fail(INVALIDDATA, "Corrupted marshal data: a " + describe(DF_SCALAR, type) + " can't be read.");
  }
}

// Appends one chunk of `len` fixed-width elements held in `buf` to `vec`.
bool appendChunk(Vector& vec, Family f, int scale, const char* buf, int len) {
  // Used for hook streams, whose vectors start empty and grow. buf has to hold len elements of
  // exactly the width familyWidth gives for f.
  switch (f) {
    case Family::Bool: return vec.appendBool(buf, len);
    case Family::Char: return vec.appendChar(buf, len);
    case Family::Short: return vec.appendShort(reinterpret_cast<const short*>(buf), len);
    case Family::Int: return vec.appendInt(reinterpret_cast<const int*>(buf), len);
    case Family::Long: return vec.appendLong(reinterpret_cast<const long long*>(buf), len);
    case Family::Float: return vec.appendFloat(reinterpret_cast<const float*>(buf), len);
    case Family::Double: return vec.appendDouble(reinterpret_cast<const double*>(buf), len);
    case Family::Binary16: return vec.appendBinary(reinterpret_cast<const unsigned char*>(buf), len, 16);
    case Family::Decimal32: return vec.appendDecimal32(reinterpret_cast<const int*>(buf), len, scale);
    case Family::Decimal64: return vec.appendDecimal64(reinterpret_cast<const long long*>(buf), len, scale);
    case Family::Decimal128: return vec.appendDecimal128(reinterpret_cast<const int128*>(buf), len, scale);
    default: return false;
  }
}

void appended(bool ok, int type) {
  // Append and set calls report failure by returning false; passing every result through here
  // keeps a partly filled vector from being returned.
  if (!ok) fail(INVALIDDATA, "Can't append the elements read to a VECTOR of type " + getDataTypeName(type) + ".");
}

// Where chunk [start, start + len) of a fixed-width vector can be read into: its own
// storage when no conversion is needed, `buf` otherwise.
char* writableChunk(Vector& vec, Family f, int scale, INDEX start, int len, char* buf) {
  // The returned address is the one to read into, and it must be handed on to setChunk for the
  // same range. The vector must already be at least start + len long.
  switch (f) {
    case Family::Bool: return vec.getBoolBuffer(start, len, buf);
    case Family::Char: return vec.getCharBuffer(start, len, buf);
    case Family::Short: return reinterpret_cast<char*>(vec.getShortBuffer(start, len, reinterpret_cast<short*>(buf)));
    case Family::Int: return reinterpret_cast<char*>(vec.getIntBuffer(start, len, reinterpret_cast<int*>(buf)));
    case Family::Long:
      return reinterpret_cast<char*>(vec.getLongBuffer(start, len, reinterpret_cast<long long*>(buf)));
    case Family::Float: return reinterpret_cast<char*>(vec.getFloatBuffer(start, len, reinterpret_cast<float*>(buf)));
    case Family::Double:
      return reinterpret_cast<char*>(vec.getDoubleBuffer(start, len, reinterpret_cast<double*>(buf)));
    case Family::Binary16:
      return reinterpret_cast<char*>(vec.getBinaryBuffer(start, len, 16, reinterpret_cast<unsigned char*>(buf)));
    case Family::Decimal32:
      return reinterpret_cast<char*>(vec.getDecimal32Buffer(start, len, scale, reinterpret_cast<int*>(buf)));
    case Family::Decimal64:
      return reinterpret_cast<char*>(vec.getDecimal64Buffer(start, len, scale, reinterpret_cast<long long*>(buf)));
    case Family::Decimal128:
      return reinterpret_cast<char*>(vec.getDecimal128Buffer(start, len, scale, reinterpret_cast<int128*>(buf)));
    default: return buf;
  }
}

// Stores chunk [start, start + len) read into `buf` (which may be the storage itself);
// the vector notes the nulls among the values.
bool setChunk(Vector& vec, Family f, int scale, INDEX start, int len, const char* buf) {
  // Called for every chunk of an in-memory read, even when the bytes went directly into the
  // vector. Leaving it out in that case would skip the noting of nulls.
  switch (f) {
    case Family::Bool: return vec.setBool(start, len, buf);
    case Family::Char: return vec.setChar(start, len, buf);
    case Family::Short: return vec.setShort(start, len, reinterpret_cast<const short*>(buf));
    case Family::Int: return vec.setInt(start, len, reinterpret_cast<const int*>(buf));
    case Family::Long: return vec.setLong(start, len, reinterpret_cast<const long long*>(buf));
    case Family::Float: return vec.setFloat(start, len, reinterpret_cast<const float*>(buf));
    case Family::Double: return vec.setDouble(start, len, reinterpret_cast<const double*>(buf));
    case Family::Binary16: return vec.setBinary(start, len, 16, reinterpret_cast<const unsigned char*>(buf));
    case Family::Decimal32: return vec.setDecimal32(start, len, scale, reinterpret_cast<const int*>(buf));
    case Family::Decimal64: return vec.setDecimal64(start, len, scale, reinterpret_cast<const long long*>(buf));
    case Family::Decimal128: return vec.setDecimal128(start, len, scale, reinterpret_cast<const int128*>(buf));
    default: return false;
  }
}

// A stream whose bytes are all in memory: a vector can be sized by the count it
// announces, because ensureAvailable has checked that count against those bytes.
bool isInMemory(const DataInputStream& in) { return in.remaining() >= 0; }

VectorPtr createElements(int type, int scale, INDEX size, INDEX capacity) {
  // Two different failures are caught: made refuses a null result, and the test below refuses a
  // result that is not a Vector.
  VectorPtr vec = made(Util::createVector(type, size, capacity, true, scale), DF_VECTOR, type).as<Vector>();
  if (!vec) fail(INVALIDDATA, "Can't create a " + describe(DF_VECTOR, type) + ".");
  return vec;
}

// `n` texts: from an in-memory stream as views of its bytes, from a hook stream
// chunk by chunk as the bytes arrive.
VectorPtr readTexts(DataInputStream& in, int type, INDEX n) {
  // Even an empty text takes 4 bytes for its length, so n texts need at least n × 4 bytes.
  ensureAvailable(in, n, 4);
  bool inMemory = isInMemory(in);
  // Only the capacity is set and the size starts at 0. An in-memory count has just been checked
  // and may be reserved in full, while a hook stream's count is unproven and gets one chunk at
  // most.
  VectorPtr vec = createElements(type, 0, 0, inMemory ? n : std::min(n, kChunk));
  // Just one of the two scratch arrays is used in a call, so the other is left empty.
  std::vector<std::string_view> views(inMemory ? static_cast<size_t>(std::min(n, kChunk)) : 0);
  std::vector<std::string> texts(inMemory ? 0 : static_cast<size_t>(std::min(n, kChunk)));
  for (long long start = 0; start < n; start += kChunk) {
    int len = static_cast<int>(std::min<long long>(kChunk, n - start));
    if (!inMemory) {
      // The strings are reused from chunk to chunk, which works because readString clears its
      // target first.
      for (int i = 0; i < len; ++i) check(in.readString(texts[static_cast<size_t>(i)]));
      appended(vec->appendString(texts.data(), len), type);
      continue;
    }
    for (int i = 0; i < len; ++i) {
      int length = 0;
      check(in.readInt(length));
      if (length < 0) check(INVALIDDATA);
      // The view points into the stream's own bytes, so no text is copied here. Those bytes stay
      // put while the stream lives, which covers the append after this loop.
      const char* bytes = in.readInPlace(static_cast<size_t>(length));
      if (!bytes) check(END_OF_STREAM);
      views[static_cast<size_t>(i)] = std::string_view(bytes, static_cast<size_t>(length));
    }
    appended(vec->appendStringViews(views.data(), len), type);
  }
  return vec;
}

// `n` fixed-width values: from an in-memory stream straight into the vector's storage,
// from a hook stream appended chunk by chunk as the bytes arrive.
VectorPtr readFixedWidth(DataInputStream& in, int type, int scale, INDEX n, Family f, int width) {
  // Has to precede createElements, which allocates room for all n elements when the stream is in
  // memory.
  ensureAvailable(in, n, width);
  bool inMemory = isInMemory(in);
  // An in-memory vector gets its full size at once so that chunks can be placed by position. A
  // hook vector starts empty with room for at most 4096 elements and grows only as data really
  // arrives.
  VectorPtr vec = inMemory ? createElements(type, scale, n, n) : createElements(type, scale, 0, std::min(n, kChunk));
  std::vector<char> buffer(static_cast<size_t>(std::min(n, kChunk)) * static_cast<size_t>(width) + 16);
  for (long long start = 0; start < n; start += kChunk) {
    int len = static_cast<int>(std::min<long long>(kChunk, n - start));
    size_t bytes = static_cast<size_t>(len) * static_cast<size_t>(width);
    if (inMemory) {
      // buffer is offered for the case where the vector needs a conversion; otherwise target is
      // the vector's own storage and the bytes are copied only once.
      char* target = writableChunk(*vec, f, scale, start, len, buffer.data());
      check(in.readBytes(target, bytes));
      appended(setChunk(*vec, f, scale, start, len, target), type);
    } else {
      check(in.readBytes(buffer.data(), bytes));
      // The chunk is appended only after all its bytes have been read, so a truncated stream never
      // adds leftovers of the scratch buffer.
      appended(appendChunk(*vec, f, scale, buffer.data(), len), type);
    }
  }
  return vec;
}

// A vector of `n` elements of type `type` read from the stream.
VectorPtr readElements(DataInputStream& in, int type, int scale, INDEX n, int depth) {
  Family f = familyOf(type);
  if (f == Family::Any) {
    // Each element has at least its 2-byte flag, which gives the lowest possible size of the body.
    ensureAvailable(in, n, 2);
    std::vector<ConstantPtr> items;
    // Elements are collected before the vector is created, so a false count from a hook stream
    // runs into the end of the stream before n slots are allocated.
    for (INDEX i = 0; i < n; ++i) items.push_back(readValue(in, depth + 1));
    VectorPtr vec = made(Util::createVector(DT_ANY, n, n), DF_VECTOR, type).as<Vector>();
    for (INDEX i = 0; i < n; ++i) appended(vec->set(i, items[static_cast<size_t>(i)]), type);
    return vec;
  }
  if (f == Family::Text) return readTexts(in, type, n);
  if (f == Family::Duration) {
    // A duration is a count and a unit of 4 bytes each, nulls included.
    ensureAvailable(in, n, 8);
    VectorPtr vec = createElements(type, 0, 0, isInMemory(in) ? n : std::min(n, kChunk));
    for (INDEX i = 0; i < n; ++i) appended(vec->append(readDuration(in)), type);
    return vec;
  }
  int width = familyWidth(f);
  if (width == 0) {
    if (f == Family::Void && n == 0) return createElements(type, scale, 0, 0);
    fail(INVALIDDATA, "Corrupted marshal data: a " + describe(DF_VECTOR, type) + " can't be read.");
  }
  // Everything with a fixed width shares one path, which needs the family for the typed calls and
  // the width for the byte counts.
  return readFixedWidth(in, type, scale, n, f, width);
}

// Declared ahead because readArrayVector reads its flat values through it, while it sends array
// types to readArrayVector.
VectorPtr readVectorBody(DataInputStream& in, int type, int depth);

VectorPtr readArrayVector(DataInputStream& in, int type, int depth) {
  int element = elementType(type);
  Family f = familyOf(element);
  // Checked before anything is read, so an array type over these elements fails with a message
  // naming the type.
  if (f == Family::Any || f == Family::Void || f == Family::Duration || f == Family::Unsupported)
    fail(INVALIDDATA, "Corrupted marshal data: a " + describe(DF_VECTOR, type) + " can't be read.");
  INDEX rows = readCount(in);
  // The ends are plain ints without a count of their own; the row count read above gives their
  // number.
  VectorPtr ends = readElements(in, DT_INT, 0, rows, depth);
  // The values bring their own count and, for decimals, their scale. The element type is not an
  // array type, so this call goes no deeper.
  VectorPtr values = readVectorBody(in, element, depth);
  INDEX previous = 0;
  for (INDEX i = 0; i < rows; ++i) {
    INDEX end = ends->getInt(i);
    // Ends of 2, 2, 5 over 5 values give rows of 2, 0 and 3 values: an end equal to the previous
    // one is an empty row. Starting previous at 0 also rejects a negative first end. Without this
    // test, a row could reach outside the values.
    if (end < previous || end > values->size())
      fail(INVALIDDATA, "Corrupted marshal data: the row ends of an array vector are out of order.");
    previous = end;
  }
  // The last end has to equal the number of values, so ends of 2, 4 over 5 values are refused.
  // With no rows, previous is still 0 and the values must be empty.
  if (previous != values->size())
    fail(INVALIDDATA, "Corrupted marshal data: the rows of an array vector don't cover its values.");
  return new ArrayVector(ends, values);
}

VectorPtr readVectorBody(DataInputStream& in, int type, int depth) {
  if (isArrayType(type)) return readArrayVector(in, type, depth);
  // Refused before the count is read, as elements of unknown layout could not be skipped or
  // stored.
  if (familyOf(type) == Family::Unsupported)
    fail(INVALIDDATA, "Corrupted marshal data: a " + describe(DF_VECTOR, type) + " can't be read.");
  INDEX n = readCount(in);
  // The scale field exists only for decimal types. Reading it for another type would swallow the
  // first 4 bytes of the elements.
  int scale = isDecimalFamily(familyOf(type)) ? readScale(in, type) : 0;
  return readElements(in, type, scale, n, depth);
}

ConstantPtr readPair(DataInputStream& in, int type, int depth) {
  VectorPtr vec = readVectorBody(in, type, depth);
  // The count is part of the stored body like that of any vector, so nothing but this test
  // guarantees the two elements of a pair.
  if (vec->size() != 2)
    fail(INVALIDDATA, "Corrupted marshal data: a PAIR holds 2 elements, not " + std::to_string(vec->size()) + ".");
  // A pair is read as an ordinary vector and only then relabelled, so both share one reading path.
  vec->setForm(DF_PAIR);
  return vec;
}

ConstantPtr readMatrix(DataInputStream& in, int type, int depth) {
  INDEX columns = 0;
  check(in.readInt(columns));
  char labels = 0;
  check(in.readChar(labels));
  // Only the two lowest bits have a meaning. A label byte of 4 is refused, since the reader
  // couldn't know what follows it.
  if (columns < 0 || (labels & ~3))
    fail(INVALIDDATA, "Corrupted marshal data: invalid MATRIX header.");
  // The order is fixed by writeMatrix: row label, column label, elements. The labels are complete
  // values and are held until the matrix has its shape.
  ConstantPtr rowLabel = (labels & 1) ? readValue(in, depth + 1) : ConstantPtr();
  ConstantPtr columnLabel = (labels & 2) ? readValue(in, depth + 1) : ConstantPtr();
  VectorPtr vec = readVectorBody(in, type, depth);
  INDEX size = vec->size();
  // 6 elements in 3 columns make 2 rows, while 7 leave a remainder of 1 and are refused. The tests
  // on columns come first so that neither the remainder nor the division is ever taken with 0
  // columns.
  if ((columns == 0 && size != 0) || (columns > 0 && size % columns != 0) ||
      !vec->reshape(columns, columns ? size / columns : 0))
    fail(INVALIDDATA, "Corrupted marshal data: " + std::to_string(size) + " elements don't fill " +
                          std::to_string(columns) + " MATRIX columns.");
  if (rowLabel) vec->setRowLabel(rowLabel);
  if (columnLabel) vec->setColumnLabel(columnLabel);
  return vec;
}

// The keys or values of a set or dictionary: a vector value.
ConstantPtr readVectorValue(DataInputStream& in, int depth, const char* what) {
  ConstantPtr v = readValue(in, depth + 1);
  // The callers use size and element type as those of a vector, so any other form has to be turned
  // away here.
  if (!v->isVector()) fail(INVALIDDATA, std::string("Corrupted marshal data: the ") + what + " are not a VECTOR.");
  return v;
}

ConstantPtr readSet(DataInputStream& in, int type, int depth) {
  ConstantPtr keys = readVectorValue(in, depth, "keys of a SET");
  // The type is stored twice, in the flag of the set and in that of its keys, and both must agree
  // because the set is created with the first and filled from the second.
  if (keys->getType() != type) fail(INVALIDDATA, "Corrupted marshal data: the keys of a SET have another type.");
  SetPtr set = Util::createSet(type, SymbolBasePtr(), keys->size(), keys->getScale());
  if (!set) fail(INVALIDDATA, "Can't create a " + describe(DF_SET, type) + ".");
  // An empty set needs no append, and a false result would otherwise be taken for a failure.
  if (keys->size() > 0 && !set->append(keys)) fail(INVALIDDATA, "Can't add the keys read to a SET.");
  return set;
}

ConstantPtr readDictionary(DataInputStream& in, int type, int depth) {
  char ordered = 0;
  check(in.readBool(ordered));
  ConstantPtr keys = readVectorValue(in, depth, "keys of a DICTIONARY");
  ConstantPtr values = readVectorValue(in, depth, "values of a DICTIONARY");
  // Keys and values are paired by position, so the counts must match before they are handed to
  // set.
  if (keys->size() != values->size())
    fail(INVALIDDATA, "Corrupted marshal data: a DICTIONARY has " + std::to_string(keys->size()) + " keys and " +
                          std::to_string(values->size()) + " values.");
  // The flag of a dictionary holds the type of its values. The key type appears only in the keys'
  // own flag and is taken from there below.
  if (values->getType() != type)
    fail(INVALIDDATA, "Corrupted marshal data: the values of a DICTIONARY have another type.");
  DictionaryPtr dict = Util::createDictionary(keys->getType(), SymbolBasePtr(), type, SymbolBasePtr(),
                                              keys->getScale(), values->getScale(), ordered != 0);
  if (!dict) fail(INVALIDDATA, "Can't create a " + describe(DF_DICTIONARY, type) + ".");
  if (keys->size() > 0 && !dict->set(keys, values)) fail(INVALIDDATA, "Can't add the entries read to a DICTIONARY.");
  return dict;
}

// The key columns (and time column) that end the body of a keyed or indexed table.
TablePtr readKeyedTable(DataInputStream& in, int type, const std::vector<std::string>& names,
                        const std::vector<ConstantPtr>& cols) {
  INDEX keys = readCount(in);
  // The count comes from the stream, and each key position takes 4 bytes.
  ensureAvailable(in, keys, 4);
  // Turns a stored position into a column name and refuses positions outside the table, as
  // indexing names with them would read out of bounds. It serves for both the key columns and the
  // time column.
  auto column = [&](int position) -> const std::string& {
    if (position < 0 || position >= static_cast<int>(names.size()))
      fail(INVALIDDATA, "Corrupted marshal data: a key column of a keyed TABLE is outside its columns.");
    return names[position];
  };
  std::vector<std::string> keyNames;
  for (INDEX k = 0; k < keys; ++k) {
    int position = 0;
    check(in.readInt(position));
    keyNames.push_back(column(position));
  }
  int time = -1;
  check(in.readInt(time));
  // Only -1 means that there is no time column; any other value has to be a valid position.
  std::string timeName = time == -1 ? std::string() : column(time);
  // The table classes can reject the columns or keys with a RuntimeException. It becomes a
  // MarshalError here, so the caller gets the same status as for other corrupted data.
  try {
    // A table with a time column is built by latest, which is told the table kind as well. Without
    // one, the kind alone picks the class.
    if (!timeName.empty()) return KeyedTable::latest(cols, names, keyNames, timeName, static_cast<TABLE_TYPE>(type));
    if (type == INDEXEDTBL) return new IndexedTable(cols, names, keyNames);
    return new KeyedTable(cols, names, keyNames);
  } catch (const RuntimeException& e) {
    fail(INVALIDDATA, std::string("Corrupted marshal data: ") + e.what());
  }
}

ConstantPtr readTable(DataInputStream& in, int type, int depth) {
  std::string name;
  check(in.readString(name));
  INDEX columns = readCount(in);
  // A column needs at least 4 bytes for the length of its name and 2 for the flag of its value, so
  // 1000 columns need 6000 bytes.
  ensureAvailable(in, columns, 6);
  std::vector<std::string> names;
  for (INDEX i = 0; i < columns; ++i) {
    names.emplace_back();
    check(in.readString(names.back()));
  }
  std::vector<ConstantPtr> cols;
  for (INDEX i = 0; i < columns; ++i) {
    cols.push_back(readValue(in, depth + 1));
    if (!cols.back()->isVector()) fail(INVALIDDATA, "Corrupted marshal data: a TABLE column is not a VECTOR.");
    // Comparing with the first column is enough to make all lengths equal; the first column is
    // compared with itself.
    if (cols.back()->size() != cols.front()->size())
      fail(INVALIDDATA, "Corrupted marshal data: the columns of a TABLE differ in length.");
  }
  TablePtr table;
  // type is the low byte of the flag as chosen by tableFlagType. With any other code there is no
  // key section, and the body ends after the last column.
  if (type == KEYEDTBL || type == INDEXEDTBL) {
    table = readKeyedTable(in, type, names, cols);
  } else {
    table = Util::createTable(names, cols);
  }
  if (!table) fail(INVALIDDATA, "Can't create a TABLE.");
  // The name was stored first but can be set only now, when the table exists.
  table->setName(name);
  return table;
}

bool isKnownType(int type) {
  int element = elementType(type);
  // Codes below DT_ARRAY_BASE need an element type from 0 to DT_OBJECT; codes from there on must
  // also be accepted by isArrayType. This filters codes only: a known type can still lack an
  // encoding and fail in its reader.
  return element >= 0 && element <= DT_OBJECT && (type < DT_ARRAY_BASE || isArrayType(type));
}

ConstantPtr readBody(DataInputStream& in, short flag, int depth) {
  // Counts depth as writeValue does, from 0 for the outermost value, so corrupted nesting ends in
  // an error before the recursion can exhaust the stack.
  if (depth > MARSHAL_MAX_DEPTH) fail(INVALIDDATA, "Corrupted marshal data: values nested more than 64 levels deep.");
  if (flag < 0) fail(INVALIDDATA, "Corrupted marshal data: invalid flag " + std::to_string(flag) + ".");
  // A flag of 1030 is 4 × 256 + 6 and splits into form 4 and type 6. The negative flags excluded
  // above would give a negative form.
  int form = flag >> 8, type = flag & 0xFF;
  if (!isKnownType(type))
    fail(INVALIDDATA, "Corrupted marshal data: unknown data type code " + std::to_string(type) + ".");
  switch (form) {
    case DF_SCALAR: return readScalar(in, type);
    case DF_VECTOR: return readVectorBody(in, type, depth);
    case DF_PAIR: return readPair(in, type, depth);
    case DF_MATRIX: return readMatrix(in, type, depth);
    case DF_SET: return readSet(in, type, depth);
    case DF_DICTIONARY: return readDictionary(in, type, depth);
    case DF_TABLE: return readTable(in, type, depth);
    default:
      fail(INVALIDDATA, "Corrupted marshal data: values of data form code " + std::to_string(form) +
                            " can't be read.");
  }
}

// Reads a nested or top-level value whose flag is still in the stream. ConstantUnmarshal calls
// readBody directly, because its caller has already taken the flag.
ConstantPtr readValue(DataInputStream& in, int depth) {
  short flag = 0;
  check(in.readShort(flag));
  return readBody(in, flag, depth);
}

}  // namespace vlm::marshal_codec
