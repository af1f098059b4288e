// talibNull(X1, X2, ...): the null convention of technical-analysis indicators. The
// first position k where every input is non-null marks the start of usable data; each
// input comes back with its elements before k set to null and the rest unchanged (all
// null when no such position exists). One input gives a vector, several a tuple.
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/values/vector.h"

namespace vlm::ta_null_functions {

using namespace fnargs;

ConstantPtr talibNullFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = "talibNull";
  for (size_t i = 0; i < args.size(); ++i) {
    if (!args[i] || !args[i]->isVector() || args[i]->isMatrix() || args[i]->getType() == DT_ANY)
      throwArgument(name, "talibNull: each argument must be a typed vector.");
    if (args[i]->size() != args[0]->size())
      throwArgument(name, "talibNull: all vectors must have the same length.");
  }
  INDEX n = args[0]->size();
  INDEX start = n;
  for (INDEX r = 0; r < n && start == n; ++r) {
    bool allPresent = true;
    for (const ConstantPtr& x : args) allPresent = allPresent && !x->isNull(r);
    if (allPresent) start = r;
  }
  std::vector<ConstantPtr> results;
  for (const ConstantPtr& x : args) {
    VectorPtr copy = x->getValue().as<Vector>();
    if (start > 0 && !copy->setNull(0, static_cast<int>(start)))
      throwArgument(name, "talibNull: a " + getDataTypeName(x->getType()) + " vector can't hold nulls.");
    results.push_back(copy);
  }
  if (results.size() == 1) return results[0];
  VectorPtr tuple = Util::createVector(DT_ANY, 0, static_cast<INDEX>(results.size()));
  for (const ConstantPtr& r : results) tuple->appendRepeat(r, 1);
  return tuple;
}

const FunctionRegistrar registrars[] = {
    {"talibNull", talibNullFn, 1, INT32_MAX, {"X"}, FunctionFlags::sequentialFn()},
};

}  // namespace vlm::ta_null_functions
