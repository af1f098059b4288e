/*
 * Each of the three calls takes the session's exclusive lock inside the interruptible lambda,
 * hands the work to the engine and returns its result. The lock is a scoped guard, so it is
 * released when the lambda returns or throws, and being recursive it can be taken again by the
 * thread that holds it.
 */
#include "database/session_calls.h"

#include "engine/runtime/velmora_lib.h"
#include "engine/values/function_def.h"
#include "engine_support/exceptions.h"
#include "module/interrupt.h"

namespace pybind_velmora {

// The work runs without the interpreter lock (and Ctrl-C stops it): engine locks it
// waits for may be held by a thread that waits for the interpreter lock.
vlm::ConstantPtr runScriptIn(const vlm::SessionPtr& session, const std::string& script) {
  return callInterruptibly([&] {
    std::lock_guard<std::recursive_mutex> exclusive(session->getExclusiveLock());
    return vlm::VelmoraLib::execute(session, script);
  });
}

vlm::ConstantPtr callFunctionIn(const vlm::SessionPtr& session, const std::string& name,
                                std::vector<vlm::ConstantPtr> args) {
  return callInterruptibly([&] {
    std::lock_guard<std::recursive_mutex> exclusive(session->getExclusiveLock());
    return vlm::VelmoraLib::execute(session, name, args);
  });
}

vlm::ConstantPtr callDefinitionIn(const vlm::SessionPtr& session, const vlm::ConstantPtr& function,
                                  std::vector<vlm::ConstantPtr> args) {
  // This must come before the lambda: the static_cast there is unchecked, so a null pointer or
  // another type has to be refused here.
  if (!function || function->getType() != vlm::DT_FUNCTIONDEF)
    throw vlm::RuntimeException("The catalog script did not give a function definition.");
  return callInterruptibly([&] {
    std::lock_guard<std::recursive_mutex> exclusive(session->getExclusiveLock());
    return static_cast<const vlm::FunctionDef&>(*function).call(session->getHeap(), args);
  });
}

RuntimeBinding::RuntimeBinding() : generation_(vlm::VelmoraLib::runtimeGeneration()) {}

void RuntimeBinding::check() const {
  // Generation 0 is refused even while the engine still reports 0, so equality alone is not
  // enough.
  if (generation_ == 0 || vlm::VelmoraLib::runtimeGeneration() != generation_)
    throw vlm::RuntimeException("The engine runtime has been stopped.");
}

}  // namespace pybind_velmora
