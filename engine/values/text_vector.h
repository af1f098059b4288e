// Vectors of text: STRING and BLOB vectors hold their texts (a BLOB keeps every byte,
// zero bytes included); SYMBOL vectors hold ids into a shared SymbolBase. The empty
// text is the null.
//
// TextVector<Store> implements both over a store: StringStore keeps std::string
// elements, SymbolStore keeps int ids and the pool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/values/symbol_base.h"
#include "engine/values/vector.h"
#include "engine_support/counted_text.h"
#include "engine_support/memory_budget.h"

namespace vlm {

// The element arrays and the bytes of long texts count against the engine's memory
// limit (memory_budget.h).
struct StringStore {
  using Element = CountedText;
  memory_budget::CountedVector<CountedText> items;

  void assign(Element& target, std::string_view text) { target.assign(text); }
  Element make(std::string_view text) { return Element(text); }
  bool isNullElement(const Element& e) const { return e.empty(); }
  const std::string& textOf(const Element& e) const { return e.str(); }
  long long memory() const;
};

// The ids of a SYMBOL vector live in budget storage whose resize leaves new ids unset
// (the vector sets them where it needs them), so that a large vector released lately
// lends its pages to the next one.
struct SymbolStore {
  using Element = int;
  std::vector<int, memory_budget::UnsetAllocator<int>> items;
  SymbolBasePtr base;

  void assign(Element& target, std::string_view text) { target = base->findOrInsert(text); }
  Element make(std::string_view text) { return base->findOrInsert(text); }
  bool isNullElement(const Element& e) const { return e == 0; }
  const std::string& textOf(const Element& e) const { return base->getSymbol(e); }
  long long memory() const { return static_cast<long long>(items.capacity()) * sizeof(int); }
};

template <class Store>
class TextVector : public Vector {
 public:
  using Element = typename Store::Element;
  static constexpr bool kSymbol = std::is_same_v<Element, int>;

  // STRING or BLOB (StringStore), SYMBOL (SymbolStore) with `size` empty texts. A
  // SYMBOL vector shares `base` (a new pool when empty).
  TextVector(int type, INDEX size, INDEX capacity, SymbolBasePtr base = SymbolBasePtr());
  // The first `rows` elements of `owner`'s array, borrowed (see frozenPrefix): read in
  // place, never changed or freed by this vector, which holds `keeper`. A SYMBOL window
  // shares the owner's pool, which only grows: every id of the window is in it.
  TextVector(const TextVector& owner, INDEX rows, ObjectPtr<Object> keeper);

  ConstantPtr getValue() const override;
  ConstantPtr getInstance() const override;
  long long getAllocatedMemory() const override;
  uint64_t hash() const override;
  bool equal(const ConstantPtr& other) const override;
  int compare(INDEX index, const ConstantPtr& target) const override;
  SymbolBasePtr getSymbolBase() const override;

  INDEX size() const override { return keeper_ ? borrowedRows_ : static_cast<INDEX>(store_.items.size()); }
  INDEX capacity() const override { return keeper_ ? borrowedRows_ : static_cast<INDEX>(store_.items.capacity()); }
  int getUnitLength() const override { return kSymbol ? 4 : 0; }
  // The ids of a SYMBOL vector; nothing for STRING and BLOB.
  void* getDataArray() const override;
  // The texts of a STRING or BLOB vector in place, for kernels that read every one.
  const Element* texts() const
    requires(!kSymbol)
  {
    return elementArray();
  }
  // Appends `length` texts of `other`, a STRING or BLOB vector other than this one, from
  // `start`, as they are (no views or conversions in between): what a writer's own buffer
  // of a table's text column sends, often a row at a time. Whole or not at all; throws
  // only when memory runs out.
  void appendSame(const TextVector& other, INDEX length, INDEX start = 0)
    requires(!kSymbol);
  // Appends copies of the `length` texts at `texts`, whole or not at all (throws only
  // when memory runs out): what a writer that writes a table's rows itself gives.
  void appendViews(const std::string_view* texts, INDEX length)
    requires(!kSymbol);
  // Whether the elements are the vector's own (not a window's borrowed ones, which never
  // change): only then may it be appended to.
  bool ownsElements() const noexcept { return !keeper_; }
  VectorPtr frozenPrefix(INDEX rows, const ObjectPtr<Object>& keeper) const override;
  VectorPtr getSubVector(INDEX start, INDEX length) const override;
  VectorPtr getByIndices(const INDEX* indices, INDEX count) const override;
  ConstantPtr get(INDEX index) const override;
  using Vector::get;

  std::string getString(INDEX index) const override;
  const std::string& getStringRef(INDEX index) const override;
  std::string getElementScript(INDEX index) const override;
  std::string getScript() const override;
  using Vector::getString;
  using Vector::getStringRef;

  bool isNull(INDEX index) const override;
  bool getNullFlag() const override { return containNull_; }
  void setNullFlag(bool containNull) override { containNull_ = containNull; }
  bool hasNull() override;
  bool hasNull(INDEX start, INDEX length) override;
  bool isNull(INDEX start, int len, char* buf) const override;
  bool isValid(INDEX start, int len, char* buf) const override;
  bool isNull(const INDEX* indices, int len, char* buf) const override;
  bool isValid(const INDEX* indices, int len, char* buf) const override;
  using Vector::isNull;

  bool getString(INDEX start, int len, std::string* buf) const override;
  bool getString(const INDEX* indices, int len, std::string* buf) const override;
  const std::string_view* getStringConst(INDEX start, int len, std::string_view* buf) const override;
  // Ids of the texts in `symBase` (this vector's own ids when it is the same pool).
  bool getSymbol(INDEX start, int len, int* buf, SymbolBase* symBase, bool insertIfNotThere) const override;
  const int* getSymbolConst(INDEX start, int len, int* buf, SymbolBase* symBase, bool insertIfNotThere) const override;
  // A SYMBOL vector reads its ids as integers.
  int getInt(INDEX index) const override;
  bool getInt(INDEX start, int len, int* buf) const override;
  const int* getIntConst(INDEX start, int len, int* buf) const override;
  using Vector::getInt;

  void setString(INDEX index, const std::string& val) override;
  bool setString(INDEX start, int len, const std::string* buf) override;
  bool setString(INDEX start, int len, const char* const* buf) override;
  void setNull(INDEX index) override;
  bool setNull(INDEX start, int len) override;
  // A text value (STRING, SYMBOL, BLOB) or a void null; other values are refused.
  bool set(INDEX index, const ConstantPtr& value) override;
  bool set(const ConstantPtr& index, const ConstantPtr& value) override;
  using Vector::set;
  using Vector::setString;
  using Vector::setNull;
  void fillIfNull(const ConstantPtr& value) override;

  bool append(const ConstantPtr& value, INDEX start, INDEX length) override;
  bool appendRepeat(const ConstantPtr& value, INDEX count) override;
  using Vector::append;
  bool appendString(const std::string* buf, int len) override;
  bool appendString(const char* const* buf, int len) override;
  bool appendStringViews(const std::string_view* buf, int len) override;
  // Makes the vector `rows` empty texts long, faulting in the pages of its storage on
  // every core first: for a large vector that threads then fill with assignViews.
  void resizeForAssign(INDEX rows)
    requires(!kSymbol);
  // Makes the vector `rows` long and returns its ids, of which the new ones are unset:
  // for a caller that sets every one of them (to ids of the vector's symbol base)
  // before anything reads the vector.
  int* resizeForIds(INDEX rows)
    requires(kSymbol);
  // Sets elements [start, start + len) to copies of `texts` and touches nothing else of
  // the vector (its null flag included: a vector made with a size counts as holding
  // nulls), so that threads may fill separate ranges of a STRING or BLOB vector made
  // with its final size at the same time.
  void assignViews(INDEX start, const std::string_view* texts, INDEX len)
    requires(!kSymbol)
  {
    for (INDEX i = 0; i < len; ++i) assignView(start + i, texts[i]);
  }
  // The same for one element.
  void assignView(INDEX row, std::string_view text)
    requires(!kSymbol)
  {
    store_.items[static_cast<size_t>(row)].assign(text);
  }

  bool remove(INDEX count) override;
  bool removeRanges(const ElementRange* ranges, size_t count) override;
  bool reorder(const INDEX* order) override;
  void clear() override;
  void reserve(INDEX capacity) override;
  bool resize(INDEX newSize) override;
  void fill(INDEX start, INDEX length, const ConstantPtr& value, INDEX valueOffset = 0) override;
  void reverse() override { reverse(0, size()); }
  void reverse(INDEX start, INDEX length) override;
  INDEX find(const ConstantPtr& target) const override;
  bool isSorted(bool asc, bool strict = false) const override;

 private:
  TextVector<Store>* emptyLike(INDEX capacity) const;
  // The elements read: the vector's own, or the borrowed ones of a window. Changes
  // (never made to a window) go to store_.items.
  const Element* elementArray() const { return keeper_ ? borrowed_ : store_.items.data(); }
  const std::string& textAt(INDEX i) const { return store_.textOf(elementArray()[i]); }
  // Whether values of `type` are text this vector takes.
  bool acceptsText(const Constant& value) const;
  // Texts [start, start + len) of `value` (a scalar repeats) as elements.
  bool elementsOf(const Constant& value, INDEX start, INDEX len, std::vector<Element>& out);
  void noteNull(const Element& e) {
    if (store_.isNullElement(e)) containNull_ = true;
  }
  bool validRange(INDEX start, long long len) const { return start >= 0 && len >= 0 && start <= size() - len; }
  template <class Text>
  bool appendTexts(const Text* buf, int len);
  // Appends an element made of each of `length` texts (elements or views of another STRING
  // or BLOB vector), whole or not at all.
  template <class Text>
  void appendEach(const Text* texts, INDEX length);

  Store store_;
  bool containNull_ = false;
  const Element* borrowed_ = nullptr;  // a window's elements, kept alive by keeper_
  INDEX borrowedRows_ = 0;
  ObjectPtr<Object> keeper_;  // set only for a window
};

using StringVector = TextVector<StringStore>;
using SymbolVector = TextVector<SymbolStore>;

extern template class TextVector<StringStore>;
extern template class TextVector<SymbolStore>;

}  // namespace vlm
