/*
 * Resolves engine functions by name in the current session and runs them on the current heap; a
 * name that resolves to nothing raises before any call is made.
 */
#include "values/meta_code_builders.h"

#include "engine/runtime/session.h"
#include "engine/util/util.h"
#include "module/context.h"
#include "module/exceptions.h"
#include "module/thread_context.h"

namespace pybind_velmora {

bool inMetaCodeContext() { return currentContext().metaCodeMode() == 1; }

vlm::FunctionDefPtr engineFunction(const std::string& name) {
  vlm::FunctionDefPtr function = getCurrentSession()->lookupFunction(name);
  if (!function) throw BindInterfaceException("The engine has no function " + name + ".");
  return function;
}

vlm::ConstantPtr callEngineFunction(const std::string& name, std::vector<vlm::ConstantPtr>& args) {
  vlm::FunctionDefPtr function = engineFunction(name);
  return function->call(getCurrentHeap(), args);
}

vlm::ConstantPtr columnReference(const std::string& column, const std::string& table) {
  // The column name goes first and the table name fourth; the two void constants hold the places
  // between, so price of trades is passed as (price, void, void, trades).
  std::vector<vlm::ConstantPtr> args{vlm::Util::createString(column), vlm::Util::voidConstant(),
                                     vlm::Util::voidConstant(), vlm::Util::createString(table)};
  return callEngineFunction("sqlCol", args);
}

}  // namespace pybind_velmora
