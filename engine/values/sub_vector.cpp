/*
 * Presents the range [offset_, offset_ + length_) of a source vector as a vector of its own,
 * without holding elements. Reads and writes are moved to source positions and forwarded, so a
 * write through a mutable window changes the source itself. Single-element reads map their index
 * with at(), while bulk calls test the range once and add offset_ to the start. Bulk copies answer
 * false for a range outside the window; the Const reads and the void setters throw instead. Writes
 * test mutability before anything else.
 */
#include "engine/values/sub_vector.h"

#include <vector>

namespace vlm {

// The source must not be null: its type and category are read for the base class before the body
// checks anything.
SubVector::SubVector(const VectorPtr& source, INDEX offset, INDEX length, bool isMutable)
    : Vector(DF_VECTOR, source->getType(), source->getCategory()),
      source_(source),
      offset_(offset),
      length_(length),
      mutable_(isMutable) {
  // Subtracting the length, rather than adding it to the offset, keeps huge arguments from
  // overflowing. With a source of 10 elements, offset 7 and length 3 pass (7 > 7 is false), while
  // length 4 is refused (7 > 6). An empty window at the very end, offset 10 and length 0, is
  // allowed.
  if (offset < 0 || length < 0 || offset > source->size() - length)
    throw RuntimeException("A sub vector must lie inside its source vector.");
}

// Goes through the constructor, so a range outside the source throws here too; the frozen mark is
// set only once the window exists.
VectorPtr SubVector::frozen(const VectorPtr& borrowed, INDEX offset, INDEX length) {
  auto* window = new SubVector(borrowed, offset, length);
  window->frozen_ = true;
  return window;
}

// Moves the window over the same source, by the constructor's test but against the source's size
// of now. A refused range answers false and leaves the old window as it was; mutability and the
// frozen mark are untouched either way.
bool SubVector::reset(INDEX offset, INDEX length) {
  if (offset < 0 || length < 0 || offset > source_->size() - length) return false;
  offset_ = offset;
  length_ = length;
  return true;
}

void SubVector::checkMutable(const char* method) const {
  if (!mutable_) throw RuntimeException(std::string("Immutable sub vector doesn't support method ") + method);
}

// Throwing counterpart of inRange, for methods with no false to answer. The message gives the
// range in window positions, not source ones: start 8 and len 4 on a window of 10 reports [8, 12).
void SubVector::checkRange(INDEX start, long long len) const {
  if (!inRange(start, len))
    throw RuntimeException("Range [" + std::to_string(start) + ", " + std::to_string(start + len) +
                           ") is out of the sub vector of " + std::to_string(length_) + " elements.");
}

// The source makes the result, so its kind is whatever the source's own getSubVector gives for
// these rows.
ConstantPtr SubVector::getValue() const { return source_->getSubVector(offset_, length_); }

// A window over the whole source asks it directly; a partial one first makes a vector of its rows,
// at that cost, and asks that for the instance.
ConstantPtr SubVector::getInstance() const { return wholeSource() ? source_->getInstance() : getValue()->getInstance(); }

// Only the index is moved; `target` is handed on as it is, since it doesn't belong to this window.
int SubVector::compare(INDEX index, const ConstantPtr& target) const { return source_->compare(at(index), target); }

std::string SubVector::getString(INDEX index) const { return source_->getString(at(index)); }

const std::string& SubVector::getStringRef(INDEX index) const { return source_->getStringRef(at(index)); }

std::string SubVector::getElementScript(INDEX index) const { return source_->getElementScript(at(index)); }

void* SubVector::getDataArray() const {
  auto* data = static_cast<char*>(source_->getDataArray());
  // The null of a source without a data array must be passed on before the offset is added, or
  // callers would take the sum for a real address.
  if (!data) return nullptr;
  // The offset counts elements, so it is scaled to bytes: offset 3 with a unit length of 8 starts
  // 24 bytes in.
  return data + static_cast<size_t>(offset_) * source_->getUnitLength();
}

// Compares with the source's current size, so the answer can change when the source grows, even
// though the window stays put.
bool SubVector::wholeSource() const { return offset_ == 0 && length_ == source_->size(); }

VectorPtr SubVector::getSubVector(INDEX start, INDEX length) const {
  // A negative length would turn into a huge unsigned size when the positions vector is made.
  if (length < 0) throw RuntimeException("The length of a sub vector can't be negative.");
  if (wholeSource()) return source_->getSubVector(start, length);  // the same positions
  // A partial window gathers by position instead of asking the source for a range, so each row
  // passes through at() on its own, and the source never sees a plain start that runs past the
  // window into rows that aren't part of it.
  std::vector<INDEX> positions(length);
  for (INDEX i = 0; i < length; ++i) positions[i] = at(start + i);
  return source_->getByIndices(positions.data(), length);
}

VectorPtr SubVector::getByIndices(const INDEX* indices, INDEX count) const {
  if (wholeSource()) return source_->getByIndices(indices, count);  // the same positions
  // The caller's indices count from the window's start and stay unmodified; the translated ones go
  // into a temporary list that lives until the source has answered.
  std::vector<INDEX> positions(count);
  for (INDEX i = 0; i < count; ++i) positions[i] = at(indices[i]);
  return source_->getByIndices(positions.data(), count);
}

ConstantPtr SubVector::get(INDEX index) const { return source_->get(at(index)); }

// ---- reads ---------------------------------------------------------------------------------------
bool SubVector::isNull(INDEX index) const { return source_->isNull(at(index)); }
bool SubVector::hasNull(INDEX start, INDEX length) {
  // A range that doesn't fit the window isn't an error here: the answer is then for the whole
  // window.
  return inRange(start, length) ? source_->hasNull(offset_ + start, length) : source_->hasNull(offset_, length_);
}
// The single-element reads make no range test of their own; the source gets whatever position at()
// gives for the index.
char SubVector::getBool(INDEX index) const { return source_->getBool(at(index)); }
char SubVector::getChar(INDEX index) const { return source_->getChar(at(index)); }
short SubVector::getShort(INDEX index) const { return source_->getShort(at(index)); }
int SubVector::getInt(INDEX index) const { return source_->getInt(at(index)); }
long long SubVector::getLong(INDEX index) const { return source_->getLong(at(index)); }
INDEX SubVector::getIndex(INDEX index) const { return source_->getIndex(at(index)); }
float SubVector::getFloat(INDEX index) const { return source_->getFloat(at(index)); }
double SubVector::getDouble(INDEX index) const { return source_->getDouble(at(index)); }
int128 SubVector::getInt128(INDEX index) const { return source_->getInt128(at(index)); }
const unsigned char* SubVector::getBinary(INDEX index) const { return source_->getBinary(at(index)); }
int SubVector::getDecimal32(INDEX index, int scale) const { return source_->getDecimal32(at(index), scale); }
long long SubVector::getDecimal64(INDEX index, int scale) const { return source_->getDecimal64(at(index), scale); }
int128 SubVector::getDecimal128(INDEX index, int scale) const { return source_->getDecimal128(at(index), scale); }

bool SubVector::isNull(INDEX start, int len, char* buf) const {
  // The && keeps the source from being called on a bad range, so `buf` is left untouched and false
  // comes back. With offset_ 10, start 2 and len 3, the source is asked for its elements 12 to 14.
  // The other bulk copies below work the same way; false can also be the source's own refusal.
  return inRange(start, len) && source_->isNull(offset_ + start, len, buf);
}
bool SubVector::isValid(INDEX start, int len, char* buf) const {
  return inRange(start, len) && source_->isValid(offset_ + start, len, buf);
}
bool SubVector::getBool(INDEX start, int len, char* buf) const {
  return inRange(start, len) && source_->getBool(offset_ + start, len, buf);
}
bool SubVector::getChar(INDEX start, int len, char* buf) const {
  return inRange(start, len) && source_->getChar(offset_ + start, len, buf);
}
bool SubVector::getShort(INDEX start, int len, short* buf) const {
  return inRange(start, len) && source_->getShort(offset_ + start, len, buf);
}
bool SubVector::getInt(INDEX start, int len, int* buf) const {
  return inRange(start, len) && source_->getInt(offset_ + start, len, buf);
}
bool SubVector::getLong(INDEX start, int len, long long* buf) const {
  return inRange(start, len) && source_->getLong(offset_ + start, len, buf);
}
bool SubVector::getIndex(INDEX start, int len, INDEX* buf) const {
  return inRange(start, len) && source_->getIndex(offset_ + start, len, buf);
}
bool SubVector::getFloat(INDEX start, int len, float* buf) const {
  return inRange(start, len) && source_->getFloat(offset_ + start, len, buf);
}
bool SubVector::getDouble(INDEX start, int len, double* buf) const {
  return inRange(start, len) && source_->getDouble(offset_ + start, len, buf);
}
bool SubVector::getSymbol(INDEX start, int len, int* buf, SymbolBase* symBase, bool insertIfNotThere) const {
  // A range outside the window is turned down before the source sees `symBase`, so such a call
  // inserts no symbols.
  return inRange(start, len) && source_->getSymbol(offset_ + start, len, buf, symBase, insertIfNotThere);
}
bool SubVector::getString(INDEX start, int len, std::string* buf) const {
  return inRange(start, len) && source_->getString(offset_ + start, len, buf);
}
bool SubVector::getBinary(INDEX start, int len, int unitLength, unsigned char* buf) const {
  return inRange(start, len) && source_->getBinary(offset_ + start, len, unitLength, buf);
}
bool SubVector::getDecimal32(INDEX start, int len, int scale, int* buf) const {
  return inRange(start, len) && source_->getDecimal32(offset_ + start, len, scale, buf);
}
bool SubVector::getDecimal64(INDEX start, int len, int scale, long long* buf) const {
  return inRange(start, len) && source_->getDecimal64(offset_ + start, len, scale, buf);
}
bool SubVector::getDecimal128(INDEX start, int len, int scale, int128* buf) const {
  return inRange(start, len) && source_->getDecimal128(offset_ + start, len, scale, buf);
}

const char* SubVector::getBoolConst(INDEX start, int len, char* buf) const {
  // A pointer result has no separate failure answer, so the Const reads throw on a bad range. The
  // source's pointer is returned unchanged and may differ from `buf`: callers must read through
  // the result, not through the buffer they passed.
  checkRange(start, len);
  return source_->getBoolConst(offset_ + start, len, buf);
}
const char* SubVector::getCharConst(INDEX start, int len, char* buf) const {
  checkRange(start, len);
  return source_->getCharConst(offset_ + start, len, buf);
}
const short* SubVector::getShortConst(INDEX start, int len, short* buf) const {
  checkRange(start, len);
  return source_->getShortConst(offset_ + start, len, buf);
}
const int* SubVector::getIntConst(INDEX start, int len, int* buf) const {
  checkRange(start, len);
  return source_->getIntConst(offset_ + start, len, buf);
}
const long long* SubVector::getLongConst(INDEX start, int len, long long* buf) const {
  checkRange(start, len);
  return source_->getLongConst(offset_ + start, len, buf);
}
const INDEX* SubVector::getIndexConst(INDEX start, int len, INDEX* buf) const {
  checkRange(start, len);
  return source_->getIndexConst(offset_ + start, len, buf);
}
const float* SubVector::getFloatConst(INDEX start, int len, float* buf) const {
  checkRange(start, len);
  return source_->getFloatConst(offset_ + start, len, buf);
}
const double* SubVector::getDoubleConst(INDEX start, int len, double* buf) const {
  checkRange(start, len);
  return source_->getDoubleConst(offset_ + start, len, buf);
}
const int* SubVector::getSymbolConst(INDEX start, int len, int* buf, SymbolBase* symBase, bool insertIfNotThere) const {
  checkRange(start, len);
  return source_->getSymbolConst(offset_ + start, len, buf, symBase, insertIfNotThere);
}
const std::string_view* SubVector::getStringConst(INDEX start, int len, std::string_view* buf) const {
  // The views come from the source, so how long they stay valid depends on its text, not on this
  // window.
  checkRange(start, len);
  return source_->getStringConst(offset_ + start, len, buf);
}
const unsigned char* SubVector::getBinaryConst(INDEX start, int len, int unitLength, unsigned char* buf) const {
  checkRange(start, len);
  return source_->getBinaryConst(offset_ + start, len, unitLength, buf);
}
const int* SubVector::getDecimal32Const(INDEX start, int len, int scale, int* buf) const {
  checkRange(start, len);
  return source_->getDecimal32Const(offset_ + start, len, scale, buf);
}
const long long* SubVector::getDecimal64Const(INDEX start, int len, int scale, long long* buf) const {
  checkRange(start, len);
  return source_->getDecimal64Const(offset_ + start, len, scale, buf);
}
const int128* SubVector::getDecimal128Const(INDEX start, int len, int scale, int128* buf) const {
  checkRange(start, len);
  return source_->getDecimal128Const(offset_ + start, len, scale, buf);
}

// ---- writes --------------------------------------------------------------------------------------
void SubVector::setBool(INDEX index, char val) {
  // Both checks come before the source is touched, so a refused write changes nothing. Mutability
  // is tested first: an immutable window throws that error even when the index is also out of
  // range.
  checkMutable("setBool");
  checkRange(index, 1);
  source_->setBool(offset_ + index, val);
}
void SubVector::setChar(INDEX index, char val) {
  checkMutable("setChar");
  checkRange(index, 1);
  source_->setChar(offset_ + index, val);
}
void SubVector::setShort(INDEX index, short val) {
  checkMutable("setShort");
  checkRange(index, 1);
  source_->setShort(offset_ + index, val);
}
void SubVector::setInt(INDEX index, int val) {
  checkMutable("setInt");
  checkRange(index, 1);
  source_->setInt(offset_ + index, val);
}
void SubVector::setLong(INDEX index, long long val) {
  checkMutable("setLong");
  checkRange(index, 1);
  source_->setLong(offset_ + index, val);
}
void SubVector::setIndex(INDEX index, INDEX val) {
  checkMutable("setIndex");
  checkRange(index, 1);
  source_->setIndex(offset_ + index, val);
}
void SubVector::setFloat(INDEX index, float val) {
  checkMutable("setFloat");
  checkRange(index, 1);
  source_->setFloat(offset_ + index, val);
}
void SubVector::setDouble(INDEX index, double val) {
  checkMutable("setDouble");
  checkRange(index, 1);
  source_->setDouble(offset_ + index, val);
}
void SubVector::setString(INDEX index, const std::string& val) {
  checkMutable("setString");
  checkRange(index, 1);
  source_->setString(offset_ + index, val);
}
bool SubVector::setBinary(INDEX index, int unitLength, const unsigned char* val) {
  checkMutable("setBinary");
  // Having a bool to answer, this reports a bad index as false, but an immutable window still
  // throws.
  return inRange(index, 1) && source_->setBinary(offset_ + index, unitLength, val);
}
void SubVector::setNull(INDEX index) {
  checkMutable("setNull");
  checkRange(index, 1);
  source_->setNull(offset_ + index);
}
void SubVector::setDecimal32(INDEX index, int scale, int val) {
  checkMutable("setDecimal32");
  checkRange(index, 1);
  // The scale describes `val` and is passed on unchanged; fitting it to the column is left to the
  // source.
  source_->setDecimal32(offset_ + index, scale, val);
}
void SubVector::setDecimal64(INDEX index, int scale, long long val) {
  checkMutable("setDecimal64");
  checkRange(index, 1);
  source_->setDecimal64(offset_ + index, scale, val);
}
void SubVector::setDecimal128(INDEX index, int scale, int128 val) {
  checkMutable("setDecimal128");
  checkRange(index, 1);
  source_->setDecimal128(offset_ + index, scale, val);
}
bool SubVector::set(INDEX index, const ConstantPtr& value) {
  checkMutable("set");
  // False means either an index outside the window or a value the source refused; the caller can't
  // tell which.
  return inRange(index, 1) && source_->set(offset_ + index, value);
}
bool SubVector::setInt(INDEX start, int len, const int* buf) {
  checkMutable("setInt");
  // The range is accepted or refused as a whole: on a window of 10, start 8 with len 4 writes
  // nothing, not even the two elements that would fit.
  return inRange(start, len) && source_->setInt(offset_ + start, len, buf);
}
bool SubVector::setLong(INDEX start, int len, const long long* buf) {
  checkMutable("setLong");
  return inRange(start, len) && source_->setLong(offset_ + start, len, buf);
}
bool SubVector::setDouble(INDEX start, int len, const double* buf) {
  checkMutable("setDouble");
  return inRange(start, len) && source_->setDouble(offset_ + start, len, buf);
}
bool SubVector::setDecimal128(INDEX start, int len, int scale, const int128* buf) {
  checkMutable("setDecimal128");
  return inRange(start, len) && source_->setDecimal128(offset_ + start, len, scale, buf);
}
void SubVector::fill(INDEX start, INDEX length, const ConstantPtr& value, INDEX valueOffset) {
  checkMutable("fill");
  checkRange(start, length);
  // Only `start` is shifted. `valueOffset` counts positions in `value`, so adding the window's
  // offset to it would read the wrong elements.
  source_->fill(offset_ + start, length, value, valueOffset);
}

}  // namespace vlm
