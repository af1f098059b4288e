// Script classes and their instances.
//
//   class Pt { x :: INT; y :: INT; def Pt(a, b) { x = a; y = b } def norm1() { ... } }
//
// An OstrelClass holds its attributes in declaration order (name, type and form fixed
// by a default value), its methods by name and its constructor (the method named like
// the class). A class is finished once: its flag is set and it draws a class id from
// the process-wide counter. An OOInstance holds one value per attribute; methods run
// with the instance as `self`, and see its attributes by name.
#pragma once

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/values/function_def.h"

namespace vlm {

class OOInstance;
using OOInstancePtr = ObjectPtr<OOInstance>;

class OstrelClass : public Constant {
 public:
  OstrelClass(std::string module, std::string name, ObjectPtr<OstrelClass> base = ObjectPtr<OstrelClass>());

  const std::string& getName() const noexcept { return name_; }
  const std::string& getModule() const noexcept { return module_; }
  const ObjectPtr<OstrelClass>& getBaseClass() const noexcept { return base_; }

  // Adds an attribute whose type and form are those of `defaultValue` (a scalar of the
  // type, a vector for a vector attribute, VOID for an attribute of any type); returns
  // its index. Refused on a finished class and for a name already used.
  int addAttributeWithType(const std::string& name, int access, const ConstantPtr& defaultValue);
  int getAttributeCount() const noexcept { return static_cast<int>(attributes_.size()); }
  // -1 when the class has no such attribute.
  int getAttributeIndex(const std::string& name) const;
  const std::string& getAttributeName(int index) const { return attributes_.at(index).name; }
  int getAttributeType(int index) const { return attributes_.at(index).type; }
  int getAttributeForm(int index) const { return attributes_.at(index).form; }
  const ConstantPtr& getAttributeDefault(int index) const { return attributes_.at(index).defaultValue; }

  void addMethod(const std::string& name, const FunctionDefPtr& method);
  // Empty when neither the class nor a base class has the method.
  FunctionDefPtr getMethod(const std::string& name) const;
  FunctionDefPtr getConstructor() const { return getMethod(name_); }
  std::vector<std::string> getMethodNames() const;

  // Finishes the class: flag 1 and the next class id.
  void finish();
  unsigned char getClassFlag() const noexcept { return flag_; }
  void setClassFlag(unsigned char flag) noexcept { flag_ = flag; }
  int getClassId() const noexcept { return classId_; }
  static std::atomic<int> clsIdCnt_;

  // A new instance with every attribute at its default value.
  virtual OOInstancePtr createInstance() const;

  // Converts `value` to the declared type of attribute `index`; throws naming the
  // attribute and the class when it can't be.
  ConstantPtr checkAttributeValue(int index, const ConstantPtr& value) const;

  // ---- constant overrides ------------------------------------------------------------
  ConstantPtr getValue() const override { return ConstantPtr(const_cast<OstrelClass*>(this)); }
  ConstantPtr getInstance() const override { return getValue(); }
  std::string getString() const override { return module_.empty() ? name_ : module_ + "::" + name_; }
  OBJECT_TYPE getObjectType() const override { return OBJ_OBJECT; }

 private:
  struct Attribute {
    std::string name;
    int access;
    int type;
    int form;
    ConstantPtr defaultValue;
  };
  std::string module_;
  std::string name_;
  ObjectPtr<OstrelClass> base_;
  std::vector<Attribute> attributes_;
  std::unordered_map<std::string, int> attributeIndex_;
  std::vector<std::pair<std::string, FunctionDefPtr>> methods_;
  unsigned char flag_ = 0;
  int classId_ = -1;
};
using OstrelClassPtr = ObjectPtr<OstrelClass>;

class OOInstance : public Constant {
 public:
  explicit OOInstance(OstrelClassPtr cls);
  // Releases the attribute values without nesting destructor calls (a linked list of
  // instances may be long).
  ~OOInstance() override;

  const OstrelClassPtr& getClass() const noexcept { return class_; }
  int getClassId() const noexcept { return classId_; }

  virtual ConstantPtr getAttribute(int index) const;
  // Stores `value` converted to the attribute's declared type.
  virtual void setAttribute(int index, const ConstantPtr& value);
  // The attribute of that name; throws when the class has none.
  virtual ConstantPtr getMember(const std::string& name) const;
  FunctionDefPtr getMethod(const std::string& name) const override { return class_->getMethod(name); }

  // ---- constant overrides ------------------------------------------------------------
  ConstantPtr getMember(const ConstantPtr& key) const override { return getMember(key->getString()); }
  bool set(const ConstantPtr& index, const ConstantPtr& value) override;
  // A new instance with copies of the attribute values.
  ConstantPtr getValue() const override;
  ConstantPtr getInstance() const override { return class_->createInstance(); }
  // "Pt(x=3, y=-4)"
  std::string getString() const override;
  OBJECT_TYPE getObjectType() const override { return OBJ_OBJECT; }

 protected:
  OstrelClassPtr class_;
  int classId_;
  std::vector<ConstantPtr> values_;
};

}  // namespace vlm
