// Text scalars: STRING, BLOB (the same text kept as raw bytes, zero bytes included)
// and SYMBOL. The empty text is the null.
#pragma once

#include <string>

#include "engine/values/scalar.h"

namespace vlm {

class String : public Constant {
 public:
  explicit String(std::string value = std::string(), bool isBlob = false)
      : Constant(DF_SCALAR, isBlob ? DT_BLOB : DT_STRING), val_(std::move(value)) {}
  // A scalar of `type` (STRING, BLOB or SYMBOL) holding `value`.
  String(int type, std::string value) : Constant(DF_SCALAR, type), val_(std::move(value)) {}

  // Made and dropped as often as number scalars: the memory comes from the per-thread
  // pool's list of text blocks.
  static void* operator new(std::size_t size) { return scalar_pool::allocateText(size); }
  static void operator delete(void* block, std::size_t size) noexcept { scalar_pool::releaseText(block, size); }

  bool isBlob() const noexcept { return getType() == DT_BLOB; }
  bool isNull() const override { return val_.empty(); }
  std::string getString() const override { return val_; }
  const std::string& getStringRef() const override { return val_; }
  const std::string& getStringRef(INDEX) const override { return val_; }
  // A quoted script string; a BLOB as blob("..."), a SYMBOL as `name or symbol("...").
  std::string getScript() const override;
  using Constant::getString;
  using Constant::isNull;

  bool isNull(INDEX start, int len, char* buf) const override;
  bool isValid(INDEX start, int len, char* buf) const override;
  bool getString(INDEX start, int len, std::string* buf) const override;
  bool getString(const INDEX* indices, int len, std::string* buf) const override { return getString(0, len, buf); }
  const std::string_view* getStringConst(INDEX start, int len, std::string_view* buf) const override;
  bool getSymbol(INDEX start, int len, int* buf, SymbolBase* symBase, bool insertIfNotThere) const override;
  const int* getSymbolConst(INDEX start, int len, int* buf, SymbolBase* symBase, bool insertIfNotThere) const override;

  void setString(const std::string& val) override { val_ = val; }
  // The text a + b (neither a view of this scalar's own text), written over the old one:
  // a key joined again and again reuses its room.
  void setJoined(std::string_view a, std::string_view b) {
    val_.reserve(a.size() + b.size());
    val_.assign(a).append(b);
  }
  void setNull() override { val_.clear(); }
  using Constant::setString;
  using Constant::setNull;
  bool setString(INDEX start, int len, const std::string* buf) override;
  bool set(INDEX index, const ConstantPtr& value, INDEX valueIndex) override;
  using Constant::set;
  // Takes the text of a text scalar; other values are refused.
  bool assign(const ConstantPtr& value) override;
  void fillIfNull(const ConstantPtr& value) override;

  int compare(INDEX index, const ConstantPtr& target) const override;
  uint64_t hash() const override;
  bool equal(const ConstantPtr& other) const override;
  ConstantPtr get(const ConstantPtr& index) const override { return scalarGetByIndex(*this, index); }
  using Constant::get;
  ConstantPtr getValue() const override { return new String(getType(), val_); }
  ConstantPtr getInstance() const override { return new String(getType(), std::string()); }
  long long getAllocatedMemory() const override {
    return static_cast<long long>(sizeof(String) + (val_.capacity() > 15 ? val_.capacity() + 1 : 0));
  }

 private:
  std::string val_;
};

}  // namespace vlm
