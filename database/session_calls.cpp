#include "database/session_calls.h"

#include "engine/runtime/velmora_lib.h"
#include "engine/values/function_def.h"
#include "engine_support/exceptions.h"
#include "module/session.h"

namespace pybind_velmora {

vlm::ConstantPtr runScriptIn(const vlm::SessionPtr& session, const std::string& script) {
  ExclusiveSession exclusive(*session);
  return vlm::VelmoraLib::execute(session, script);
}

vlm::ConstantPtr callFunctionIn(const vlm::SessionPtr& session, const std::string& name,
                                std::vector<vlm::ConstantPtr> args) {
  ExclusiveSession exclusive(*session);
  return vlm::VelmoraLib::execute(session, name, args);
}

vlm::ConstantPtr callDefinitionIn(const vlm::SessionPtr& session, const vlm::ConstantPtr& function,
                                  std::vector<vlm::ConstantPtr> args) {
  if (!function || function->getType() != vlm::DT_FUNCTIONDEF)
    throw vlm::RuntimeException("The catalog script did not give a function definition.");
  ExclusiveSession exclusive(*session);
  return static_cast<const vlm::FunctionDef&>(*function).call(session->getHeap(), args);
}

RuntimeBinding::RuntimeBinding() : generation_(vlm::VelmoraLib::runtimeGeneration()) {}

void RuntimeBinding::check() const {
  if (generation_ == 0 || vlm::VelmoraLib::runtimeGeneration() != generation_)
    throw vlm::RuntimeException("The engine runtime has been stopped.");
}

}  // namespace pybind_velmora
