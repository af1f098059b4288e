/*
 * Implements a scalar that holds one text, with the empty text as its null. Bulk reads ignore the
 * start index and repeat that text, its null flag or its symbol id for all `len` places. Writers
 * replace val_, which every later read, comparison and hash works from.
 */
#include "engine/values/string_scalar.h"

#include <cctype>

#include "engine/values/literal_text.h"
#include "engine/values/symbol_base.h"

namespace vlm {

namespace string_scalar_detail {

inline bool isIdentifier(const std::string& s) {
  // The cast matters: isalpha is undefined for negative char values, which bytes above 127 can be.
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '_') return false;
  return true;
}

}  // namespace string_scalar_detail

// A symbol that reads as an identifier gets the short form: abc gives `abc, while 1a or the empty
// text gives symbol("...").
std::string String::getScript() const {
  if (getType() == DT_SYMBOL) {
    if (string_scalar_detail::isIdentifier(val_)) return "`" + val_;
    return "symbol(" + quoteScriptString(val_) + ")";
  }
  if (isBlob()) return "blob(" + quoteScriptString(val_) + ")";
  return quoteScriptString(val_);
}

bool String::isNull(INDEX, int len, char* buf) const {
  for (int i = 0; i < len; ++i) buf[i] = val_.empty() ? 1 : 0;
  return true;
}

bool String::isValid(INDEX, int len, char* buf) const {
  for (int i = 0; i < len; ++i) buf[i] = val_.empty() ? 0 : 1;
  return true;
}

bool String::getString(INDEX, int len, std::string* buf) const {
  for (int i = 0; i < len; ++i) buf[i] = val_;
  return true;
}

const std::string_view* String::getStringConst(INDEX, int len, std::string_view* buf) const {
  // The views point into val_, so they last only until this scalar's text changes or the scalar
  // goes.
  for (int i = 0; i < len; ++i) buf[i] = val_;
  return buf;
}

bool String::getSymbol(INDEX, int len, int* buf, SymbolBase* symBase, bool insertIfNotThere) const {
  if (!symBase) return false;
  // One lookup serves all places; with insertIfNotThere the text is inserted even when len is 0.
  int id = insertIfNotThere ? symBase->findOrInsert(val_) : symBase->find(val_);
  for (int i = 0; i < len; ++i) buf[i] = id;
  return true;
}

const int* String::getSymbolConst(INDEX start, int len, int* buf, SymbolBase* symBase, bool insertIfNotThere) const {
  if (!getSymbol(start, len, buf, symBase, insertIfNotThere)) throw RuntimeException("getSymbolConst needs a symbol base.");
  return buf;
}

bool String::setString(INDEX, int len, const std::string* buf) {
  if (len != 1) return false;
  val_ = buf[0];
  return true;
}

bool String::set(INDEX, const ConstantPtr& value, INDEX valueIndex) {
  if (value->getCategory() != LITERAL && value->getType() != DT_VOID) return false;
  val_ = value->getString(valueIndex);
  return true;
}

bool String::assign(const ConstantPtr& value) {
  if (value->getType() == DT_VOID) {
    val_.clear();
    return true;
  }
  if (value->getCategory() != LITERAL || !value->isScalar()) return false;
  val_ = value->getString();
  return true;
}

void String::fillIfNull(const ConstantPtr& value) {
  // A value that assign refuses leaves the null in place.
  if (val_.empty()) assign(value);
}

int String::compare(INDEX, const ConstantPtr& target) const {
  // Null sorts before any text and equals another null.
  if (val_.empty()) return target->isNull() ? 0 : -1;
  if (target->isNull()) return 1;
  // An empty reference from a target that isn't null means its text must be made by getString.
  int c = val_.compare(target->getStringRef().empty() ? target->getString() : target->getStringRef());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

uint64_t String::hash() const { return hashBytes(val_.data(), val_.size()); }

bool String::equal(const ConstantPtr& other) const {
  // Types must match too: a STRING and a SYMBOL of one text are unequal, though their hashes
  // agree.
  if (!other || !other->isScalar() || other->getType() != getType()) return false;
  return other->getString() == val_;
}

}  // namespace vlm
