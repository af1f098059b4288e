// The function and resource factories of Util.
#include "engine/functions/registry.h"
#include "engine/runtime/session.h"
#include "engine/util/util.h"
#include "engine/values/resource.h"

namespace vlm {

FunctionDefPtr Util::createSystemFunction(const std::string& name, SystemBody body, int minParams, int maxParams,
                                          bool aggregate) {
  FunctionFlags flags;
  flags.aggregate = aggregate;
  return FunctionDefPtr(new SystemFunction(name, body, minParams, maxParams, {}, flags));
}

FunctionDefPtr Util::createSystemProcedure(const std::string& name, SystemBody body, int minParams, int maxParams) {
  // Differs from createSystemFunction only in its flags: commandFn() takes the place of the
  // aggregate setting.
  return FunctionDefPtr(new SystemFunction(name, body, minParams, maxParams, {}, FunctionFlags::commandFn()));
}

FunctionDefPtr Util::getFuncDefFromHeap(Heap* heap, const std::string& name) {
  // A null heap and a heap without a session give the same empty pointer as a failed lookup, so
  // callers have one case to test.
  if (!heap || !heap->getSession()) return FunctionDefPtr();
  try {
    return heap->getSession()->lookupFunction(name);
  } catch (const std::exception&) {
    return FunctionDefPtr();  // a name that can't be looked up names no function
  }
}

// The heap parameter is left unnamed because nothing of it is stored: the resource holds just the
// handle, the name and the close procedure.
ConstantPtr Util::createResource(long long handle, const std::string& name, const FunctionDefPtr& closeProcedure,
                                 Heap*) {
  return ConstantPtr(new Resource(handle, name, closeProcedure));
}

}  // namespace vlm
