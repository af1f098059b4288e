#include "engine/values/resource.h"

#include "engine/util/util.h"
#include "engine/values/function_def.h"
#include "engine_support/logger.h"

namespace vlm {

Resource::Resource(long long handle, std::string name, FunctionDefPtr onClose)
    : Constant(DF_SCALAR, DT_RESOURCE), handle_(handle), name_(std::move(name)), onClose_(std::move(onClose)) {}

Resource::~Resource() {
  if (!onClose_) return;
  // Runs when the last holder lets go, wherever that is: a failing procedure is logged,
  // never thrown out of a destructor. It gets no heap, since the session that made the
  // value may be gone by then.
  try {
    std::vector<ConstantPtr> args{Util::createLong(handle_)};
    onClose_->call(nullptr, args);
  } catch (const std::exception& e) {
    log_inst.print(LOG_ERROR, "Closing the resource ", name_, " failed: ", e.what());
  } catch (...) {
    log_inst.print(LOG_ERROR, "Closing the resource ", name_, " failed.");
  }
}

}  // namespace vlm
