// Pooled values: messages, their scalars and other values that their producer rewrites
// in place between uses carry the pooled flag (flags::POOLED). Whoever keeps such a
// value beyond the current use (a script variable, an element of a container, an
// attribute, a Python object) keeps a detached copy, so that it holds the value as it
// was; a use within the call that received it reads the live value.
#pragma once

#include "engine/values/constant.h"

namespace vlm {

// `value` itself when it is not pooled; else a copy that is not pooled, deep for a
// container (its pooled elements detached too).
ConstantPtr detachPooled(const ConstantPtr& value);
// Replaces the pooled elements of an ANY vector or of a dictionary of ANY values by
// detached copies, in place; other values are left as they are.
void detachPooledElements(Constant& container);

}  // namespace vlm
