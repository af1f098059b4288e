/*
 * Turns engine values into raw elements that kernels can loop over, and raw results back into
 * engine values. On the input side, an OperandReader decides at construction whether its elements
 * can be read in place, and block() then serves them from there or through the typed bulk reads.
 * On the output side, a caller gets a shape from shapeOf or combineShapes, sizes a ResultBuffer by
 * it, fills the buffer through data() and ends with finishResult. That last step comes once, after
 * all writes, because a fixed-width buffer passes to the new vector.
 */
#include "engine/ops/operand.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/ops/raw_dispatch.h"
#include "engine/util/util.h"
#include "engine/values/scalar_factory.h"
#include "engine/values/vector_storage.h"
#include "engine_support/exceptions.h"

namespace vlm::ops {

namespace operand_detail {

// Reads raw elements [start, start + len) of `value` through the typed bulk reads.
const void* readRaw(const Constant& value, const ElemType& type, INDEX start, INDEX len, void* buffer) {
  // Several types share a raw kind, so decimals are picked out to pass their scale along. The read
  // may answer with a pointer other than `buffer`, so callers must use the returned one.
  switch (rawKindOf(type.type)) {
    case RawKind::I8:
      if (type.type == DT_BOOL) return value.getBoolConst(start, len, static_cast<char*>(buffer));
      return value.getCharConst(start, len, static_cast<char*>(buffer));
    case RawKind::I16: return value.getShortConst(start, len, static_cast<short*>(buffer));
    case RawKind::I32:
      if (type.type == DT_DECIMAL32) return value.getDecimal32Const(start, len, type.scale, static_cast<int*>(buffer));
      return value.getIntConst(start, len, static_cast<int*>(buffer));
    case RawKind::I64:
      if (type.type == DT_DECIMAL64) return value.getDecimal64Const(start, len, type.scale, static_cast<long long*>(buffer));
      return value.getLongConst(start, len, static_cast<long long*>(buffer));
    case RawKind::F32: return value.getFloatConst(start, len, static_cast<float*>(buffer));
    case RawKind::F64: return value.getDoubleConst(start, len, static_cast<double*>(buffer));
    case RawKind::I128:
      if (type.type == DT_DECIMAL128) return value.getDecimal128Const(start, len, type.scale, static_cast<int128*>(buffer));
      return value.getBinaryConst(start, len, 16, static_cast<unsigned char*>(buffer));
    case RawKind::STR: return value.getStringConst(start, len, static_cast<std::string_view*>(buffer));
    default: throw IncompatibleTypeException("Values of type " + getDataTypeName(type.type) + " have no elements to compute on");
  }
}

}  // namespace operand_detail

ElemType elemTypeOf(const Constant& value) {
  int type = value.getType();
  return ElemType{type, isDecimalType(type) ? value.getScale() : 0};
}

OperandReader::OperandReader(const Constant& value)
    : value_(value), type_(elemTypeOf(value)), scalar_(value.isScalar()), size_(value.isScalar() ? 1 : value.size()) {
  RawKind kind = rawKindOf(type_.type);
  if (kind == RawKind::NONE)
    throw IncompatibleTypeException("Values of type " + getDataTypeName(type_.type) + " have no elements to compute on");
  // A scalar is kept inside the reader and direct_ points at the reader's own members, so a copied
  // reader would still refer to the original.
  if (scalar_) {
    if (kind == RawKind::STR) {
      scalarText_ = value.getString();
      scalarView_ = scalarText_;
      direct_ = &scalarView_;
    } else {
      const void* p = operand_detail::readRaw(value, type_, 0, 1, scalarRaw_);
      // The bulk read may have answered from elsewhere; copying brings the element into the
      // reader, where direct_ expects it.
      if (p != scalarRaw_) std::memcpy(scalarRaw_, p, static_cast<size_t>(rawWidth(kind)));
      direct_ = scalarRaw_;
    }
  } else if (kind != RawKind::STR && value.isArray()) {
    // Text vectors are left out and keep direct_ null, as does a vector whose getDataArray() gives
    // null; block() then uses the bulk reads.
    direct_ = static_cast<const Vector&>(value).getDataArray();
  }
}

const void* OperandReader::block(INDEX start, INDEX len, BlockBuffer& buffer) const {
  // `start` and `len` are ignored here: the caller gets one element whatever length it asked for
  // and must repeat it itself.
  if (scalar_) return direct_;
  // Element 1024 of an eight-byte type lies at byte 8192; `buffer` stays untouched.
  if (direct_) return static_cast<const char*>(direct_) + static_cast<size_t>(start) * rawWidthOf(type_.type);
  // `buffer` has room for kBlockSize elements, so a longer `len` would overrun it. The result may
  // lie in it and is then good only until the buffer is reused.
  return operand_detail::readRaw(value_, type_, start, len, buffer.data());
}

ConstantPtr scalarFromRaw(const ElemType& type, const void* raw) {
  // `raw` must point at an element of the type's own raw kind. For text that is a string_view,
  // whose characters are copied into a new string.
  switch (rawKindOf(type.type)) {
    case RawKind::I128:
      if (type.type == DT_DECIMAL128) return createScalarFromStorage<int128>(type.type, type.scale, *static_cast<const int128*>(raw));
      return Util::createBinary16(type.type, static_cast<const unsigned char*>(raw));
    case RawKind::STR:
      if (type.type == DT_SYMBOL) return Util::createSymbol(std::string(*static_cast<const std::string_view*>(raw)));
      if (type.type == DT_BLOB) return Util::createBlob(std::string(*static_cast<const std::string_view*>(raw)));
      return Util::createString(std::string(*static_cast<const std::string_view*>(raw)));
    default:
      // The lambdas use their pointer argument only to learn the storage type T; the element
      // itself comes from `raw`.
      if (isDecimalType(type.type))
        return withDecimalRaw(type.type, [&]<class T>(T*) { return createScalarFromStorage<T>(type.type, type.scale, *static_cast<const T*>(raw)); });
      return withNumericRaw(type.type, [&]<class T>(T*) { return createScalarFromStorage<T>(type.type, 0, *static_cast<const T*>(raw)); });
  }
}

ResultBuffer::ResultBuffer(const ElemType& type, INDEX n) : type_(type), size_(n) {
  RawKind kind = rawKindOf(type.type);
  if (kind == RawKind::STR) {
    texts_.resize(static_cast<size_t>(n));
  } else {
    // Room for at least one element, even when n is 0. A null raw_ is how the other methods
    // recognise a text result, so a fixed-width buffer must not have one.
    const size_t bytes = static_cast<size_t>(n > 0 ? n : 1) * rawWidth(kind);
    raw_ = memory_budget::allocate(bytes);
    vector_storage::adviseHugePages(raw_, bytes);
  }
}

// toVector() clears raw_ on handing it over, so memory that a vector owns isn't released here.
ResultBuffer::~ResultBuffer() { memory_budget::release(raw_); }

// Text results are written as std::string, unlike text operands, which are read as string_view.
void* ResultBuffer::data() noexcept { return raw_ ? raw_ : static_cast<void*>(texts_.data()); }

ConstantPtr ResultBuffer::toScalar() {
  if (!raw_) {
    // An empty text buffer gives an empty string instead of reading texts_[0].
    std::string_view view = size_ > 0 ? std::string_view(texts_[0]) : std::string_view();
    return scalarFromRaw(type_, &view);
  }
  return scalarFromRaw(type_, raw_);
}

VectorPtr ResultBuffer::toVector(bool mayHoldNull) {
  if (!raw_) {
    // Created with length 0 and room for size_ elements, because appendString adds the texts;
    // starting at size_ would put them after blank ones.
    VectorPtr v = Util::createVector(type_.type, 0, size_);
    if (!v || !v->appendString(texts_.data(), size_))
      throw RuntimeException("Can't create a " + getDataTypeName(type_.type) + " vector");
    return v;
  }
  // The capacity of at least 1 mirrors the constructor's minimum allocation.
  VectorPtr v = Util::createVector(type_.type, size_, size_ > 0 ? size_ : 1, true, type_.scale, raw_, nullptr, 0, mayHoldNull);
  if (!v) throw RuntimeException("Can't create a " + elemTypeName(type_) + " vector");
  // Cleared only after creation succeeded; when the throw above is taken, the destructor still
  // releases the memory.
  raw_ = nullptr;  // the vector owns the buffer now
  return v;
}

ResultShape shapeOf(const Constant& value) {
  ResultShape shape;
  if (value.isScalar()) return shape;
  shape.scalar = false;
  shape.size = value.size();
  // The shape only borrows `value`, which must live until finishResult has used the model.
  if (value.isMatrix() || value.isPair()) shape.model = static_cast<const Vector*>(&value);
  return shape;
}

ResultShape combineShapes(const char* what, const Constant& a, const Constant& b) {
  ResultShape sa = shapeOf(a), sb = shapeOf(b);
  // Only true scalars stretch to the other operand's length: a one-element vector against five
  // elements throws below. Two scalars give a scalar shape.
  if (sa.scalar) return sb;
  if (sb.scalar) return sa;
  if (sa.size != sb.size)
    throw RuntimeException(std::string("The operands of ") + what + " must have the same length, but they have " +
                           std::to_string(sa.size) + " and " + std::to_string(sb.size) + " elements");
  // Lengths are equal by now, so comparing columns settles the rows too: 2x6 and 3x4 both hold 12
  // elements but differ here.
  if (a.isMatrix() && b.isMatrix() && a.columns() != b.columns())
    throw RuntimeException(std::string("The matrix operands of ") + what + " must have the same shape, but they are " +
                           std::to_string(a.rows()) + "x" + std::to_string(a.columns()) + " and " +
                           std::to_string(b.rows()) + "x" + std::to_string(b.columns()));
  // A matrix shape wins over a pair, a pair over a plain vector.
  ResultShape out = sa;
  // With two matrices the first stays the model, so its labels end up on the result.
  if (!sa.model || (sb.model && sb.model->isMatrix() && !sa.model->isMatrix())) out.model = sb.model;
  // Between two non-scalar operands the pair form survives only if both are pairs; a pair and a
  // two-element vector give a plain vector. A pair with a scalar returned earlier and stays a
  // pair.
  if (out.model && out.model->isPair() && !(a.isPair() && b.isPair())) out.model = nullptr;
  return out;
}

ConstantPtr finishResult(ResultBuffer& out, const ResultShape& shape, bool mayHoldNull) {
  if (shape.scalar) return out.toScalar();
  VectorPtr v = out.toVector(mayHoldNull);
  if (shape.model && shape.model->isMatrix()) {
    // reshape takes columns before rows. The elements stay as they are; only the form and the
    // model's labels are added.
    v->reshape(shape.model->columns(), shape.model->rows());
    v->setRowLabel(shape.model->getRowLabel());
    v->setColumnLabel(shape.model->getColumnLabel());
  } else if (shape.model && shape.model->isPair()) {
    v->setForm(DF_PAIR);
  }
  return v;
}

}  // namespace vlm::ops
