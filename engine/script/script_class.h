// Script classes and their instances.
//
//   class Pt { x :: INT; y :: INT; def Pt(a, b) { x = a; y = b } def norm1() { ... } }
//
// An OstrelClass holds its attributes in declaration order (name, type and form fixed
// by a default value), its methods by name and its constructor (the method named like
// the class). A class is finished once: its flag is set and it draws a class id from
// the process-wide counter. Every class object is a class of its own: two classes made
// under one name keep their own attributes and instances (nothing looks a class up by
// name but the script that defined it). An OOInstance holds one value per attribute;
// methods run with the instance as `self`, and see its attributes by name.
//
// Script and Python reach an instance only through its virtual operations, so that a
// subclass keeping its attributes in another form serves the same syntax:
//   obj.name, obj["name"]            getMember(name)
//   obj[i]                           getAttribute(i)
//   obj.name = v                     setAttribute(index of name, v); a name the class
//                                    lacks goes to set(name, v)
//   obj[i] = v, obj["name"] = v      set(key, v)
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
  // The attribute an element key names: a number (INTEGRAL, FLOATING, DENARY, LOGICAL)
  // is a position, anything else a name; -1 for a position out of range or an unknown
  // name.
  int getAttributeIndex(const Constant& key) const;
  std::vector<std::string> getAttributeNames() const;
  const std::string& getAttributeName(int index) const { return attributes_.at(index).name; }
  int getAttributeType(int index) const { return attributes_.at(index).type; }
  int getAttributeForm(int index) const { return attributes_.at(index).form; }
  const ConstantPtr& getAttributeDefault(int index) const { return attributes_.at(index).defaultValue; }

  void addMethod(const std::string& name, const FunctionDefPtr& method);
  // Empty when neither the class nor a base class has the method.
  FunctionDefPtr getMethod(const std::string& name) const;
  FunctionDefPtr getConstructor() const { return getMethod(name_); }
  std::vector<std::string> getMethodNames() const;

  // Members by one index: an attribute's position (0 to 65535), or kMemberBase plus a
  // method's position among the class's own methods; -1 for no such member.
  static constexpr int kMemberBase = 65536;
  int getMemberIndex(const std::string& name) const;
  // The method of a member index from kMemberBase on; empty for any other index.
  FunctionDefPtr getMemberByIndex(int index) const;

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
  std::string getString() const override { return getFullName(); }
  OBJECT_TYPE getObjectType() const override { return OBJ_OBJECT; }
  // "module::name", or the name alone for a class without module.
  std::string getFullName() const { return module_.empty() ? name_ : module_ + "::" + name_; }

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

  // The attribute at a position; throws for a position out of range.
  virtual ConstantPtr getAttribute(int index) const;
  // Stores `value` converted to the attribute's declared type.
  virtual void setAttribute(int index, const ConstantPtr& value);
  // The attribute of that name; throws when the class has none.
  virtual ConstantPtr getMember(const std::string& name) const;
  FunctionDefPtr getMethod(const std::string& name) const override { return class_->getMethod(name); }

  // obj[key]: getAttribute for a number (see OstrelClass::getAttributeIndex), getMember
  // for a name.
  ConstantPtr getElement(const Constant& key) const;
  // obj.name = value: setAttribute for an attribute of the class, else set(name, value);
  // false when neither takes the name.
  bool setMember(const std::string& name, const ConstantPtr& value);
  // "The class [<name>] has no attribute [<member>]."
  std::string noAttributeMessage(const std::string& member) const;

  // ---- constant overrides ------------------------------------------------------------
  ConstantPtr getMember(const ConstantPtr& key) const override { return getElement(*key); }
  // Stores into the attribute a key names (a position or a name); false for none.
  bool set(const ConstantPtr& index, const ConstantPtr& value) override;
  // A new instance with copies of the attribute values.
  ConstantPtr getValue() const override;
  ConstantPtr getInstance() const override { return class_->createInstance(); }
  // "Pt(x=3, y=-4)"
  std::string getString() const override;
  OBJECT_TYPE getObjectType() const override { return OBJ_OBJECT; }

 protected:
  // For a subclass that keeps the attribute values itself: no values here, so it
  // overrides every operation that reads or writes them (getAttribute, setAttribute,
  // getMember, set, getValue, getString).
  struct OwnStorage {};
  OOInstance(OstrelClassPtr cls, OwnStorage);

  OstrelClassPtr class_;
  int classId_;
  std::vector<ConstantPtr> values_;
};

}  // namespace vlm
