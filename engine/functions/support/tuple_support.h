// Tuples (ANY vectors) built from values, each value one member: a member that is
// itself a tuple stays nested (appending an ANY vector to another would splice its
// members in).
#pragma once

#include <vector>

#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::tuple_support {

inline ConstantPtr tupleOf(const std::vector<ConstantPtr>& members) {
  VectorPtr out = Util::createVector(DT_ANY, 0, static_cast<INDEX>(members.size()));
  for (const ConstantPtr& m : members) out->appendRepeat(m, 1);
  return out;
}

}  // namespace vlm::tuple_support
