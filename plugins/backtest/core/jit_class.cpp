/*
 * Builds a script class from a field list: the form of each field selects its default value, the
 * attributes are added in list order, and finish() is called before the class is returned.
 */
#include "plugins/backtest/core/jit_class.h"

#include <cstdio>

#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm {

OstrelClassPtr createJitClass(const std::vector<Field>& fields, const std::string& className) {
  OstrelClassPtr cls(new OstrelClass("Backtest", className));
  for (const Field& field : fields) {
    ConstantPtr defaultValue;
    if (field.form == DF_SCALAR) {
      defaultValue = Util::createNullConstant(field.type, 0);
    } else if (field.form == DF_VECTOR) {
      defaultValue = Util::createVector(field.type, 0, 0, true, 8);
    } else {
      std::fprintf(stderr,
                   "Unsupported data form in vlm::OstrelClassSP vlm::createJitClass(const std::vector<vlm::Field>&, "
                   "const string&)\n");
    }
    // Reached for an unsupported form too, so each field still adds its attribute.
    cls->addAttributeWithType(field.name, 0, defaultValue);
  }
  cls->finish();
  return cls;
}

}  // namespace vlm
