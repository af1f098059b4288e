// The operators that report on and configure the running engine.
#include "engine/ops/operator_imp.h"
#include "engine/runtime/runtime_config.h"
#include "engine/runtime/version.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm {

ConstantPtr OperatorImp::version(Heap*, const ConstantPtr&, const ConstantPtr&) {
  return Util::createString(ENGINE_VERSION_TEXT);
}

ConstantPtr OperatorImp::setDynamicConfig(Heap*, std::vector<ConstantPtr>& args) {
  if (args.size() != 2) throw RuntimeException("setDynamicConfig takes a configuration name and a value");
  const ConstantPtr& name = args[0];
  if (!name || !name->isScalar() || (name->getType() != DT_STRING && name->getType() != DT_SYMBOL))
    throw RuntimeException("The configuration name must be a string");
  if (!args[1] || (!args[1]->isScalar() && !args[1]->isArray()))
    throw RuntimeException("The configuration [" + name->getString() + "] needs a scalar or vector value");
  // The runtime keeps its own copy: the caller's value may change later.
  RuntimeConfig::instance().setDynamic(name->getString(), args[1]->getValue());
  return Util::voidConstant();
}

}  // namespace vlm
