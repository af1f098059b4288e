// MetaCode: an engine value of type CODE that holds unevaluated code, an expression
// or a statement of the syntax tree. Its text is "< " + the code's script + " >".
#pragma once

#include <string>

#include "engine/script/syntax_node.h"
#include "engine/values/constant.h"

namespace vlm {

class MetaCode : public Constant {
 public:
  // `code` may be empty: a null CODE value.
  explicit MetaCode(script::NodePtr code);

  const script::NodePtr& getCode() const noexcept { return code_; }

  // The code is never changed, so copies share it.
  ConstantPtr getValue() const override { return ConstantPtr(new MetaCode(code_)); }
  ConstantPtr getInstance() const override { return ConstantPtr(new MetaCode(script::NodePtr())); }
  std::string getString() const override { return text_; }
  std::string getScript() const override { return text_; }
  const std::string& getStringRef() const override { return text_; }
  bool isNull() const override { return code_.isNull(); }
  OBJECT_TYPE getObjectType() const override { return OBJ_EXPRESSION; }
  // Two MetaCode values are equal when their code has the same structure.
  bool equal(const ConstantPtr& other) const override;
  uint64_t hash() const override;

 private:
  script::NodePtr code_;
  std::string text_;
};

}  // namespace vlm
