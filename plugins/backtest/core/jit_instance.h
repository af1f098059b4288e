// Instances of compiled classes: the messages, context and results compiled strategy
// callbacks receive. Each attribute is a compiled value (FalcoreValue) that compiled code
// reads and writes in place; an attribute holding an engine object keeps a counted
// reference to it. Script and Python reach the attributes through the instance's
// virtual operations (obj.name, obj[i], obj.name = v, obj["name"] = v).
#pragma once

#include <memory>
#include <string>

#include "engine/script/compiled_function.h"
#include "engine/script/script_class.h"
#include "engine/types/data_type.h"
#include "engine/values/element_convert.h"

namespace vlm::Falcore {

class JITOstrelInstance : public OOInstance {
 public:
  // Every scalar attribute starts as its code's null, every object attribute empty.
  explicit JITOstrelInstance(OstrelClassPtr cls);
  ~JITOstrelInstance() override;

  int attributeCount() const noexcept { return count_; }
  // The compiled value of attribute `index` (0 <= index < attributeCount()).
  FalcoreValue& value(int index) { return index < kInline ? inline_[index] : overflow_[index - kInline]; }
  const FalcoreValue& value(int index) const { return index < kInline ? inline_[index] : overflow_[index - kInline]; }

  // Stores `source` into attribute `index`, converting between scalar codes (the
  // attribute keeps its code; the null state follows the source); an object value is
  // held by counted reference. Refuses an object into a scalar attribute ("JIT internal
  // error") and a scalar into an object attribute (the data-type message).
  void setAttributeChecked(int index, const FalcoreValue& source);
  // In-place writes of the builders that refill pooled instances: the payload of an
  // attribute of that width (INT, DATE, SECOND or TIME for writeInt; LONG or TIMESTAMP for
  // writeLong; DOUBLE for writeDouble), its null flag set exactly for the type's null.
  // Inline: a message builder writes a few of them for every quotation row.
  void writeInt(int index, int v) {
    FalcoreValue& target = value(index);
    target.payload.i32 = v;
    target.flags = v == INT_NULL ? 1u : 0u;
  }
  void writeLong(int index, long long v) {
    FalcoreValue& target = value(index);
    target.payload.i64 = v;
    target.flags = v == LONG_NULL ? 1u : 0u;
  }
  void writeDouble(int index, double v) {
    FalcoreValue& target = value(index);
    target.payload.f64 = v;
    target.flags = isNullValue(v) ? 1u : 0u;
  }
  // Replaces the text of the STRING object a text attribute holds when the instance alone
  // holds it; otherwise (none, or one someone else also holds) a new one takes its place.
  void writeText(int index, const std::string& text);
  // Marks the instance and the text objects it holds as pooled: their producer rewrites
  // them in place, so whoever keeps one beyond its use keeps a copy.
  void markPooled();
  // Stores the engine value `value` into the attribute that `index` names: a number is a
  // position, anything else a name. A position out of range or an unknown name fails
  // with "JIT: member '<index>' not found in '<module>::<class>'.".
  bool setAttributeValue(const ConstantPtr& index, const ConstantPtr& value);
  // The engine value of a compiled value: a new scalar (null when flagged null, or for a
  // DOUBLE that is not finite), or the held object (VOID when there is none).
  static ConstantPtr getMemberValue(const FalcoreValue& value);

  // ---- instance and constant overrides ------------------------------------------------
  ConstantPtr getAttribute(int index) const override;
  void setAttribute(int index, const ConstantPtr& value) override;
  // An attribute, or a method of the class, by name.
  ConstantPtr getMember(const std::string& name) const override;
  using OOInstance::getMember;
  bool set(const ConstantPtr& index, const ConstantPtr& value) override { return setAttributeValue(index, value); }
  // A new instance of the class with the same values; scalar objects (texts) and pooled
  // objects (vectors refilled in place) are copied, so the copy keeps its values when the
  // original's are rewritten in place.
  ConstantPtr getValue() const override;
  ConstantPtr getInstance() const override;
  // "<Instance of module::name address>" and one "name: value" line per attribute.
  std::string getString() const override;
  void serialize(ByteArrayCodeBuffer& buffer) const override;

 private:
  static constexpr int kInline = 8;
  ConstantPtr& holder(int index) { return index < kInline ? inlineHolders_[index] : overflowHolders_[index - kInline]; }
  [[noreturn]] void throwNoMember(const std::string& member) const;
  void checkIndex(int index) const;

  int count_;
  FalcoreValue inline_[kInline];
  ConstantPtr inlineHolders_[kInline];
  std::unique_ptr<FalcoreValue[]> overflow_;
  std::unique_ptr<ConstantPtr[]> overflowHolders_;
};

using JITOstrelInstancePtr = ObjectPtr<JITOstrelInstance>;

}  // namespace vlm::Falcore

namespace vlm {
// A new instance of a compiled class.
Falcore::JITOstrelInstancePtr createJitInstance(const OstrelClassPtr& cls);
}  // namespace vlm
