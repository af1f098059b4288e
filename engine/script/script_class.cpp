/*
 * Implements script classes and their instances. A class starts with a copy of its base's
 * attributes, so those keep the same index in both, while inherited methods are found by walking
 * up the base chain. finish() closes the attribute list and assigns the class id, which an
 * instance copies when it is constructed. Writes by name or key resolve to an index first and then
 * pass through checkAttributeValue(), which accepts, converts or refuses the value.
 */
#include "engine/script/script_class.h"

#include "engine/ops/operator_imp.h"
#include "engine/script/code_nodes.h"
#include "engine/script/value_convert.h"
#include "engine/util/stack_room.h"
#include "engine/util/util.h"
#include "engine/values/nested_release.h"

namespace vlm {

std::atomic<int> OstrelClass::clsIdCnt_{0};

OstrelClass::OstrelClass(std::string module, std::string name, ObjectPtr<OstrelClass> base)
    : Constant(DF_SYSOBJ, DT_OBJECT, SYSTEM), module_(std::move(module)), name_(std::move(name)), base_(std::move(base)) {
  // The copy is taken once: an attribute added to the base after this point does not appear here.
  if (base_)
    for (int i = 0; i < base_->getAttributeCount(); ++i) {
      const Attribute& a = base_->attributes_[i];
      attributeIndex_.emplace(a.name, static_cast<int>(attributes_.size()));
      attributes_.push_back(a);
    }
}

// The default also sets the type and form that later writes are checked against; when none is
// given, the null constant supplies them.
int OstrelClass::addAttributeWithType(const std::string& name, int access, const ConstantPtr& defaultValue) {
  if (flag_) throw RuntimeException("The class [" + name_ + "] is finished; no attribute can be added to it.");
  if (!Util::isVariableCandidate(name))
    throw RuntimeException("[" + name + "] is not a valid attribute name.");
  if (attributeIndex_.count(name))
    throw RuntimeException("The class [" + name_ + "] already has an attribute named [" + name + "].");
  ConstantPtr def = defaultValue ? defaultValue : Util::nullConstant();
  int index = static_cast<int>(attributes_.size());
  attributes_.push_back(Attribute{name, access, def->getType(), def->getForm(), def});
  attributeIndex_.emplace(name, index);
  return index;
}

int OstrelClass::getAttributeIndex(const std::string& name) const {
  auto it = attributeIndex_.find(name);
  return it == attributeIndex_.end() ? -1 : it->second;
}

// A numeric or logical scalar is a position, anything else is looked up by its text as a name.
int OstrelClass::getAttributeIndex(const Constant& key) const {
  DATA_CATEGORY c = key.getCategory();
  if (!key.isScalar() || (c != INTEGRAL && c != FLOATING && c != DENARY && c != LOGICAL))
    return getAttributeIndex(key.getString());
  if (key.isNull()) return -1;
  // The range is tested on the 64-bit value before narrowing; 4294967296 cast to a 32-bit int
  // first would turn into position 0.
  long long i = key.getLong();
  return i >= 0 && i < getAttributeCount() ? static_cast<int>(i) : -1;
}

std::vector<std::string> OstrelClass::getAttributeNames() const {
  std::vector<std::string> names;
  names.reserve(attributes_.size());
  for (const auto& a : attributes_) names.push_back(a.name);
  return names;
}

// Attributes and methods share one number range: attributes count from 0, methods from
// kMemberBase, so the third method is kMemberBase + 2. An attribute wins over a method of the same
// name. Methods of the base are not numbered here.
int OstrelClass::getMemberIndex(const std::string& name) const {
  int index = getAttributeIndex(name);
  if (index >= 0) return index;
  for (size_t i = 0; i < methods_.size(); ++i)
    if (methods_[i].first == name) return kMemberBase + static_cast<int>(i);
  return -1;
}

FunctionDefPtr OstrelClass::getMemberByIndex(int index) const {
  if (index < kMemberBase || index - kMemberBase >= static_cast<int>(methods_.size())) return FunctionDefPtr();
  return methods_[index - kMemberBase].second;
}

// Duplicates are checked among this class's own methods alone, so a derived class can redefine a
// base method; getMethod() then finds the nearer one first. Unlike attributes, methods are still
// accepted after finish().
void OstrelClass::addMethod(const std::string& name, const FunctionDefPtr& method) {
  for (auto& m : methods_)
    if (m.first == name) throw RuntimeException("The class [" + name_ + "] already has a method named [" + name + "].");
  methods_.emplace_back(name, method);
}

FunctionDefPtr OstrelClass::getMethod(const std::string& name) const {
  for (const auto& m : methods_)
    if (m.first == name) return m.second;
  return base_ ? base_->getMethod(name) : FunctionDefPtr();
}

std::vector<std::string> OstrelClass::getMethodNames() const {
  std::vector<std::string> names;
  for (const auto& m : methods_) names.push_back(m.first);
  return names;
}

// A second call changes nothing, so the id stays stable. The atomic counter gives different ids to
// classes finished on different threads.
void OstrelClass::finish() {
  if (flag_) return;
  flag_ = 1;
  classId_ = clsIdCnt_.fetch_add(1);
}

OOInstancePtr OstrelClass::createInstance() const {
  return OOInstancePtr(new OOInstance(OstrelClassPtr(const_cast<OstrelClass*>(this))));
}

// Returns the object to store: the value itself when it already fits, otherwise a converted one.
// It throws when neither is possible.
ConstantPtr OstrelClass::checkAttributeValue(int index, const ConstantPtr& value) const {
  const Attribute& a = attributes_.at(index);
  if (a.type == DT_VOID || a.type == DT_ANY) return value;
  // This lambda always throws; its return type just lets it stand in return statements and
  // conditional expressions.
  auto refuse = [&]() -> ConstantPtr {
    throw RuntimeException("The attribute [" + a.name + "] of class [" + name_ + "] is " +
                           getDataTypeName(a.type) + (a.form == DF_SCALAR ? "" : " " + getDataFormName(a.form)) +
                           "; " + script::withArticle(getDataTypeName(value->getType()) + " " + getDataFormName(value->getForm())) +
                           " can't be assigned to it.");
  };
  // A void value or an instance of whichever class is accepted; the instance's class is not
  // compared.
  if (a.type == DT_OBJECT) {
    auto* inst = dynamic_cast<const OOInstance*>(value.get());
    if (value->getType() == DT_VOID || inst) return value;
    return refuse();
  }
  if (value->getForm() != a.form) {
    // A void value given to a non-scalar attribute is replaced by the default's getInstance()
    // result instead of being stored as it is.
    if (a.form == DF_SCALAR || value->getType() != DT_VOID) return refuse();
    return a.defaultValue->getInstance();
  }
  // Scale is part of the match: a value of scale 2 is still converted when the default has scale
  // 4, even if the types agree.
  if (value->getType() == a.type && value->getScale() == a.defaultValue->getScale()) return value;
  if (a.form == DF_VECTOR) {
    // A vector of numbers becomes a vector of the attribute's number type, a vector of
    // text one of its text type.
    DATA_CATEGORY from = getCategoryOf(value->getType()), to = getCategoryOf(a.type);
    auto numeric = [](DATA_CATEGORY c) { return c == LOGICAL || c == INTEGRAL || c == FLOATING || c == DENARY; };
    if (!(numeric(from) && numeric(to)) && !(from == LITERAL && to == LITERAL)) return refuse();
    ConstantPtr converted =
        OperatorImp::cast(value, Util::createInt(packTypeAndScale(a.type, a.defaultValue->getScale())));
    // An empty result or one of another type counts as a failed cast.
    return converted && converted->getType() == a.type ? converted : refuse();
  }
  ConstantPtr converted = script::convertToType(value, a.type, a.defaultValue->getScale());
  return converted ? converted : refuse();
}

// Defaults are taken through getValue(), which copies when the default is itself an instance, so
// new objects do not share that nested object.
OOInstance::OOInstance(OstrelClassPtr cls) : Constant(DF_SYSOBJ, DT_OBJECT, SYSTEM), class_(std::move(cls)) {
  classId_ = class_->getClassId();
  int n = class_->getAttributeCount();
  values_.reserve(n);
  for (int i = 0; i < n; ++i) values_.push_back(class_->getAttributeDefault(i)->getValue());
}

// values_ stays empty here, so OOInstance::getAttribute() would reject every position of such an
// object.
OOInstance::OOInstance(OstrelClassPtr cls, OwnStorage) : Constant(DF_SYSOBJ, DT_OBJECT, SYSTEM), class_(std::move(cls)) {
  classId_ = class_->getClassId();
}

ConstantPtr OOInstance::getAttribute(int index) const {
  if (index < 0 || index >= static_cast<int>(values_.size()))
    throw RuntimeException("The class [" + class_->getName() + "] has no attribute at position " +
                           std::to_string(index) + ".");
  return values_[index];
}

// The index must be valid already; setMember() and set() rule out -1 beforehand. A refused value
// throws before the assignment, so the old one stays.
void OOInstance::setAttribute(int index, const ConstantPtr& value) {
  values_[index] = script::storable(class_->checkAttributeValue(index, value));
}

ConstantPtr OOInstance::getMember(const std::string& name) const {
  int index = class_->getAttributeIndex(name);
  if (index < 0) throw RuntimeException(noAttributeMessage(name));
  return values_[index];
}

std::string OOInstance::noAttributeMessage(const std::string& member) const {
  return "The class [" + class_->getName() + "] has no attribute [" + member + "].";
}

ConstantPtr OOInstance::getElement(const Constant& key) const {
  DATA_CATEGORY c = key.getCategory();
  if (key.isScalar() && (c == INTEGRAL || c == FLOATING || c == DENARY || c == LOGICAL)) {
    // A null position throws here, whereas getAttributeIndex() answers it with -1.
    if (key.isNull()) throw RuntimeException("The position of an attribute can't be null.");
    return getAttribute(key.getInt());
  }
  return getMember(key.getString());
}

bool OOInstance::setMember(const std::string& name, const ConstantPtr& value) {
  int index = class_->getAttributeIndex(name);
  if (index >= 0) {
    setAttribute(index, value);
    return true;
  }
  // An unknown name is no exception on this path, unlike in getMember(): set() looks it up again
  // and returns false.
  return set(Util::createString(name), value);
}

bool OOInstance::set(const ConstantPtr& index, const ConstantPtr& value) {
  int i = class_->getAttributeIndex(*index);
  if (i < 0) return false;
  setAttribute(i, value);
  return true;
}

OOInstance::~OOInstance() { nested_release::releaseItems(values_.data(), values_.size()); }

// Makes a deep copy where attributes hold instances: each nested level re-enters this method,
// hence the nesting check before descending. The defaults filled in by the constructor are
// overwritten one by one.
ConstantPtr OOInstance::getValue() const {
  checkNestingRoom("copy");
  OOInstance* copy = new OOInstance(class_);
  for (size_t i = 0; i < values_.size(); ++i) copy->values_[i] = values_[i]->getValue();
  return ConstantPtr(copy);
}

// A class P with x = 1 and y = 2 gives P(x=1, y=2). Nested instances recurse as in getValue().
std::string OOInstance::getString() const {
  checkNestingRoom("format");
  std::string out = class_->getName() + "(";
  for (size_t i = 0; i < values_.size(); ++i) {
    if (i) out += ", ";
    out += class_->getAttributeName(static_cast<int>(i)) + "=" + values_[i]->getString();
  }
  return out + ")";
}

}  // namespace vlm
