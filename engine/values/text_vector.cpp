/*
 * Holds text columns in one template with two stores: strings and blobs keep each text in its own
 * element, symbols keep an int id into a pool that several vectors may share. Incoming values are
 * checked and turned into elements first, then written, and each new element passes through
 * noteNull. The flag containNull_ is a hint: false promises that there is no null, true only that
 * a scan is needed, so edits may leave it too high but not too low. A vector may also borrow the
 * elements of another one, held through keeper_; reads therefore go through elementArray() and
 * size(), while edits work on store_.items.
 */
#include "engine/values/text_vector.h"

#include <atomic>

#include "engine/parallel/parallel.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <typeinfo>

#include "engine/values/literal_text.h"
#include "engine/values/string_scalar.h"
#include "engine/values/sub_vector.h"
#include "engine/values/vector_storage.h"
#include "engine/values/weighed_write.h"

namespace vlm {

// Counts the reserved places, used or not, plus the buffers of texts that live outside their
// element.
long long StringStore::memory() const {
  long long total = static_cast<long long>(items.capacity()) * sizeof(CountedText);
  for (const CountedText& t : items) total += t.heapBytes();
  return total;
}

namespace text_vector_detail {

// Orders a null before every other text and two nulls as equal: "" against "a" gives -1. Other
// results are cut down to -1, 0 or 1, so a caller can turn the order round by negating.
inline int compareTexts(const std::string& a, const std::string& b) {
  bool na = a.empty(), nb = b.empty();
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Room for `extra` more elements, growing the storage geometrically.
template <class Items>
void makeRoom(Items& items, size_t extra) {
  // At least doubling keeps many small appends cheap: a full store of 100 asked for 1 more
  // reserves 200, asked for 150 more it reserves 250. Once this has succeeded, adding `extra`
  // elements can't reallocate.
  size_t need = items.size() + extra;
  if (need > items.capacity()) items.reserve(std::max(need, items.capacity() * 2));
}

// These overloads let one appendTexts body take strings, views and C strings alike.
inline std::string_view viewOf(const std::string& text) { return text; }
inline std::string_view viewOf(std::string_view text) { return text; }
// A null C string is the null (empty) text.
inline std::string_view viewOf(const char* text) { return text ? std::string_view(text) : std::string_view(); }

}  // namespace text_vector_detail

// Makes a vector that owns its elements. A capacity below the size is allowed and simply raised to
// it. A symbol vector without a given base starts a new pool; passing one is how vectors come to
// share ids.
template <class Store>
TextVector<Store>::TextVector(int type, INDEX size, INDEX capacity, SymbolBasePtr base) : Vector(DF_VECTOR, type) {
  // Tested before the values reach std::vector, whose unsigned sizes would turn a negative number
  // into a huge one.
  if (size < 0 || capacity < 0) throw RuntimeException("The size and capacity of a vector can't be negative.");
  if constexpr (kSymbol) store_.base = base ? base : SymbolBasePtr(new SymbolBase());
  store_.items.reserve(std::max(size, capacity));
  store_.items.resize(size, Element());
  // Default elements are nulls (an empty text, or id 0 in a pool), so any row at all means that
  // there are nulls.
  containNull_ = size > 0;
}

// Makes a view of the owner's first `rows` elements without copying them; store_.items stays
// empty. The pointer is into the owner's array, so that array must neither move nor change while
// the view is read. The null flag is taken over for the whole owner and may be too high for a
// prefix, which a scan corrects.
template <class Store>
TextVector<Store>::TextVector(const TextVector& owner, INDEX rows, ObjectPtr<Object> keeper)
    : Vector(DF_VECTOR, owner.getType()),
      containNull_(owner.containNull_),
      borrowed_(owner.store_.items.data()),
      borrowedRows_(rows),
      keeper_(std::move(keeper)) {
  if constexpr (kSymbol) store_.base = owner.store_.base;
}

// Gives a read-only view of the first rows without copying a text. An empty pointer means that it
// can't be done: for a form other than a plain vector, for a vector that itself borrows, or for a
// row count outside 0 to size(). Callers have to test for it.
template <class Store>
VectorPtr TextVector<Store>::frozenPrefix(INDEX rows, const ObjectPtr<Object>& keeper) const {
  if (getForm() != DF_VECTOR || keeper_ || rows < 0 || rows > size()) return VectorPtr();
  // As for fixed-width vectors: a SubVector, which refuses every change, over a vector
  // that borrows the elements and that nothing else can reach.
  VectorPtr borrowed = new TextVector<Store>(*this, rows, keeper);
  return SubVector::frozen(borrowed, 0, rows);
}

// The new vector shares the pool of this one, which is what lets the callers copy symbol ids as
// plain numbers. It is returned as a raw pointer, to be put into a smart pointer by the caller.
template <class Store>
TextVector<Store>* TextVector<Store>::emptyLike(INDEX capacity) const {
  return new TextVector<Store>(getType(), 0, capacity, getSymbolBase());
}

// ---- identity ----------------------------------------------------------------------------------
template <class Store>
ConstantPtr TextVector<Store>::getValue() const {
  // Copies through elementArray(), so that the copy of a borrowed view owns its elements and no
  // longer needs the keeper.
  TextVector<Store>* copy = emptyLike(0);
  copy->store_.items.assign(elementArray(), elementArray() + size());
  copy->containNull_ = containNull_;
  copyShapeTo(copy);
  return copy;
}

// Same type, size, shape and pool as this vector, but with every element null; the values are not
// copied.
template <class Store>
ConstantPtr TextVector<Store>::getInstance() const {
  auto* copy = new TextVector<Store>(getType(), size(), size(), getSymbolBase());
  copyShapeTo(copy);
  return copy;
}

template <class Store>
long long TextVector<Store>::getAllocatedMemory() const {
  if (keeper_) return static_cast<long long>(sizeof(*this));  // the owner counts the elements
  return static_cast<long long>(sizeof(*this)) + store_.memory();
}

// Hashes the texts and not the ids, so symbol vectors with different pools but the same texts get
// the same hash, in step with equal(). The order of the rows counts, as each step mixes in the
// hash so far.
template <class Store>
uint64_t TextVector<Store>::hash() const {
  uint64_t h = mixHash(static_cast<uint64_t>(getType()) ^ (static_cast<uint64_t>(size()) << 8));
  for (INDEX i = 0; i < size(); ++i) {
    const std::string& t = textAt(i);
    h = mixHash(h ^ hashBytes(t.data(), t.size()));
  }
  return h;
}

// Type, form and size must agree before any text is looked at. Texts are compared even for
// symbols, because equal ids mean equal texts only within one pool.
template <class Store>
bool TextVector<Store>::equal(const ConstantPtr& other) const {
  if (other.get() == this) return true;
  auto* o = dynamic_cast<const TextVector<Store>*>(other.get());
  if (!o || o->getType() != getType() || o->getForm() != getForm() || o->size() != size()) return false;
  for (INDEX i = 0; i < size(); ++i)
    if (textAt(i) != o->textAt(i)) return false;
  return true;
}

// An index outside the vector reads as the empty text and so sorts like a null, below every other
// text.
template <class Store>
int TextVector<Store>::compare(INDEX index, const ConstantPtr& target) const {
  return text_vector_detail::compareTexts(getStringRef(index), target->getString());
}

template <class Store>
SymbolBasePtr TextVector<Store>::getSymbolBase() const {
  if constexpr (kSymbol) return store_.base;
  else return SymbolBasePtr();
}

template <class Store>
void* TextVector<Store>::getDataArray() const {
  // Only ids form a plain array that a caller can use directly. String elements are objects with
  // their own buffers, so there is no such array to hand out.
  if constexpr (kSymbol) return const_cast<int*>(elementArray());
  else return nullptr;
}

// ---- shape -------------------------------------------------------------------------------------
template <class Store>
VectorPtr TextVector<Store>::getSubVector(INDEX start, INDEX length) const {
  // Positions outside the vector are filled with nulls instead of being refused: from a vector of
  // 4, start 3 and length 3 give the last element and two nulls. Only a negative length is an
  // error.
  if (length < 0) throw RuntimeException("The length of a sub vector can't be negative.");
  TextVector<Store>* sub = emptyLike(length);
  VectorPtr result(sub);
  for (INDEX i = 0; i < length; ++i) {
    // Added in 64 bits, as start + i could overflow an INDEX.
    long long pos = static_cast<long long>(start) + i;
    sub->store_.items.push_back(pos >= 0 && pos < size() ? elementArray()[pos] : Element());
    sub->noteNull(sub->store_.items.back());
  }
  return result;
}

template <class Store>
VectorPtr TextVector<Store>::getByIndices(const INDEX* indices, INDEX count) const {
  TextVector<Store>* sub = emptyLike(count);
  VectorPtr result(sub);
  auto& items = sub->store_.items;
  // All places exist before the parallel loop begins, so each thread writes its own range of them
  // and the array doesn't move.
  items.resize(count);
  // Compared as unsigned, a negative index becomes a very large number, so one test turns away
  // both ends: -1 reads as 4294967295 and yields a null.
  const unsigned n = static_cast<unsigned>(size());
  const Element* own = elementArray();
  std::atomic<bool> anyNull{false};
  parallel::forRange(count, [&](INDEX begin, INDEX end) {
    // Each part collects its nulls in a local and touches the shared flag at most once, so the
    // threads don't contend for it on every row.
    bool null = false;
    for (INDEX i = begin; i < end; ++i) {
      INDEX k = indices[i];
      items[i] = static_cast<unsigned>(k) < n ? own[k] : Element();
      null |= store_.isNullElement(items[i]);
    }
    if (null) anyNull.store(true, std::memory_order_relaxed);
  });
  if (anyNull.load()) sub->containNull_ = true;
  return result;
}

template <class Store>
ConstantPtr TextVector<Store>::get(INDEX index) const {
  // The scalar is a String carrying the vector's own type, so a symbol or blob element keeps its
  // type; an index out of range gives an empty one.
  return new String(getType(), getStringRef(index));
}

// ---- text ----------------------------------------------------------------------------------------
template <class Store>
std::string TextVector<Store>::getString(INDEX index) const {
  return getStringRef(index);
}

// The other single reads build on this one. An index out of range gives the shared empty text
// instead of an error. The reference points into the element or the pool, so for a string vector
// it holds only until that element is changed or moved.
template <class Store>
const std::string& TextVector<Store>::getStringRef(INDEX index) const {
  if (index < 0 || index >= size()) return DEMPTY;
  return textAt(index);
}

template <class Store>
std::string TextVector<Store>::getElementScript(INDEX index) const {
  return quoteScriptString(getStringRef(index));
}

template <class Store>
std::string TextVector<Store>::getScript() const {
  std::string list = Vector::getScript();
  // A bare list of quoted texts reads as strings, so other types are wrapped in a call that names
  // them, as in symbol(["a","b"]). Matrices and empty vectors keep the form of the base class.
  if (getType() == DT_STRING || getForm() != DF_VECTOR || size() == 0) return list;
  return lowerCaseTypeName(getType()) + "(" + list + ")";
}

// ---- nulls ---------------------------------------------------------------------------------------
template <class Store>
bool TextVector<Store>::isNull(INDEX index) const {
  // A position outside the vector counts as null, matching the empty text that getStringRef gives
  // for it.
  return index < 0 || index >= size() || store_.isNullElement(elementArray()[index]);
}

// Settles the hint: when the flag is set, it scans and stores what it found, so later calls are
// immediate once the nulls are gone. That write is why this method isn't const.
template <class Store>
bool TextVector<Store>::hasNull() {
  if (!containNull_) return false;
  containNull_ = hasNull(0, size());
  return containNull_;
}

template <class Store>
bool TextVector<Store>::hasNull(INDEX start, INDEX length) {
  if (!containNull_) return false;
  // The end is worked out in 64 bits and cut to the size, so a large length can't overflow. A
  // negative start is moved to 0 before the length is added: start -2 with length 3 looks at rows
  // 0 to 2.
  INDEX end = static_cast<INDEX>(std::min<long long>(static_cast<long long>(std::max(start, 0)) + std::max(length, 0), size()));
  for (INDEX i = std::max(start, 0); i < end; ++i)
    if (store_.isNullElement(elementArray()[i])) return true;
  return false;
}

// The range forms refuse a range that leaves the vector and then don't touch buf. The forms that
// take indices accept every index and report one outside the vector as null.
template <class Store>
bool TextVector<Store>::isNull(INDEX start, int len, char* buf) const {
  if (!validRange(start, len)) return false;
  for (int i = 0; i < len; ++i) buf[i] = store_.isNullElement(elementArray()[start + i]) ? 1 : 0;
  return true;
}

template <class Store>
bool TextVector<Store>::isValid(INDEX start, int len, char* buf) const {
  if (!validRange(start, len)) return false;
  for (int i = 0; i < len; ++i) buf[i] = store_.isNullElement(elementArray()[start + i]) ? 0 : 1;
  return true;
}

template <class Store>
bool TextVector<Store>::isNull(const INDEX* indices, int len, char* buf) const {
  for (int i = 0; i < len; ++i) buf[i] = isNull(indices[i]) ? 1 : 0;
  return true;
}

template <class Store>
bool TextVector<Store>::isValid(const INDEX* indices, int len, char* buf) const {
  for (int i = 0; i < len; ++i) buf[i] = isNull(indices[i]) ? 0 : 1;
  return true;
}

// ---- reads -----------------------------------------------------------------------------------------
template <class Store>
bool TextVector<Store>::getString(INDEX start, int len, std::string* buf) const {
  if (!validRange(start, len)) return false;
  for (int i = 0; i < len; ++i) buf[i] = textAt(start + i);
  return true;
}

template <class Store>
bool TextVector<Store>::getString(const INDEX* indices, int len, std::string* buf) const {
  for (int i = 0; i < len; ++i) buf[i] = getStringRef(indices[i]);
  return true;
}

// Fills buf with views, not copies, so they must not outlive the texts they point at. Ids are
// handed to the pool in one call instead of being looked up one by one.
template <class Store>
const std::string_view* TextVector<Store>::getStringConst(INDEX start, int len, std::string_view* buf) const {
  if (!validRange(start, len)) throw RuntimeException("getStringConst: the range is out of the vector.");
  if constexpr (kSymbol) {
    store_.base->getSymbols(elementArray() + start, len, buf);
  } else {
    for (int i = 0; i < len; ++i) buf[i] = textAt(start + i);
  }
  return buf;
}

// Gives the rows as ids of the caller's pool. Without insertIfNotThere an unknown text comes back
// as -1 and the pool stays as it is; with it, the text is added.
template <class Store>
bool TextVector<Store>::getSymbol(INDEX start, int len, int* buf, SymbolBase* symBase, bool insertIfNotThere) const {
  if (!validRange(start, len) || !symBase) return false;
  if constexpr (kSymbol) {
    // Within the same pool the stored ids are already the answer, so no text is looked up.
    if (symBase == store_.base.get()) {
      std::copy(elementArray() + start, elementArray() + start + len, buf);
      return true;
    }
  }
  for (int i = 0; i < len; ++i) {
    const std::string& t = textAt(start + i);
    buf[i] = insertIfNotThere ? symBase->findOrInsert(t) : symBase->find(t);
  }
  return true;
}

template <class Store>
const int* TextVector<Store>::getSymbolConst(INDEX start, int len, int* buf, SymbolBase* symBase,
                                             bool insertIfNotThere) const {
  if constexpr (kSymbol) {
    // No copy is made here: the result points into the vector and buf is left alone, so callers
    // must read through the returned pointer. It stays good only until the elements are moved.
    if (symBase == store_.base.get() && validRange(start, len)) return elementArray() + start;
  }
  if (!getSymbol(start, len, buf, symBase, insertIfNotThere))
    throw RuntimeException("getSymbolConst: the range is out of the vector or no symbol base was given.");
  return buf;
}

template <class Store>
int TextVector<Store>::getInt(INDEX index) const {
  // An index out of range gives 0, the id of the null text. Vectors without ids leave the call to
  // the base class.
  if constexpr (kSymbol) return index >= 0 && index < size() ? elementArray()[index] : 0;
  else return Vector::getInt(index);
}

template <class Store>
bool TextVector<Store>::getInt(INDEX start, int len, int* buf) const {
  if constexpr (kSymbol) {
    if (!validRange(start, len)) return false;
    std::copy(elementArray() + start, elementArray() + start + len, buf);
    return true;
  } else {
    return false;
  }
}

template <class Store>
const int* TextVector<Store>::getIntConst(INDEX start, int len, int* buf) const {
  if constexpr (kSymbol) {
    if (!validRange(start, len)) throw RuntimeException("getIntConst: the range is out of the vector.");
    // Returns the stored ids themselves and leaves buf unwritten, so the pointer is good only
    // while the element array stays in place.
    return elementArray() + start;
  } else {
    return Vector::getIntConst(start, len, buf);
  }
}

// ---- writes ----------------------------------------------------------------------------------------
template <class Store>
void TextVector<Store>::setString(INDEX index, const std::string& val) {
  if (index < 0 || index >= size()) throw RuntimeException("Index " + std::to_string(index) + " is out of range.");
  store_.assign(store_.items[index], val);
  // Each write reports its element. A null that went unreported would leave containNull_ false,
  // and hasNull() would then answer without scanning.
  noteNull(store_.items[index]);
}

template <class Store>
bool TextVector<Store>::setString(INDEX start, int len, const std::string* buf) {
  if (!validRange(start, len)) return false;
  for (int i = 0; i < len; ++i) {
    store_.assign(store_.items[start + i], buf[i]);
    noteNull(store_.items[start + i]);
  }
  return true;
}

template <class Store>
bool TextVector<Store>::setString(INDEX start, int len, const char* const* buf) {
  if (!validRange(start, len)) return false;
  for (int i = 0; i < len; ++i) {
    // A view can't be made from a null pointer, so that case is turned into the empty text first.
    store_.assign(store_.items[start + i], buf[i] ? std::string_view(buf[i]) : std::string_view());
    noteNull(store_.items[start + i]);
  }
  return true;
}

template <class Store>
void TextVector<Store>::setNull(INDEX index) {
  setString(index, std::string());
}

template <class Store>
bool TextVector<Store>::setNull(INDEX start, int len) {
  if (!validRange(start, len)) return false;
  std::fill(store_.items.begin() + start, store_.items.begin() + start + len, Element());
  // An empty range writes no null and so leaves the flag alone.
  if (len > 0) containNull_ = true;
  return true;
}

// A first check by type alone. DT_ANY passes because such a list may hold texts; elementsOf then
// checks its items one by one.
template <class Store>
bool TextVector<Store>::acceptsText(const Constant& value) const {
  return value.getCategory() == LITERAL || value.getType() == DT_VOID || value.getType() == DT_ANY;
}

// Turns `len` values from `start` on into elements of this store without touching the vector's
// rows, so callers can refuse or fail before they change one. On a false result `out` may hold
// some elements already and must not be used. The branches go from the cheapest source to the most
// general.
template <class Store>
bool TextVector<Store>::elementsOf(const Constant& value, INDEX start, INDEX len, std::vector<Element>& out) {
  if (!acceptsText(value)) return false;
  out.clear();
  out.reserve(len);
  if (value.isScalar()) {
    // A scalar is repeated for every row and `start` is ignored. The element is made once and then
    // copied, so a symbol is converted a single time however long the range is.
    out.assign(len, value.getType() == DT_VOID ? Element() : store_.make(value.getString()));
    return true;
  }
  if (value.getType() == DT_ANY) {
    for (INDEX i = 0; i < len; ++i) {
      ConstantPtr item = value.get(start + i);
      // One item that is a number or a nested vector refuses the whole list.
      if (!item->isScalar() || !acceptsText(*item)) return false;
      out.push_back(item->getType() == DT_VOID ? Element() : store_.make(item->getString()));
    }
    return true;
  }
  if constexpr (kSymbol) {
    // With a shared pool the ids are copied as they are. A source without a pool gives an empty
    // pointer, which doesn't match, and goes on to the paths through texts.
    if (value.getSymbolBase().get() == store_.base.get()) {
      out.resize(len);
      return value.getInt(start, len, out.data());
    }
  }
  // Another text vector lends views of its texts: each is copied once, into its element.
  if (dynamic_cast<const TextVector<StringStore>*>(&value) || dynamic_cast<const TextVector<SymbolStore>*>(&value)) {
    // Written as a subtraction because start + len could overflow: for a size of 10 and a length
    // of 4, the last start allowed is 6.
    if (start < 0 || len < 0 || start > value.size() - len) return false;
    std::vector<std::string_view> views(static_cast<size_t>(len));
    if (len > 0) value.getStringConst(start, static_cast<int>(len), views.data());
    for (std::string_view v : views) out.push_back(store_.make(v));
    return true;
  }
  // Any other source is read into strings of its own first, at the price of a second copy of each
  // text.
  std::vector<std::string> texts(len);
  if (len > 0 && !value.getString(start, len, texts.data())) return false;
  for (const std::string& t : texts) out.push_back(store_.make(t));
  return true;
}

// Refuses by returning false, unlike setString, which throws for a bad index. An untyped null is
// written as the empty text.
template <class Store>
bool TextVector<Store>::set(INDEX index, const ConstantPtr& value) {
  if (index < 0 || index >= size() || !value->isScalar() || !acceptsText(*value)) return false;
  store_.assign(store_.items[index], value->getType() == DT_VOID ? std::string() : value->getString());
  noteNull(store_.items[index]);
  return true;
}

template <class Store>
bool TextVector<Store>::set(const ConstantPtr& index, const ConstantPtr& value) {
  if (index->isScalar()) return set(index->getIndex(), value);
  std::vector<INDEX> positions;
  if (!vector_storage::readPositions(*index, size(), positions)) return false;
  INDEX n = static_cast<INDEX>(positions.size());
  // A vector of values must match the positions one to one, while a scalar goes to all of them. If
  // a position occurs twice, its last value stays.
  if (!value->isScalar() && value->size() != n) return false;
  // Every element is made before the first is written, and then moved in: the texts are
  // copied (and counted) once, and a refusal of the memory limit changes nothing.
  std::vector<Element> elements;
  if (!elementsOf(*value, 0, n, elements)) return false;
  for (INDEX i = 0; i < n; ++i) {
    // Noted before the move, since a text that has been moved from no longer tells whether it was
    // null.
    noteNull(elements[i]);
    store_.items[positions[i]] = std::move(elements[i]);
  }
  return true;
}

template <class Store>
void TextVector<Store>::fillIfNull(const ConstantPtr& value) {
  std::vector<Element> elements;
  // Only a single text can be a fill; it is converted once, as an element of this vector's own
  // store.
  if (!value->isScalar() || !elementsOf(*value, 0, 1, elements))
    throw RuntimeException("The fill value of a " + getDataTypeName(getType()) + " vector must be a text.");
  // The flag is left as it was too, since the nulls are still there.
  if (store_.isNullElement(elements[0])) return;  // a null fill leaves every null as it is
  if constexpr (kSymbol) {
    // A symbol pool holds the text once: each null takes its position. Every element is
    // written (itself or the fill), a select without branches that vectorises.
    const Element fill = elements[0];
    for (Element& e : store_.items) e = store_.isNullElement(e) ? fill : e;
  } else {
    // Each null takes a copy of the fill. The copies of a long text are weighed before
    // the first is written (the nulls counted only when the limit has no room for one per
    // element), so that the memory limit refuses the fill with nothing changed; a short
    // text lives inside its element.
    std::optional<weighed_write::Scope> whole;
    if (elements[0].size() > CountedText::kInside)
      whole.emplace(weighed_write::boundedBytes(*this, *value, size(), [this] {
        INDEX nulls = 0;
        for (const Element& e : store_.items) nulls += store_.isNullElement(e);
        return nulls;
      }));
    for (Element& e : store_.items)
      if (store_.isNullElement(e)) e = elements[0];
  }
  // The fill is known not to be null at this point, so no null can be left and the flag can be
  // lowered without a scan.
  containNull_ = false;
}

// ---- appends and edits -------------------------------------------------------------------------
template <class Store>
void TextVector<Store>::appendSame(const TextVector& other, INDEX length, INDEX start)
  requires(!kSymbol)
{
  // The new total is checked before any room is made. The source is read through elementArray(),
  // so it may be a view that borrows its elements.
  vector_storage::checkedSize(size(), length);
  appendEach(other.elementArray() + start, length);
}

template <class Store>
void TextVector<Store>::appendViews(const std::string_view* texts, INDEX length)
  requires(!kSymbol)
{
  if (length == 1 && store_.items.size() < static_cast<size_t>(std::numeric_limits<INDEX>::max())) {
    // A row at a time: the one element goes in whole or not at all by itself.
    store_.items.emplace_back(texts[0]);
    noteNull(store_.items.back());
    return;
  }
  vector_storage::checkedSize(size(), length);
  appendEach(texts, length);
}

template <class Store>
template <class Text>
void TextVector<Store>::appendEach(const Text* texts, INDEX length) {
  // Room is made before the size is noted and the first text is copied, so from here on only
  // copying a text can fail.
  text_vector_detail::makeRoom(store_.items, static_cast<size_t>(length));
  const size_t before = store_.items.size();
  try {
    for (INDEX i = 0; i < length; ++i) {
      store_.items.emplace_back(texts[i]);
      noteNull(store_.items.back());
    }
  } catch (...) {
    // Cutting back to the old size drops the rows added so far. The null flag may stay raised from
    // them, which costs a scan but gives no wrong answer.
    store_.items.resize(before);
    throw;
  }
}

// Adds `length` rows of a vector from `start` on, or a scalar `length` times. A bad range or an
// unsuitable type returns false with the rows unchanged. Strings and blobs first try two shorter
// routes for text sources; scalars, mixed lists and every append to a symbol vector take the
// general route at the end.
template <class Store>
bool TextVector<Store>::append(const ConstantPtr& value, INDEX start, INDEX length) {
  if (length < 0) return false;
  // The last start allowed is size minus length: with 3 rows and a length of 2 it is 1, so a start
  // of 2 is refused. A scalar has no rows to run out of, so its start isn't looked at.
  if (!value->isScalar() && (start < 0 || start > value->size() - length)) return false;
  if constexpr (!kSymbol) {
    // Another STRING or BLOB vector: its texts are copied element to element (told apart
    // by the address of the type information, as a miss only costs the general path).
    if (&typeid(*value) == &typeid(TextVector<StringStore>) && value.get() != this) {
      appendSame(static_cast<const TextVector&>(*value), length, start);
      return true;
    }
  }
  vector_storage::checkedSize(size(), length);
  if constexpr (!kSymbol) {
    // The texts of another text vector go straight into new elements (no copies in
    // between); a failure on the way takes the ones added away again.
    const Constant* source = value.get();
    bool texts = !value->isScalar() &&
                 (typeid(*source) == typeid(TextVector<StringStore>) ||
                  dynamic_cast<const TextVector<StringStore>*>(source) || dynamic_cast<const TextVector<SymbolStore>*>(source));
    if (texts) {
      // A few texts (a row at a time) are viewed through a buffer on the stack.
      constexpr INDEX kFew = 16;
      std::string_view few[kFew];
      std::vector<std::string_view> many;
      std::string_view* views = few;
      // Beyond 16 rows the views need the heap; the vector stays unallocated for smaller appends.
      if (length > kFew) {
        many.resize(static_cast<size_t>(length));
        views = many.data();
      }
      if (length > 0) value->getStringConst(start, static_cast<int>(length), views);
      appendEach(views, length);
      return true;
    }
  }
  std::vector<Element> elements;
  // Also the point where numbers and other non-text values are turned away, before the vector has
  // changed.
  if (!elementsOf(*value, start, length, elements)) return false;
  // Room first, so that the elements go in whole or not at all.
  text_vector_detail::makeRoom(store_.items, elements.size());
  for (Element& e : elements) {
    noteNull(e);
    store_.items.push_back(std::move(e));
  }
  return true;
}

// Relies on append repeating a scalar `count` times; a vector is refused here so that its rows
// aren't taken for the repeats.
template <class Store>
bool TextVector<Store>::appendRepeat(const ConstantPtr& value, INDEX count) {
  return value->isScalar() && append(value, 0, count);
}

template <class Store>
template <class Text>
bool TextVector<Store>::appendTexts(const Text* buf, int len) {
  if (len < 0) return false;
  vector_storage::checkedSize(size(), len);
  if constexpr (kSymbol) {
    // One look-up pass under one lock of the symbol base.
    std::vector<std::string_view> views(static_cast<size_t>(len));
    for (int i = 0; i < len; ++i) views[static_cast<size_t>(i)] = text_vector_detail::viewOf(buf[i]);
    size_t first = store_.items.size();
    // The places are added first because the pool writes the new ids straight into them.
    store_.items.resize(first + static_cast<size_t>(len));
    try {
      store_.base->findOrInsert(views.data(), len, store_.items.data() + first);
    } catch (...) {
      store_.items.resize(first);  // a full symbol base appends nothing
      throw;
    }
    // Ids are known only after the look-up, so nulls are noted in a second pass.
    for (size_t i = first; i < store_.items.size(); ++i) noteNull(store_.items[i]);
  } else {
    size_t first = store_.items.size();
    text_vector_detail::makeRoom(store_.items, static_cast<size_t>(len));
    try {
      for (int i = 0; i < len; ++i) {
        store_.items.push_back(store_.make(text_vector_detail::viewOf(buf[i])));
        noteNull(store_.items.back());
      }
    } catch (...) {
      store_.items.resize(first);  // out of memory: appends nothing
      throw;
    }
  }
  return true;
}

template <class Store>
bool TextVector<Store>::appendString(const std::string* buf, int len) {
  return appendTexts(buf, len);
}

template <class Store>
bool TextVector<Store>::appendString(const char* const* buf, int len) {
  return appendTexts(buf, len);
}

template <class Store>
bool TextVector<Store>::appendStringViews(const std::string_view* buf, int len) {
  return appendTexts(buf, len);
}

// Drops the last `count` rows. The null flag is kept even if the last null went with them; the
// next hasNull() finds out.
template <class Store>
bool TextVector<Store>::remove(INDEX count) {
  if (count < 0 || count > size()) return false;
  store_.items.resize(size() - count);
  return true;
}

template <class Store>
bool TextVector<Store>::removeRanges(const ElementRange* ranges, size_t count) {
  if (keeper_) return false;  // a window's elements are borrowed
  // The removed texts free their buffers first, in the order of their rows; then the kept
  // ones move down with their buffers (no text is copied) into emptied places, which
  // reads and writes the text objects alone, not the buffers scattered over the heap.
  if constexpr (!kSymbol) {
    CountedText* items = store_.items.data();
    // A range runs from start up to, but not including, end: {2, 4} releases rows 2 and 3.
    for (size_t r = 0; r < count; ++r) CountedText::release(items + ranges[r].start, items + ranges[r].end);
  }
  // The helper closes the gaps and returns how many rows are left, so the resize only cuts off the
  // emptied tail: 10 rows less {2, 4} and {7, 8} leave 7.
  store_.items.resize(vector_storage::removeRanges(store_.items.data(), size(), ranges, count));
  return true;
}

// Row i takes the element that stood at order[i], so {2, 0, 1} turns [a,b,c] into [c,a,b]. The
// order must name each row exactly once: a repeated row would be read after it had been moved
// from. The set of elements is the same, so the null flag needs no change.
template <class Store>
bool TextVector<Store>::reorder(const INDEX* order) {
  if (keeper_) return false;  // a window's elements are borrowed
  // The texts move into a new element array with their buffers (a text's bytes are
  // neither copied nor counted again); the array is the only allocation, made before
  // anything moves.
  auto& items = store_.items;
  std::remove_reference_t<decltype(items)> moved(items.get_allocator());
  moved.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) moved.emplace_back(std::move(items[static_cast<size_t>(order[i])]));
  items.swap(moved);
  return true;
}

// Unlike the other removals this one can lower the flag, as an empty vector has no nulls. The room
// already reserved is kept for reuse.
template <class Store>
void TextVector<Store>::clear() {
  store_.items.clear();
  containNull_ = false;
}

template <class Store>
void TextVector<Store>::reserve(INDEX capacity) {
  if (capacity > 0) store_.items.reserve(capacity);
}

// New rows are nulls, so growing raises the flag; shrinking leaves it for the next scan.
template <class Store>
bool TextVector<Store>::resize(INDEX newSize) {
  if (newSize < 0) return false;
  if (newSize > size()) containNull_ = true;
  store_.items.resize(newSize, Element());
  return true;
}

template <class Store>
void TextVector<Store>::fill(INDEX start, INDEX length, const ConstantPtr& value, INDEX valueOffset) {
  // Nothing to fill is accepted before the range and the value are checked, so an empty fill can't
  // fail.
  if (length <= 0) return;
  if (!validRange(start, length)) throw RuntimeException("The range to fill is out of the vector.");
  if (!value->isScalar() && (valueOffset < 0 || valueOffset > value->size() - length))
    throw RuntimeException("The fill values are shorter than the range to fill.");
  std::vector<Element> elements;
  // All values are converted before the first row is overwritten, so a refused one leaves the
  // range as it was.
  if (!elementsOf(*value, valueOffset, length, elements))
    throw RuntimeException("Can't fill a " + getDataTypeName(getType()) + " vector with " +
                           getDataTypeName(value->getType()) + " values.");
  for (INDEX i = 0; i < length; ++i) {
    noteNull(elements[i]);
    store_.items[start + i] = std::move(elements[i]);
  }
}

template <class Store>
void TextVector<Store>::reverse(INDEX start, INDEX length) {
  if (!validRange(start, length)) throw RuntimeException("The range to reverse is out of the vector.");
  std::reverse(store_.items.begin() + start, store_.items.begin() + start + length);
}

// Returns the first match, or -1 when there is none or the target isn't a single text. An untyped
// null searches for the empty text and so finds the first null.
template <class Store>
INDEX TextVector<Store>::find(const ConstantPtr& target) const {
  if (!target->isScalar() || !acceptsText(*target)) return -1;
  std::string text = target->getType() == DT_VOID ? std::string() : target->getString();
  for (INDEX i = 0; i < size(); ++i)
    if (textAt(i) == text) return i;
  return -1;
}

// Compares neighbours, so vectors of no or one row are sorted. Nulls belong first in ascending and
// last in descending order. With strict set, equal neighbours fail as well: [a,a,b] is sorted, but
// not strictly.
template <class Store>
bool TextVector<Store>::isSorted(bool asc, bool strict) const {
  for (INDEX i = 1; i < size(); ++i) {
    int c = text_vector_detail::compareTexts(textAt(i - 1), textAt(i));
    if (!asc) c = -c;
    if (c > 0 || (strict && c == 0)) return false;
  }
  return true;
}

// Sizes a string vector for rows that are to be written afterwards. The memory is reserved and its
// pages are populated by several threads in parts of 2 MiB before the elements are set up, which
// then happens in one pass over pages already in place.
template <class Store>
void TextVector<Store>::resizeForAssign(INDEX rows)
  requires(!kSymbol)
{
  vector_storage::checkedSize(0, rows);
  store_.items.reserve(static_cast<size_t>(rows));
  char* data = reinterpret_cast<char*>(store_.items.data());
  const size_t bytes = static_cast<size_t>(rows) * sizeof(Element);
  constexpr size_t kPart = size_t(2) << 20;
  // The number of parts is rounded up so that the tail is covered: 5 MiB make 3 parts, and the
  // std::min below cuts the last one to 1 MiB.
  parallel::forRange(static_cast<INDEX>((bytes + kPart - 1) / kPart), [&](INDEX begin, INDEX end) {
    for (INDEX part = begin; part < end; ++part) {
      const size_t at = static_cast<size_t>(part) * kPart;
      vector_storage::populatePages(data + at, std::min(kPart, bytes - at));
    }
  }, 1, 2);
  store_.items.resize(static_cast<size_t>(rows));
  // Rows not yet written are empty texts, so the flag is raised for them; hasNull() lowers it
  // again if a later scan finds none.
  containNull_ = rows > 0;
}

// Returns the id array for direct writing. Added places hold 0, the null text, until they are
// written, and containNull_ isn't touched here. The ids written must belong to this vector's pool,
// and the pointer lasts only until the array grows again.
template <class Store>
int* TextVector<Store>::resizeForIds(INDEX rows)
  requires(kSymbol)
{
  vector_storage::checkedSize(0, rows);
  store_.items.resize(static_cast<size_t>(rows));
  return store_.items.data();
}

// The template bodies are in this source file, so these two lines create the code that other files
// link against. Another kind of store would need a line of its own here.
template class TextVector<StringStore>;
template class TextVector<SymbolStore>;

}  // namespace vlm
