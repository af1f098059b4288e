/*
 * Renders code to its text once, at construction, and compares and hashes it by structure.
 */
#include "engine/script/meta_code.h"

#include <functional>

namespace vlm {

// text_ reads code_ and not the moved-from parameter, so code_ must stay declared first.
MetaCode::MetaCode(script::NodePtr code)
    : Constant(DF_SCALAR, DT_CODE, SYSTEM), code_(std::move(code)), text_(code_ ? "< " + code_->getScript() + " >" : "") {}

bool MetaCode::equal(const ConstantPtr& other) const {
  const auto* o = dynamic_cast<const MetaCode*>(other.get());
  if (!o) return false;
  if (!code_ || !o->code_) return code_.isNull() && o->code_.isNull();
  return code_.get() == o->code_.get() || code_->equals(*o->code_);
}

uint64_t MetaCode::hash() const { return code_ ? std::hash<std::string>()(code_->dump()) : 0; }

}  // namespace vlm
