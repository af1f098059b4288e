// pyarrow arrays, chunked arrays and pyarrow-backed pandas columns to engine vectors.
//
// The Arrow buffers are read in place: values and validity bitmaps of numbers and
// times, offsets and bytes of texts, the indices and dictionary of dictionary arrays,
// the offsets and child values of lists. No Python call is made per element. A sliced
// array (an offset into its buffers, a list whose first offset is not 0) reads exactly
// its own elements.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "convert/constant_factory.h"
#include "convert/container_factory.h"
#include "convert/converter.h"
#include "convert/native_column.h"
#include "convert/sequence_conversion.h"
#include "convert/text_conversion.h"
#include "convert/type_cache.h"
#include "engine/parallel/parallel.h"
#include "engine/types/text_format.h"
#include "engine/values/symbol_base.h"
#include "engine/values/text_vector.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace arrow_conversion_detail {

// What the conversion needs to know of an Arrow type.
struct ArrowType {
  enum Kind {
    Null, Bool, Int, UInt, Float, Date32, Date64, Time32, Time64, Timestamp, Duration,
    String, LargeString, Binary, LargeBinary, FixedBinary, Decimal, Dictionary, List, LargeList, Other
  } kind = Other;
  int byteWidth = 0;  // of one value: numbers, times, fixed-size binaries
  Datetime64Unit unit = Datetime64Unit::Nano;
  int scale = 0;  // decimals
};

Datetime64Unit unitOf(py::handle type) {
  std::string unit = type.attr("unit").cast<std::string>();
  if (unit == "s") return Datetime64Unit::Second;
  if (unit == "ms") return Datetime64Unit::Milli;
  if (unit == "us") return Datetime64Unit::Micro;
  return Datetime64Unit::Nano;
}

ArrowType classify(py::handle type) {
  py::object types = typeCache().pyarrowModule.attr("types");
  auto is = [&](const char* test) { return types.attr(test)(type).cast<bool>(); };
  ArrowType a;
  auto set = [&](ArrowType::Kind kind, int width) {
    a.kind = kind;
    a.byteWidth = width;
    return a;
  };
  if (is("is_null")) return set(ArrowType::Null, 0);
  if (is("is_boolean")) return set(ArrowType::Bool, 0);
  if (is("is_integer"))
    return set(is("is_signed_integer") ? ArrowType::Int : ArrowType::UInt, type.attr("bit_width").cast<int>() / 8);
  if (is("is_floating")) {
    int width = type.attr("bit_width").cast<int>() / 8;
    return set(width == 2 ? ArrowType::Other : ArrowType::Float, width);
  }
  if (is("is_date32")) {
    a.unit = Datetime64Unit::Day;
    return set(ArrowType::Date32, 4);
  }
  if (is("is_date64")) {
    a.unit = Datetime64Unit::Milli;
    return set(ArrowType::Date64, 8);
  }
  if (is("is_time32") || is("is_time64") || is("is_timestamp") || is("is_duration")) {
    a.unit = unitOf(type);
    if (is("is_time32")) return set(ArrowType::Time32, 4);
    return set(is("is_time64") ? ArrowType::Time64 : is("is_timestamp") ? ArrowType::Timestamp : ArrowType::Duration, 8);
  }
  if (is("is_string")) return set(ArrowType::String, 0);
  if (is("is_large_string")) return set(ArrowType::LargeString, 0);
  if (is("is_binary")) return set(ArrowType::Binary, 0);
  if (is("is_large_binary")) return set(ArrowType::LargeBinary, 0);
  if (is("is_fixed_size_binary")) return set(ArrowType::FixedBinary, type.attr("byte_width").cast<int>());
  if (is("is_decimal128")) {
    a.scale = type.attr("scale").cast<int>();
    return set(ArrowType::Decimal, 16);
  }
  if (is("is_dictionary")) return set(ArrowType::Dictionary, 0);
  if (is("is_list")) return set(ArrowType::List, 0);
  if (is("is_large_list")) return set(ArrowType::LargeList, 0);
  return a;
}

// One Arrow array: its length, offset into its buffers, and the buffers' addresses.
struct Chunk {
  py::object array;
  size_t length = 0;
  int64_t offset = 0;
  std::vector<const uint8_t*> buffers;
  std::vector<int64_t> sizes;         // of the buffers, in bytes
  const uint8_t* validity = nullptr;  // only when the array holds nulls

  explicit Chunk(py::handle a) : array(py::reinterpret_borrow<py::object>(a)) {
    // pyarrow checks that the buffers are large enough for the length and offset (arrays
    // made from raw buffers are not checked when they are made).
    array.attr("validate")();
    length = static_cast<size_t>(py::len(array));
    offset = array.attr("offset").cast<int64_t>();
    for (py::handle buffer : array.attr("buffers")()) {
      buffers.push_back(buffer.is_none() ? nullptr : reinterpret_cast<const uint8_t*>(buffer.attr("address").cast<uintptr_t>()));
      sizes.push_back(buffer.is_none() ? 0 : buffer.attr("size").cast<int64_t>());
    }
    if (!buffers.empty() && array.attr("null_count").cast<int64_t>() > 0) validity = buffers[0];
  }

  const uint8_t* buffer(size_t i) const {
    static const uint8_t empty[16] = {};
    return i < buffers.size() && buffers[i] ? buffers[i] : empty;
  }
  bool isNull(size_t i) const {
    uint64_t bit = static_cast<uint64_t>(offset) + i;
    return validity && !((validity[bit >> 3] >> (bit & 7)) & 1);
  }
  int64_t bufferSize(size_t i) const { return i < sizes.size() ? sizes[i] : 0; }

  // The offsets of a string, binary or list array from its own offset; refused unless
  // they rise from 0 or more to at most `limit` (the bytes or child values there are).
  template <class Offset>
  const Offset* checkedOffsets(int64_t limit) const {
    const auto* offsets = reinterpret_cast<const Offset*>(buffer(1)) + offset;
    bool valid = length == 0 || (offsets[0] >= 0 && offsets[length] <= limit);
    for (size_t i = 0; valid && i < length; ++i) valid = offsets[i] <= offsets[i + 1];
    if (!valid) throw BindDataException("Cannot convert pyarrow data whose offsets are not valid.");
    return offsets;
  }
};

// What a conversion reports in messages.
struct Context {
  std::string typeText;  // the pandas dtype or the Arrow type, as Python prints it
  VectorInfo info;
  size_t firstRow = 0;  // the position of the chunk's first element in the whole column

  // The position of element i of the chunk in the whole column.
  int rowOf(size_t i) const { return static_cast<int>(firstRow + i); }

  [[noreturn]] void refuse(const TypeDescriptor& t) const {
    throw BindDataException("Cannot convert pandas arrow extension type " + typeText + " to " + dataTypeName(t) + ".");
  }
};

NativeKind nativeKindOf(const ArrowType& a) {
  bool isFloat = a.kind == ArrowType::Float;
  bool isUnsigned = a.kind == ArrowType::UInt;
  switch (a.byteWidth) {
    case 1: return isUnsigned ? NativeKind::UInt8 : NativeKind::Int8;
    case 2: return isUnsigned ? NativeKind::UInt16 : NativeKind::Int16;
    case 4: return isFloat ? NativeKind::Float32 : isUnsigned ? NativeKind::UInt32 : NativeKind::Int32;
    default: return isFloat ? NativeKind::Float64 : isUnsigned ? NativeKind::UInt64 : NativeKind::Int64;
  }
}

NativeColumn columnOf(const Chunk& chunk, const ArrowType& a, const Context& ctx) {
  NativeColumn column;
  column.kind = nativeKindOf(a);
  column.data = chunk.buffer(1) + chunk.offset * a.byteWidth;
  column.count = chunk.length;
  column.nulls.validBits = chunk.validity;
  column.nulls.bitOffset = chunk.offset;
  column.sourceName = ctx.typeText;
  return column;
}

// The texts of a string or binary array (nulls as the empty text), handed to `use`
// with their positions.
template <class Offset, class Use>
void forEachText(const Chunk& chunk, Use use) {
  const Offset* offsets = chunk.checkedOffsets<Offset>(chunk.bufferSize(2));
  const char* data = reinterpret_cast<const char*>(chunk.buffer(2));
  for (size_t i = 0; i < chunk.length; ++i) {
    if (chunk.isNull(i))
      use(i, std::string_view());
    else
      use(i, std::string_view(data + offsets[i], static_cast<size_t>(offsets[i + 1] - offsets[i])));
  }
}

template <class Use>
void forEachTextOf(const Chunk& chunk, const ArrowType& a, Use use) {
  if (a.kind == ArrowType::LargeString || a.kind == ArrowType::LargeBinary)
    forEachText<int64_t>(chunk, use);
  else
    forEachText<int32_t>(chunk, use);
}

bool isTextTarget(int type) {
  return type == vlm::DT_SYMBOL || type == vlm::DT_STRING || type == vlm::DT_BLOB || type == vlm::DT_UUID ||
         type == vlm::DT_IP || type == vlm::DT_INT128;
}

// Appends texts in batches; a text the vector refuses (a bad UUID ...) is named.
class TextAppender {
 public:
  TextAppender(const vlm::VectorPtr& vector, const Context& ctx) : vector_(vector), ctx_(ctx) {
    texts_.reserve(BATCH);
  }
  void add(size_t index, std::string_view text) {
    if (texts_.empty()) first_ = index;
    texts_.emplace_back(text);
    if (texts_.size() == BATCH) flush();
  }
  void flush() {
    if (texts_.empty()) return;
    int refused = appendTextBatch(*vector_, texts_);
    if (refused >= 0)
      raiseElementTypeError(ctx_.rowOf(first_ + static_cast<size_t>(refused)), texts_[refused],
                            dataTypeName(vector_->getType()), ctx_.info);
    texts_.clear();
  }

 private:
  static constexpr size_t BATCH = 1024;
  vlm::VectorPtr vector_;
  const Context& ctx_;
  std::vector<std::string> texts_;
  size_t first_ = 0;
};

vlm::VectorPtr textsToVector(const Chunk& chunk, const ArrowType& a, const TypeDescriptor& t, const Context& ctx) {
  vlm::VectorPtr vector = createTypedVector(t, 0, static_cast<vlm::INDEX>(chunk.length));
  TextAppender appender(vector, ctx);
  forEachTextOf(chunk, a, [&](size_t i, std::string_view text) { appender.add(i, text); });
  appender.flush();
  return vector;
}

#pragma GCC push_options
#pragma GCC optimize("O3")
// ids[i] = codes[i] + shift for `n` codes read as unsigned of their width (a negative
// code is then above every valid one), in a loop the compiler vectorizes; whether some
// code is above `last` (its id is then meaningless).
template <class Unsigned, class Index>
bool shiftCodes(const Index* __restrict codes, int* __restrict ids, size_t n, Unsigned last, uint32_t shift) {
  unsigned char beyond = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto k = static_cast<Unsigned>(codes[i]);
    beyond |= static_cast<unsigned char>(k > last);
    ids[i] = static_cast<int>(static_cast<uint32_t>(k) + shift);
  }
  return beyond != 0;
}
#pragma GCC pop_options

// The symbol ids of dictionary codes of type Index (0 for a null row), on every core
// for long columns: each dictionary value the rows use becomes a symbol once (in
// dictionary order), and the rows take their values' ids. A code outside the dictionary
// is refused at the first row that holds one. Whether a row is null.
//
// The first rows are read until they have shown every dictionary value (a few rows per
// value, when the rows use them all): the symbols are then known, and one pass over the
// rows both checks and translates their codes. Otherwise the values the rest of the
// rows use are marked on every core before the translation.
template <class Index, class Outside>
bool symbolIdsOfCodes(const Chunk& indices, const std::vector<std::string>& texts, vlm::SymbolBase& pool, int* ids,
                      Outside outside) {
  const Index* code = reinterpret_cast<const Index*>(indices.buffer(1)) + indices.offset;
  const size_t n = indices.length;
  const size_t values = texts.size();
  // A negative code reads as a huge unsigned number.
  auto inside = [values](Index k) { return static_cast<uint64_t>(static_cast<int64_t>(k)) < values; };
  auto isNull = [&indices](size_t i) { return indices.validity && indices.isNull(i); };
  std::vector<std::atomic<unsigned char>> used(values);
  size_t unseen = values, prefix = 0;
  bool prefixNulls = false;
  for (const size_t limit = std::min(n, 8 * values + 65536); prefix < limit && unseen > 0; ++prefix) {
    if (isNull(prefix)) {
      prefixNulls = true;
      continue;
    }
    const Index k = code[prefix];
    if (!inside(k)) outside(prefix, static_cast<long long>(k));
    std::atomic<unsigned char>& mark = used[static_cast<size_t>(k)];
    if (!mark.load(std::memory_order_relaxed)) mark.store(1, std::memory_order_relaxed), --unseen;
  }
  const auto rows = static_cast<vlm::INDEX>(n);
  const vlm::INDEX chunks = vlm::parallel::chunkCount(rows, vlm::parallel::kMorsel);
  std::vector<size_t> firstOutside(static_cast<size_t>(chunks), SIZE_MAX);
  std::vector<char> nulls(static_cast<size_t>(chunks), 0);
  auto refuseFirstOutside = [&] {
    for (size_t at : firstOutside)
      if (at != SIZE_MAX) outside(at, static_cast<long long>(code[at]));
  };
  const bool allUsed = unseen == 0;
  if (!allUsed) {
    vlm::parallel::forChunks(rows, vlm::parallel::kMorsel, [&](vlm::INDEX chunk, vlm::INDEX begin, vlm::INDEX end) {
      for (auto i = std::max(prefix, static_cast<size_t>(begin)); i < static_cast<size_t>(end); ++i) {
        if (isNull(i)) {
          nulls[static_cast<size_t>(chunk)] = 1;
          continue;
        }
        const Index k = code[i];
        if (!inside(k)) {
          firstOutside[static_cast<size_t>(chunk)] = i;
          return;
        }
        // Read before written: threads marking the same few values would otherwise pass
        // their cache lines back and forth on every row.
        std::atomic<unsigned char>& mark = used[static_cast<size_t>(k)];
        if (!mark.load(std::memory_order_relaxed)) mark.store(1, std::memory_order_relaxed);
      }
    });
    refuseFirstOutside();
  }
  std::vector<int> symbolOf(std::max<size_t>(values, 1), 0);
  for (size_t k = 0; k < values; ++k)
    if (used[k].load(std::memory_order_relaxed)) symbolOf[k] = pool.findOrInsert(texts[k]);
  // A dictionary of distinct values new to the pool takes consecutive ids: each code then
  // becomes its id by one addition, a loop the compiler vectorizes (no table lookup).
  const bool consecutive = values > 0 && [&] {
    for (size_t k = 1; k < values; ++k)
      if (symbolOf[k] != symbolOf[0] + static_cast<int>(k)) return false;
    return true;
  }();
  // Codes read as unsigned of their own width: a negative one is above every valid code.
  using Unsigned = std::make_unsigned_t<Index>;
  const auto lastCode = static_cast<Unsigned>(
      std::min<uint64_t>(values - 1, static_cast<uint64_t>(std::numeric_limits<Index>::max())));
  const int firstId = symbolOf[0];
  // Codes outside the dictionary take id 0 here; with every value used, their rows were
  // not read before, so they are noted and refused after.
  vlm::parallel::forChunks(rows, vlm::parallel::kMorsel, [&](vlm::INDEX chunk, vlm::INDEX begin, vlm::INDEX end) {
    bool out = false, null = false;
    if (!indices.validity && consecutive) {
      // Codes outside the dictionary get some id here: they are refused (above, or below)
      // and the vector with them.
      out = shiftCodes(code + begin, ids + begin, static_cast<size_t>(end - begin), lastCode,
                       static_cast<uint32_t>(firstId));
    } else if (!indices.validity) {
      for (auto i = static_cast<size_t>(begin); i < static_cast<size_t>(end); ++i) {
        const Index k = code[i];
        const bool in = inside(k);
        out |= !in;
        ids[i] = symbolOf[in ? static_cast<size_t>(k) : 0];
      }
    } else {
      for (auto i = static_cast<size_t>(begin); i < static_cast<size_t>(end); ++i) {
        const Index k = code[i];
        const bool isNullRow = indices.isNull(i), in = inside(k);
        null |= isNullRow;
        out |= !isNullRow && !in;
        ids[i] = isNullRow || !in ? 0 : symbolOf[static_cast<size_t>(k)];
      }
    }
    if (null) nulls[static_cast<size_t>(chunk)] = 1;
    if (out && allUsed)
      for (auto i = static_cast<size_t>(begin); i < static_cast<size_t>(end); ++i)
        if (!isNull(i) && !inside(code[i])) {
          firstOutside[static_cast<size_t>(chunk)] = i;
          break;
        }
  });
  if (allUsed) refuseFirstOutside();
  return prefixNulls || std::find(nulls.begin(), nulls.end(), 1) != nulls.end();
}

// Dictionary-encoded texts: each distinct text is read once; an index outside the
// dictionary is refused.
vlm::VectorPtr dictionaryToVector(const Chunk& chunk, const TypeDescriptor& t, const Context& ctx) {
  Chunk dictionary(chunk.array.attr("dictionary"));
  ArrowType valueType = classify(dictionary.array.attr("type"));
  if (valueType.kind != ArrowType::String && valueType.kind != ArrowType::LargeString) ctx.refuse(t);
  std::vector<std::string> texts(dictionary.length);
  forEachTextOf(dictionary, valueType, [&](size_t i, std::string_view text) { texts[i] = std::string(text); });
  Chunk indices(chunk.array.attr("indices"));
  ArrowType indexType = classify(indices.array.attr("type"));
  vlm::VectorPtr vector = createTypedVector(t, 0, static_cast<vlm::INDEX>(chunk.length));
  auto outside = [&](size_t i, long long k) {
    throw BindDataException("The dictionary index " + std::to_string(k) + " at row " + std::to_string(ctx.rowOf(i)) +
                            " is outside the dictionary of " + std::to_string(texts.size()) + " values.");
  };
  auto* symbols = dynamic_cast<vlm::SymbolVector*>(vector.get());
  if (symbols && vector->getSymbolBase() && (indexType.kind == ArrowType::Int || indexType.kind == ArrowType::UInt)) {
    // Codes straight to symbol ids, written into the vector (every one of them: its
    // storage is not zeroed first).
    int* ids = symbols->resizeForIds(static_cast<vlm::INDEX>(chunk.length));
    vlm::SymbolBase& pool = *vector->getSymbolBase();
    const bool isUnsigned = indexType.kind == ArrowType::UInt;
    bool nulls = false;
    switch (indexType.byteWidth) {
      case 1: nulls = isUnsigned ? symbolIdsOfCodes<uint8_t>(indices, texts, pool, ids, outside)
                                 : symbolIdsOfCodes<int8_t>(indices, texts, pool, ids, outside); break;
      case 2: nulls = isUnsigned ? symbolIdsOfCodes<uint16_t>(indices, texts, pool, ids, outside)
                                 : symbolIdsOfCodes<int16_t>(indices, texts, pool, ids, outside); break;
      case 4: nulls = isUnsigned ? symbolIdsOfCodes<uint32_t>(indices, texts, pool, ids, outside)
                                 : symbolIdsOfCodes<int32_t>(indices, texts, pool, ids, outside); break;
      default: nulls = isUnsigned ? symbolIdsOfCodes<uint64_t>(indices, texts, pool, ids, outside)
                                  : symbolIdsOfCodes<int64_t>(indices, texts, pool, ids, outside); break;
    }
    vector->setNullFlag(nulls);
    return vector;
  }
  vlm::VectorPtr codes = nativeColumnToVector(columnOf(indices, indexType, ctx), TypeDescriptor(vlm::DT_LONG));
  const auto* code = static_cast<const long long*>(codes->getDataArray());
  TextAppender appender(vector, ctx);
  for (size_t i = 0; i < chunk.length; ++i) {
    long long k = code[i];
    if (k == vlm::LONG_NULL) {
      appender.add(i, std::string_view());
    } else if (k < 0 || static_cast<size_t>(k) >= texts.size()) {
      outside(i, k);
    } else {
      appender.add(i, texts[static_cast<size_t>(k)]);
    }
  }
  appender.flush();
  return vector;
}

// 16-byte values, stored in reverse byte order (the engine keeps them little-endian).
vlm::VectorPtr binary16ToVector(const Chunk& chunk, const TypeDescriptor& t) {
  vlm::VectorPtr vector = createTypedVector(t, 0, static_cast<vlm::INDEX>(chunk.length));
  std::vector<unsigned char> units(chunk.length * 16);
  const uint8_t* data = chunk.buffer(1) + chunk.offset * 16;
  for (size_t i = 0; i < chunk.length; ++i)
    if (!chunk.isNull(i))
      for (int b = 0; b < 16; ++b) units[i * 16 + static_cast<size_t>(b)] = data[i * 16 + static_cast<size_t>(15 - b)];
  vector->appendBinary(units.data(), static_cast<int>(chunk.length), 16);
  vector->setNullFlag(vector->hasNull());
  return vector;
}

// The scale of Arrow decimals as an engine scale: a negative scale (whole numbers
// counted in tens, hundreds ...) becomes 0, as a Decimal with a positive exponent does.
int engineDecimalScale(int arrowScale) { return arrowScale < 0 ? 0 : arrowScale; }

// `v` at `shift` more decimal places (fewer when negative; extra digits truncated);
// false when the result does not fit 128 bits.
bool rescaleDecimal(vlm::int128 v, int shift, vlm::int128& out) {
  constexpr int LARGEST_POWER = 38;  // 10^38 is the largest power of ten in 128 bits
  if (shift >= 0) {
    if (shift > LARGEST_POWER) {
      out = 0;
      return v == 0;
    }
    return !__builtin_mul_overflow(v, vlm::text::powerOfTen128(shift), &out);
  }
  out = -shift > LARGEST_POWER ? 0 : v / vlm::text::powerOfTen128(-shift);
  return true;
}

// Raw decimal128 values at the array's scale, rescaled to the target's scale (extra
// digits truncated) and checked against its width; a value that does not fit is named.
template <class T>
vlm::VectorPtr decimalsToVector(const Chunk& chunk, const ArrowType& a, const TypeDescriptor& t, const Context& ctx) {
  int scale = t.hasScale() ? t.scale : engineDecimalScale(a.scale);
  TypeDescriptor target(t.type, scale);
  vlm::VectorPtr vector = createTypedVector(target, 0, static_cast<vlm::INDEX>(chunk.length));
  const uint8_t* data = chunk.buffer(1) + chunk.offset * 16;
  std::vector<T> raw(chunk.length);
  const T nullValue = storageNull<T>();
  const vlm::int128 largest = std::is_same_v<T, vlm::int128> ? vlm::int128(~vlm::uint128(0) >> 1)
                                                              : vlm::int128(std::numeric_limits<T>::max());
  for (size_t i = 0; i < chunk.length; ++i) {
    if (chunk.isNull(i)) {
      raw[i] = nullValue;
      continue;
    }
    vlm::int128 v;
    std::memcpy(&v, data + i * 16, 16);
    vlm::int128 scaled = 0;
    if (!rescaleDecimal(v, scale - a.scale, scaled) || scaled > largest || scaled < -largest)
      raiseElementTypeError(ctx.rowOf(i), vlm::text::formatDecimal128(v, a.scale), dataTypeName(t), ctx.info);
    raw[i] = static_cast<T>(scaled);
  }
  appendDecimalValues(vector, raw.data(), static_cast<int>(chunk.length), scale);
  return vector;
}

vlm::VectorPtr chunkToVector(const Chunk& chunk, const ArrowType& a, const TypeDescriptor& t, const Context& ctx);

// A list array as an array vector of the element type: the rows span the child values
// between their offsets, counted from the array's first offset; a null row is empty.
template <class Offset>
vlm::VectorPtr listToArrayVector(const Chunk& chunk, const TypeDescriptor& t, const Context& ctx) {
  TypeDescriptor elementType(t.type - vlm::DT_ARRAY_BASE, t.scale);
  const Offset* offsets = chunk.checkedOffsets<Offset>(py::len(chunk.array.attr("values")));
  long long first = offsets[0];
  long long last = offsets[chunk.length];
  py::object child = chunk.array.attr("values").attr("slice")(first, last - first);
  ArrowType childType = classify(child.attr("type"));
  if (typeCategory(elementType.type) == vlm::DENARY && !elementType.hasScale() && childType.kind == ArrowType::Decimal)
    elementType.scale = engineDecimalScale(childType.scale);
  vlm::VectorPtr values = chunkToVector(Chunk(child), childType, elementType, ctx);
  bool nullSpansValues = false;
  for (size_t i = 0; i < chunk.length && !nullSpansValues; ++i)
    nullSpansValues = chunk.isNull(i) && offsets[i + 1] > offsets[i];
  std::vector<int> rowEnds(chunk.length);
  std::vector<vlm::INDEX> kept;  // positions of the values of rows that are not null
  long long end = 0;
  for (size_t i = 0; i < chunk.length; ++i) {
    if (chunk.isNull(i)) {
      rowEnds[i] = static_cast<int>(end);
      continue;
    }
    if (nullSpansValues)
      for (long long k = offsets[i] - first; k < offsets[i + 1] - first; ++k) kept.push_back(static_cast<vlm::INDEX>(k));
    end += offsets[i + 1] - offsets[i];
    checkElementCount(static_cast<size_t>(end));
    rowEnds[i] = static_cast<int>(end);
  }
  if (nullSpansValues) values = values->getByIndices(kept.data(), static_cast<vlm::INDEX>(kept.size()));
  vlm::VectorPtr index = createTypedVector(TypeDescriptor(vlm::DT_INT), 0, static_cast<vlm::INDEX>(chunk.length));
  index->appendInt(rowEnds.data(), static_cast<int>(chunk.length));
  return makeArrayVector(index, values).as<vlm::Vector>();
}

vlm::VectorPtr chunkToVector(const Chunk& chunk, const ArrowType& a, const TypeDescriptor& t, const Context& ctx) {
  int target = t.type;
  if (vlm::isArrayType(target)) {
    int element = target - vlm::DT_ARRAY_BASE;
    bool textElement = element == vlm::DT_SYMBOL || element == vlm::DT_STRING || element == vlm::DT_BLOB;
    if (textElement) ctx.refuse(t);
    if (a.kind == ArrowType::List) return listToArrayVector<int32_t>(chunk, t, ctx);
    if (a.kind == ArrowType::LargeList) return listToArrayVector<int64_t>(chunk, t, ctx);
    ctx.refuse(t);
  }
  switch (a.kind) {
    case ArrowType::Null:
      return createTypedVectorFilled(t, static_cast<vlm::INDEX>(chunk.length), 0);
    case ArrowType::Bool: {
      if (!isNativeTarget(target) || vlm::isTemporalType(target)) ctx.refuse(t);
      std::vector<uint8_t> bytes(chunk.length);
      const uint8_t* bits = chunk.buffer(1);
      for (size_t i = 0; i < chunk.length; ++i) {
        uint64_t bit = static_cast<uint64_t>(chunk.offset) + i;
        bytes[i] = (bits[bit >> 3] >> (bit & 7)) & 1;
      }
      NativeColumn column = columnOf(chunk, a, ctx);
      column.kind = NativeKind::Bool;
      column.data = bytes.data();
      return nativeColumnToVector(column, t);
    }
    case ArrowType::Int: case ArrowType::UInt: case ArrowType::Float: case ArrowType::Duration:
      if (!isNativeTarget(target)) ctx.refuse(t);
      return nativeColumnToVector(columnOf(chunk, a, ctx), t);
    case ArrowType::Date32: case ArrowType::Date64: case ArrowType::Time32: case ArrowType::Time64:
    case ArrowType::Timestamp: {
      NativeColumn column = columnOf(chunk, a, ctx);
      column.kind = a.byteWidth == 4 ? NativeKind::Int32 : NativeKind::Int64;
      if (vlm::isTemporalType(target)) return temporalColumnToVector(column, a.unit, t);
      if (!isNativeTarget(target)) ctx.refuse(t);
      return nativeColumnToVector(column, t);
    }
    case ArrowType::String: case ArrowType::LargeString: case ArrowType::Binary: case ArrowType::LargeBinary:
      if (!isTextTarget(target)) ctx.refuse(t);
      return textsToVector(chunk, a, t, ctx);
    case ArrowType::FixedBinary:
      if (a.byteWidth == 16 && (target == vlm::DT_UUID || target == vlm::DT_INT128 || target == vlm::DT_IP))
        return binary16ToVector(chunk, t);
      ctx.refuse(t);
    case ArrowType::Decimal:
      if (target == vlm::DT_DECIMAL32) return decimalsToVector<int>(chunk, a, t, ctx);
      if (target == vlm::DT_DECIMAL64) return decimalsToVector<long long>(chunk, a, t, ctx);
      if (target == vlm::DT_DECIMAL128) return decimalsToVector<vlm::int128>(chunk, a, t, ctx);
      ctx.refuse(t);
    case ArrowType::Dictionary:
      if (target != vlm::DT_SYMBOL && target != vlm::DT_STRING && target != vlm::DT_BLOB) ctx.refuse(t);
      return dictionaryToVector(chunk, t, ctx);
    default:
      ctx.refuse(t);
  }
}

}  // namespace arrow_conversion_detail

vlm::ConstantPtr Converter::toVector_Arrow(py::handle data, const TypeDescriptor& type, const VectorInfo& info) {
  using namespace arrow_conversion_detail;
  const PythonTypeCache& c = typeCache();
  if (!c.pyarrowImported) throw BindDataException("Cannot convert pyarrow data: pyarrow is not available.");
  Context ctx;
  ctx.info = info;
  py::object arrow;
  if (isInstance(data, c.paArrayType) || isInstance(data, c.paChunkedArrayType)) {
    arrow = py::reinterpret_borrow<py::object>(data);
    ctx.typeText = py::str(arrow.attr("type")).cast<std::string>();
  } else {
    // A pandas column: its dtype names it, pyarrow hands over its data.
    ctx.typeText = py::str(data.attr("dtype")).cast<std::string>();
    arrow = c.pyarrowModule.attr("array")(data);
  }
  py::object arrowType = arrow.attr("type");
  TypeDescriptor t = type.isUnknown() ? arrowTypeToType(arrowType) : type;
  ArrowType a = classify(arrowType);
  std::vector<py::object> chunks;
  if (isInstance(arrow, c.paChunkedArrayType)) {
    for (py::handle chunk : arrow.attr("chunks")) chunks.push_back(py::reinterpret_borrow<py::object>(chunk));
  } else {
    chunks.push_back(arrow);
  }
  size_t total = 0;
  for (const py::object& chunk : chunks) total += static_cast<size_t>(py::len(chunk));
  checkElementCount(total);
  if (chunks.empty()) chunks.push_back(arrow.attr("combine_chunks")());
  vlm::VectorPtr result = chunkToVector(Chunk(chunks[0]), a, t, ctx);
  for (size_t i = 1; i < chunks.size(); ++i) {
    ctx.firstRow += py::len(chunks[i - 1]);
    vlm::VectorPtr part = chunkToVector(Chunk(chunks[i]), a, t, ctx);
    if (!result->append(part))
      throw BindDataException("Cannot append chunk " + std::to_string(i) + " of " + ctx.typeText + " to a vector of " +
                              dataTypeName(result->getType()) + ".");
  }
  return result;
}

}  // namespace pybind_velmora::converter
