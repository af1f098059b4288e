/*
 * Backs the builtins that hand parts of their arguments to a user function. splitArgs turns
 * funcArgs into a list and finds the common vector length. applyOnRanges then slices the vectors
 * per window, calls the function and joins the results through collectScalars, while applyOnRows
 * makes one call on picked rows and returns its result as it is.
 */
#include "engine/functions/windows/window_apply.h"

#include "engine/functions/support/function_args.h"

namespace vlm::window_apply {

using fnargs::throwArgument;

FunctionDefPtr functionArg(const std::string& name, const ConstantPtr& value) {
  if (!value || value->getType() != DT_FUNCTIONDEF) throwArgument(name, "func must be a function.");
  return value.as<FunctionDef>();
}

std::vector<ConstantPtr> splitArgs(const std::string& name, const ConstantPtr& funcArgs, INDEX& length) {
  std::vector<ConstantPtr> args;
  // Only an ANY vector is unpacked; a typed vector such as a DOUBLE column is itself the single
  // argument.
  if (funcArgs->isVector() && funcArgs->getType() == DT_ANY) {
    for (INDEX i = 0; i < funcArgs->size(); ++i) args.push_back(funcArgs->get(i));
  } else {
    args.push_back(funcArgs);
  }
  // Scalars leave length untouched, so -1 survives when no vector is found.
  length = -1;
  for (const auto& a : args) {
    if (a->isScalar()) continue;
    if (!a->isVector()) throwArgument(name, "funcArgs must be vectors or a tuple of vectors.");
    if (length >= 0 && a->size() != length) throwArgument(name, "The vectors of funcArgs must have the same length.");
    length = a->size();
  }
  return args;
}

ConstantPtr collectScalars(const std::string& name, const std::vector<ConstantPtr>& results) {
  int type = DT_DOUBLE;
  for (const auto& r : results)
    if (r && !r->isNull()) {
      if (!r->isScalar()) throwArgument(name, "func must return a scalar for each window.");
      type = r->getType();
      break;
    }
  std::vector<ConstantPtr> values;
  values.reserve(results.size());
  // A null pointer, left by an empty window, and a null result both become a typed null, so
  // positions still match the windows.
  for (const auto& r : results) values.push_back(r && !r->isNull() ? r : Util::createNullValue(type));
  VectorPtr out = Util::createVectorFrom(type, values);
  if (!out) throwArgument(name, "The results of func can't form a vector.");
  return out;
}

ConstantPtr applyOnRanges(const std::string& name, Heap* heap, const FunctionDefPtr& func, const std::vector<ConstantPtr>& args,
                          const std::vector<INDEX>& lo, const std::vector<INDEX>& hi) {
  std::vector<ConstantPtr> results(lo.size());
  std::vector<ConstantPtr> callArgs(args.size());
  for (size_t i = 0; i < lo.size(); ++i) {
    // The slot stays a null pointer and func isn't called.
    if (lo[i] > hi[i]) continue;
    // getSubVector takes an offset and a count: lo 2 and hi 4 give offset 2, count 3.
    for (size_t k = 0; k < args.size(); ++k)
      callArgs[k] = args[k]->isScalar() ? args[k]
                                        : ConstantPtr(static_cast<Vector*>(args[k].get())->getSubVector(lo[i], hi[i] - lo[i] + 1));
    results[i] = func->call(heap, callArgs);
  }
  return collectScalars(name, results);
}

ConstantPtr applyOnRows(Heap* heap, const FunctionDefPtr& func, const std::vector<ConstantPtr>& args, const std::vector<INDEX>& rows) {
  std::vector<ConstantPtr> callArgs;
  for (const auto& a : args)
    callArgs.push_back(a->isScalar() ? a : ConstantPtr(static_cast<Vector*>(a.get())->getByIndices(rows.data(), static_cast<INDEX>(rows.size()))));
  return func->call(heap, callArgs);
}

}  // namespace vlm::window_apply
