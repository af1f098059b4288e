/*
 * Maps function names to kernel binders and runs the kernels bound from them. Registrars fill one
 * process-wide table during static initialisation; tryKernel then looks a name up, binds the
 * arguments and runs the kernel over the leading series, while applyKernel turns a missing result
 * into an exception. Kernel states also charge their heap bytes to the memory budget here.
 */
#include <map>
#include <mutex>

#include "engine/functions/sequential/step_kernel.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

namespace vlm::sequential {

namespace kernel_registry_detail {
std::map<std::string, KernelEntry>& entries() {
  // Being local to the function, the map is built on first use, so a registrar in another source
  // file can run first.
  static std::map<std::string, KernelEntry> map;  // filled before main, read after
  return map;
}
}  // namespace kernel_registry_detail

KernelRegistrar::KernelRegistrar(const char* name, int seriesCount, KernelBinder bind) {
  kernel_registry_detail::entries()[name] = KernelEntry{seriesCount, bind};
}

const KernelEntry* findKernel(const std::string& name) {
  auto& map = kernel_registry_detail::entries();
  auto it = map.find(name);
  // Map nodes do not move, so the pointer outlives later insertions.
  return it == map.end() ? nullptr : &it->second;
}

std::vector<std::string> kernelNames() {
  std::vector<std::string> out;
  for (const auto& entry : kernel_registry_detail::entries()) out.push_back(entry.first);
  return out;
}

void* KernelState::operator new(size_t bytes) {
  void* state = ::operator new(bytes);
  // Charged after the allocation, so a throwing new leaves the budget unchanged.
  memory_budget::adjust(memory_budget::trackedBytes(bytes));
  return state;
}

void KernelState::operator delete(void* state, size_t bytes) noexcept {
  memory_budget::adjust(-memory_budget::trackedBytes(bytes));
  ::operator delete(state);
}

void SequentialKernel::stepDoubles(KernelState*, const double*, INDEX, double*) const {
  throw RuntimeException("This function cannot be stepped over a series of its own results.");
}

ConstantPtr tryKernel(const char* name, std::vector<ConstantPtr>& args) {
  const KernelEntry* entry = findKernel(name);
  KernelPtr kernel = entry ? entry->bind(name, args) : KernelPtr();
  if (!kernel) return ConstantPtr();
  // The arguments after the series, such as a window, were already used by bind.
  std::vector<ConstantPtr> series(args.begin(), args.begin() + entry->seriesCount);
  return kernel->runSeries(series);
}

ConstantPtr applyKernel(const char* name, std::vector<ConstantPtr>& args) {
  ConstantPtr out = tryKernel(name, args);
  if (!out) throw RuntimeException(std::string(name) + " has no sequential kernel for these arguments.");
  return out;
}

}  // namespace vlm::sequential
