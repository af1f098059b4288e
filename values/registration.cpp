/*
 * Registers the value classes on the module, one group after another. pybind11 needs a base class
 * registered before a class that names it as its base, so keep the order of the calls.
 */
#include "values/registration.h"

#include "values/container_classes.h"
#include "values/enum_classes.h"
#include "values/function_def_class.h"
#include "values/iterator_classes.h"
#include "values/meta_code_class.h"
#include "values/scalar_classes.h"
#include "values/value_object.h"

namespace pybind_velmora {

void registerValueClasses(pybind11::module_& m) {
  registerConstantClass(m);
  registerIteratorClass(m);
  registerScalarClass(m);
  registerEnumClasses(m);
  registerFunctionDefClass(m);
  registerContainerClasses(m);
  registerScalarClassesBeforeMetaCode(m);
  registerMetaCodeClass(m);
  registerScalarClassesAfterMetaCode(m);
  registerUnknownClass(m);
}

}  // namespace pybind_velmora
