/*
 * Holds the shared release counter and builds the text that a failed ObjectPtr::cast throws.
 */
#include "engine_support/object.h"

namespace vlm {

RefCountHelper RefCountHelper::inst_;

std::string castErrorMessage(const std::type_info& from, const std::type_info& to) {
  return std::string("cast from type<") + from.name() + "> to type<" + to.name() + "> is not allowed";
}

}  // namespace vlm
