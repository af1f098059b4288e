// Shared reading and writing of text arguments for the builtin text functions: the
// texts of a STRING, SYMBOL or BLOB scalar or vector viewed without copying, results
// in the input's type and form, and checked text parameters. The empty text is the
// null text; an untyped null (NULL) reads as one null STRING.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/functions/support/function_args.h"

namespace vlm::text_support {

inline bool isTextType(int type) { return type == DT_STRING || type == DT_SYMBOL || type == DT_BLOB; }

// The largest text a builtin builds: a scalar text past 1e9 bytes is far more likely a
// mistaken count than data, so builders refuse before allocating it.
constexpr double kMaxTextBytes = 1e9;
inline void checkTextSize(const char* function, double bytes) {
  if (bytes > kMaxTextBytes) throw RuntimeException(std::string(function) + " would build a text of more than 1e9 bytes.");
}

class TextInput {
 public:
  TextInput(const char* function, const ConstantPtr& value) : value_(value) {
    if (value && value->isScalar() && value->getType() == DT_VOID) {
      views_.assign(1, std::string_view());
      data_ = views_.data();
      size_ = 1;
      return;
    }
    if (!value || !(value->isScalar() || value->isVector()) || !isTextType(value->getType()))
      fnargs::throwArgument(function, std::string(function) + " expects a STRING or SYMBOL argument.");
    if (value->isScalar()) {
      views_.assign(1, std::string_view(value->getStringRef()));
      data_ = views_.data();
      size_ = 1;
    } else {
      size_ = value->size();
      views_.resize(size_);
      data_ = size_ ? value->getStringConst(0, size_, views_.data()) : views_.data();
    }
  }
  INDEX size() const { return size_; }
  std::string_view operator[](INDEX i) const { return data_[i]; }
  bool scalar() const { return value_->isScalar(); }
  int type() const { return value_->getType() == DT_VOID ? DT_STRING : value_->getType(); }

 private:
  ConstantPtr value_;
  std::vector<std::string_view> views_;
  const std::string_view* data_ = nullptr;
  INDEX size_ = 0;
};

// Texts as a scalar (one text and `scalar`) or vector of `type` (STRING, SYMBOL or BLOB).
inline ConstantPtr textValue(int type, bool scalar, std::vector<std::string>& texts) {
  if (scalar) {
    if (type == DT_SYMBOL) return Util::createSymbol(texts[0]);
    return type == DT_BLOB ? Util::createBlob(texts[0]) : Util::createString(texts[0]);
  }
  VectorPtr out = Util::createVector(type, 0, static_cast<INDEX>(texts.size()));
  if (!out || (!texts.empty() && !out->appendString(texts.data(), static_cast<int>(texts.size()))))
    throw RuntimeException("Failed to build a " + getDataTypeName(type) + " vector.");
  return out;
}

// Text results in the input's type and form.
inline ConstantPtr textResult(const TextInput& in, std::vector<std::string>& texts) {
  return textValue(in.type(), in.scalar(), texts);
}

// Maps every text through f(std::string_view) -> std::string, keeping type and form.
template <class F>
ConstantPtr mapText(const char* function, const ConstantPtr& x, F f) {
  TextInput in(function, x);
  std::vector<std::string> texts(in.size());
  for (INDEX i = 0; i < in.size(); ++i) texts[i] = f(in[i]);
  return textResult(in, texts);
}

// Maps every text through f(text, position) -> std::string into texts of `type`, in the
// input's form.
template <class F>
ConstantPtr mapTextAs(const char* function, const ConstantPtr& x, int type, F f) {
  TextInput in(function, x);
  std::vector<std::string> texts(in.size());
  for (INDEX i = 0; i < in.size(); ++i) texts[i] = f(in[i], i);
  return textValue(type, in.scalar(), texts);
}

// Maps every text through f(std::string_view) -> R into a vector of `type` (R the
// storage of `type`), or a scalar for a scalar input.
template <class R, class F>
ConstantPtr mapTextTo(const char* function, const ConstantPtr& x, int type, F f) {
  TextInput in(function, x);
  VectorPtr out = fnargs::newVector(type, in.size());
  R* dst = fnargs::dataOf<R>(out);
  for (INDEX i = 0; i < in.size(); ++i) dst[i] = f(in[i]);
  return in.scalar() ? out->get(0) : ConstantPtr(out);
}

// A STRING or SYMBOL scalar parameter.
inline std::string textParam(const char* function, const char* param, const ConstantPtr& value) {
  if (!value || !value->isScalar() || value->getCategory() != LITERAL)
    fnargs::throwArgument(function, std::string("The argument '") + param + "' of " + function + " must be a STRING scalar.");
  return value->getString();
}

}  // namespace vlm::text_support
