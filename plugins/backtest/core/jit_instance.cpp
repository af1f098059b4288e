/*
 * Stores the attributes of a script object as typed FalcoreValue slots for compiled code and
 * converts them to and from engine constants. A COUNTER slot holds only a raw object pointer; the
 * ConstantPtr holder of the same index keeps that object alive. Writes therefore go through
 * setAttributeChecked, which updates both, while reads by index, name or text go through
 * getMemberValue.
 */
#include "plugins/backtest/core/jit_instance.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "engine/util/util.h"
#include "engine/values/element_convert.h"
#include "engine/values/scalar.h"

namespace vlm::Falcore {

// Fixes each slot's type from the declared default, with COUNTER for non-scalars. Only the type is
// taken: the slot is then reset, and the other types start as null rather than with the default's
// value.
JITOstrelInstance::JITOstrelInstance(OstrelClassPtr cls)
    : OOInstance(std::move(cls), OwnStorage{}), count_(class_->getAttributeCount()) {
  // Attributes beyond kInline go to heap arrays: a count of kInline + 3 allocates three values and
  // three holders.
  if (count_ > kInline) {
    overflow_ = std::make_unique<FalcoreValue[]>(count_ - kInline);
    overflowHolders_ = std::make_unique<ConstantPtr[]>(count_ - kInline);
  }
  for (int i = 0; i < count_; ++i) {
    FalcoreValue& v = value(i);
    const ConstantPtr& declared = class_->getAttributeDefault(i);
    int code = declared->isScalar() ? toFalcoreValue(declared).type : FalcoreValue::COUNTER;
    v = FalcoreValue();
    v.type = code;
    if (code != FalcoreValue::COUNTER) Falcore::setNull(v, true);
  }
}

// Releases the held objects from the last attribute to the first.
JITOstrelInstance::~JITOstrelInstance() {
  for (int i = count_ - 1; i >= 0; --i) holder(i) = nullptr;
}

// The new object is referenced before the holder drops the old one, so assigning an attribute its
// own object does not destroy it. A COUNTER source without an object empties the holder.
void JITOstrelInstance::setAttributeChecked(int index, const FalcoreValue& source) {
  assignValue(value(index), source, class_->getAttributeName(index), class_->getName());
  if (source.type != FalcoreValue::COUNTER) return;
  ConstantPtr object(source.payload.object);
  if (object) object->setTemporary(false);
  holder(index) = std::move(object);
}

void JITOstrelInstance::writeText(int index, const std::string& text) {
  FalcoreValue& target = value(index);
  // The text is rewritten in place only when the instance alone holds it: a value a
  // strategy stored into the attribute stays the strategy's, and a new text takes its place.
  const Constant* current = target.payload.object;
  // One reference means that only the holder has the object. A value of another type, or a
  // non-scalar, is replaced as well, since setString is meant for a text here.
  if (!current || current->refCount() != 1 || !current->isScalar() || current->getType() != DT_STRING) {
    ConstantPtr made = Util::createString(text);
    made->setPooled(isPooled());
    FalcoreValue held;
    held.payload.object = made.get();
    setAttributeChecked(index, held);
  } else {
    target.payload.object->setString(text);
  }
  // Clears a null flag left from before, which rewriting the text in place would not touch.
  target.flags = 0;
}

// Marks the instance and the scalar objects it holds now; texts that writeText creates later take
// the mark from the instance. Vectors are not marked here.
void JITOstrelInstance::markPooled() {
  setPooled(true);
  for (int i = 0; i < count_; ++i) {
    const FalcoreValue& v = value(i);
    if (v.type == FalcoreValue::COUNTER && v.payload.object && v.payload.object->isScalar())
      v.payload.object->setPooled(true);
  }
}

void JITOstrelInstance::throwNoMember(const std::string& member) const {
  throw RuntimeException("JIT: member '" + member + "' not found in '" + class_->getFullName() + "'.");
}

void JITOstrelInstance::checkIndex(int index) const {
  if (index < 0 || index >= count_) throwNoMember(std::to_string(index));
}

bool JITOstrelInstance::setAttributeValue(const ConstantPtr& index, const ConstantPtr& engineValue) {
  int i = class_->getAttributeIndex(*index);
  if (i < 0) throwNoMember(index->getString());
  FalcoreValue v = toFalcoreValue(engineValue);
  // Bit 0 of the flags means null; it is set from the engine value itself, in addition to what the
  // conversion yields.
  if (engineValue->isNull()) v.flags |= 1u;
  setAttributeChecked(i, v);
  return true;
}

// Types from DECIMAL64 up to COUNTER carry an object, which is returned shared, not copied; a
// missing one becomes a Void. An infinite or NaN double is returned as null, while the stored slot
// keeps its value.
ConstantPtr JITOstrelInstance::getMemberValue(const FalcoreValue& v) {
  if (v.type < 0 || v.type > FalcoreValue::COUNTER) throw RuntimeException("JIT internal error.");
  if (v.type >= FalcoreValue::DECIMAL64) {
    if (!v.payload.object) return ConstantPtr(new Void(false, false));
    return ConstantPtr(v.payload.object);
  }
  if (v.type == FalcoreValue::DOUBLE && !std::isfinite(v.payload.f64)) {
    FalcoreValue null = v;
    null.flags |= 1u;
    return fromFalcoreValue(null);
  }
  return fromFalcoreValue(v);
}

ConstantPtr JITOstrelInstance::getAttribute(int index) const {
  checkIndex(index);
  return getMemberValue(value(index));
}

void JITOstrelInstance::setAttribute(int index, const ConstantPtr& engineValue) {
  checkIndex(index);
  setAttributeValue(Util::createInt(index), engineValue);
}

ConstantPtr JITOstrelInstance::getMember(const std::string& name) const {
  int index = class_->getMemberIndex(name);
  if (index < 0) throwNoMember(name);
  // Indexes from kMemberBase up belong to the class, not to a slot of this instance, so they must
  // not reach value().
  if (index >= OstrelClass::kMemberBase) return class_->getMemberByIndex(index);
  return getMemberValue(value(index));
}

// Copies the instance attribute by attribute. A vector that is not pooled stays shared between the
// two instances, so a change made in place shows in both.
ConstantPtr JITOstrelInstance::getValue() const {
  JITOstrelInstancePtr copy(new JITOstrelInstance(class_));
  for (int i = 0; i < count_; ++i) {
    FalcoreValue v = value(i);
    ConstantPtr own;
    // Texts, and the values the instance's producer rewrites in place, are copied.
    if (v.type == FalcoreValue::COUNTER && v.payload.object &&
        (v.payload.object->isScalar() || v.payload.object->isPooled())) {
      // `own` must live until setAttributeChecked has taken its reference, because v carries only
      // the raw pointer. The copy loses the pooled mark, as it no longer belongs to the producer.
      own = v.payload.object->getValue();
      own->setPooled(false);
      v.payload.object = own.get();
    }
    copy->setAttributeChecked(i, v);
  }
  return copy;
}

ConstantPtr JITOstrelInstance::getInstance() const { return ConstantPtr(new JITOstrelInstance(class_)); }

std::string JITOstrelInstance::getString() const {
  char address[32];
  std::snprintf(address, sizeof address, "%lld", static_cast<long long>(reinterpret_cast<intptr_t>(this)));
  std::string out = "<Instance of " + class_->getModule() + "::" + class_->getName() + " " + address + ">\n";
  for (int i = 0; i < count_; ++i)
    out += class_->getAttributeName(i) + ": " + getMemberValue(value(i))->getString() + "\n";
  return out;
}

void JITOstrelInstance::serialize(ByteArrayCodeBuffer&) const {
  throw RuntimeException("serialize for OOP instance is not supported in JIT.");
}

}  // namespace vlm::Falcore

namespace vlm {

Falcore::JITOstrelInstancePtr createJitInstance(const OstrelClassPtr& cls) {
  return Falcore::JITOstrelInstancePtr(new Falcore::JITOstrelInstance(cls));
}

}  // namespace vlm
