// mr and imr: a function mapped over data sources and the results reduced.
//
// The sources are read in batches of as many as the engine has threads: what each
// source reads from disk (partition files, text) is read on the engine's threads at
// once, then the map runs on each source's data in source order in the caller's session
// (a session runs its script on one thread at a time), and the reduce folds the results
// in source order, so the result does not depend on the number of threads.
#include <algorithm>

#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"
#include "engine/parallel/parallel.h"
#include "engine/storage/datasource/data_source.h"
#include "engine/util/util.h"
#include "engine/values/function_def.h"

namespace vlm::storage::map_reduce {

using fnargs::optionalArg;
using fnargs::throwArgument;

const FunctionDef* functionArg(const char* function, const char* param, const ConstantPtr& v) {
  if (!v || v->getType() != DT_FUNCTIONDEF)
    throwArgument(function, std::string(function) + ": " + param + " must be a function.");
  return static_cast<const FunctionDef*>(v.get());
}

ConstantPtr call(Heap* heap, const FunctionDef* f, std::vector<ConstantPtr> args) { return f->call(heap, args); }

// Loads every source (reads in parallel batches) and hands each one's data, in source
// order, to `use`.
template <class Use>
void forEachLoaded(Heap* heap, const std::vector<DataSourcePtr>& sources, bool parallel, Use&& use) {
  size_t batch = parallel ? static_cast<size_t>(std::max(1, parallel::concurrency())) : 1;
  for (size_t start = 0; start < sources.size(); start += batch) {
    size_t end = std::min(sources.size(), start + batch);
    std::vector<ConstantPtr> fetched(end - start);
    if (end - start > 1)
      parallel::forChunks(static_cast<INDEX>(end - start), 1,
                          [&](INDEX chunk, INDEX, INDEX) {
                            fetched[static_cast<size_t>(chunk)] = sources[start + static_cast<size_t>(chunk)]->fetch();
                          },
                          2);
    for (size_t i = start; i < end; ++i) {
      ConstantPtr data = sources[i]->load(heap, fetched[i - start]);
      fetched[i - start] = ConstantPtr();  // the batch's memory goes as it is used
      use(i, data);
    }
  }
}

// mr(ds, mapFunc, [reduceFunc], [finalFunc], [parallel=true]): reduceFunc folds the map
// results in source order (without it, the results as a tuple); finalFunc is applied
// to what that gives.
ConstantPtr mrFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const char* fn = "mr";
  std::vector<DataSourcePtr> sources = dataSourcesArg(fn, a[0]);
  const FunctionDef* map = functionArg(fn, "mapFunc", a[1]);
  ConstantPtr reduceArg = optionalArg(a, 2), finalArg = optionalArg(a, 3);
  const FunctionDef* reduce = reduceArg ? functionArg(fn, "reduceFunc", reduceArg) : nullptr;
  const FunctionDef* final = finalArg ? functionArg(fn, "finalFunc", finalArg) : nullptr;
  bool parallel = optionalArg(a, 4) ? fnargs::boolParam(fn, "parallel", a[4]) : true;
  ConstantPtr acc;
  VectorPtr results = Util::createVector(DT_ANY, 0, static_cast<INDEX>(sources.size()));
  forEachLoaded(heap, sources, parallel, [&](size_t, const ConstantPtr& data) {
    ConstantPtr r = call(heap, map, {data});
    if (!reduce) results->append(r);
    else acc = acc ? call(heap, reduce, {acc, r}) : r;
  });
  ConstantPtr out = reduce ? (acc ? acc : Util::nullConstant()) : ConstantPtr(results);
  return final ? call(heap, final, {out}) : out;
}

// imr(ds, initValue, mapFunc, [reduceFunc], [finalFunc], terminateFunc, [carryover=false]):
// the sources are read once; each iteration maps every source's data with the current
// value (mapFunc(data, value), with carryover also the value its previous call on the
// same source gave, null at first), reduces and finalises the results into the next
// value, and stops when terminateFunc(previous, next) is true (or, when terminateFunc is
// an integer, after that many iterations). Gives the last value.
ConstantPtr imrFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const char* fn = "imr";
  std::vector<DataSourcePtr> sources = dataSourcesArg(fn, a[0]);
  ConstantPtr value = a[1];
  const FunctionDef* map = functionArg(fn, "mapFunc", a[2]);
  ConstantPtr reduceArg = optionalArg(a, 3), finalArg = optionalArg(a, 4), terminate = a[5];
  const FunctionDef* reduce = reduceArg ? functionArg(fn, "reduceFunc", reduceArg) : nullptr;
  const FunctionDef* final = finalArg ? functionArg(fn, "finalFunc", finalArg) : nullptr;
  bool carryover = optionalArg(a, 6) && fnargs::boolParam(fn, "carryover", a[6]);
  long long iterations = -1;
  const FunctionDef* stop = nullptr;
  if (terminate->getType() == DT_FUNCTIONDEF) stop = static_cast<const FunctionDef*>(terminate.get());
  else if (terminate->isScalar() && terminate->getCategory() == INTEGRAL && !terminate->isNull() && terminate->getLong() > 0)
    iterations = terminate->getLong();
  else throwArgument(fn, "imr: terminateFunc must be a function or a positive number of iterations.");
  std::vector<ConstantPtr> data(sources.size()), carried(sources.size(), Util::nullConstant());
  forEachLoaded(heap, sources, true, [&](size_t i, const ConstantPtr& d) { data[i] = d; });
  for (long long round = 1;; ++round) {
    ConstantPtr acc;
    VectorPtr results = Util::createVector(DT_ANY, 0, static_cast<INDEX>(sources.size()));
    for (size_t i = 0; i < sources.size(); ++i) {
      ConstantPtr r = carryover ? call(heap, map, {data[i], value, carried[i]}) : call(heap, map, {data[i], value});
      if (carryover) carried[i] = r;
      if (!reduce) results->append(r);
      else acc = acc ? call(heap, reduce, {acc, r}) : r;
    }
    ConstantPtr next = reduce ? (acc ? acc : Util::nullConstant()) : ConstantPtr(results);
    if (final) next = call(heap, final, {next});
    bool done = stop ? call(heap, stop, {value, next})->getBool() : round >= iterations;
    value = next;
    if (done) return value;
  }
}

const FunctionRegistrar registrars[] = {
    {"mr", mrFn, 2, 5, {"ds", "mapFunc", "reduceFunc", "finalFunc", "parallel"}},
    {"imr", imrFn, 6, 7, {"ds", "initValue", "mapFunc", "reduceFunc", "finalFunc", "terminateFunc", "carryover"}},
};

const FunctionDescriptions descriptions{
    {"mr", "Maps a function over data sources (read in parallel) and reduces the results in source order."},
    {"imr", "Iterative map-reduce over data sources read once, until a termination test holds."},
};

}  // namespace vlm::storage::map_reduce
