// `==`, `!=` and `in` of a SYMBOL vector against texts, by symbol id: the texts are
// looked up once in the vector's symbol pool, marking the ids they have, and each
// element is then one lookup of its id in the marks (no text is compared per
// element). The results are those of comparing the texts.
#pragma once

#include "engine/values/constant.h"

namespace vlm::ops {

// Whether each symbol of `symbols` (a SYMBOL vector) is among the texts of `texts` (a
// STRING or SYMBOL scalar or vector); negated for `negate` (!=). Null when the fast
// path does not apply (the caller compares the texts).
ConstantPtr symbolsAmong(const Constant& symbols, const Constant& texts, bool negate);

}  // namespace vlm::ops
