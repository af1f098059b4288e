/*
 * The two functions call each other, so pooled values nested inside a copied container are
 * detached at every depth they reach; a container that is not pooled itself comes back from
 * detachPooled as it is, its elements unchecked.
 */
#include "engine/values/pooled.h"

#include "engine/values/containers.h"
#include "engine/values/vector.h"

namespace vlm {

ConstantPtr detachPooled(const ConstantPtr& value) {
  if (!value || !value->isPooled()) return value;
  ConstantPtr copy = value->getValue();
  copy->setPooled(false);
  copy->setTemporary(false);
  // Works on the copy, after its own flags are cleared.
  detachPooledElements(*copy);
  return copy;
}

void detachPooledElements(Constant& container) {
  if (container.isDictionary()) {
    auto& dict = static_cast<Dictionary&>(container);
    if (dict.getValueType() != DT_ANY) return;
    dict.replaceValues(&detachPooled);
  } else if (container.isVector() && container.getType() == DT_ANY) {
    auto& vector = static_cast<Vector&>(container);
    for (INDEX i = 0; i < vector.size(); ++i) {
      ConstantPtr element = vector.get(i);
      if (element && element->isPooled()) vector.set(i, detachPooled(element));
    }
  }
}

}  // namespace vlm
