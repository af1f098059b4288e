// Builtins about the process and the values it holds: sleep, memory figures (mem,
// getMemoryStat), log lines at a level (writeLogLevel), file existence (exists),
// sharing a value by function (share), synchronized dictionaries (syncDict), and
// descriptions of values (refCount, constantDesc).
#include <algorithm>
#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/system/sync_dictionary.h"
#include "engine/runtime/session_rights.h"
#include "engine/runtime/shared_objects.h"
#include "engine/script/code_nodes.h"
#include "engine/script/session_text.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "engine_support/cancellation.h"
#include "engine_support/logger.h"
#include "engine_support/memory_budget.h"

namespace vlm::system_functions {

using namespace fnargs;

// sleep(milliseconds): pauses the calling session, in short steps so that a cancelled
// run (Ctrl-C, the interpreter's exit) ends the pause.
ConstantPtr sleepFn(Heap*, std::vector<ConstantPtr>& a) {
  long long ms = integerParam("sleep", "milliseconds", a[0]);
  if (ms < 0) throwArgument("sleep", "sleep: milliseconds must not be negative.");
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    cancellation::check();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(50)));
  }
  return Util::voidConstant();
}

// An ordered dictionary of LONG figures by name.
ConstantPtr figures(const std::vector<std::pair<std::string, long long>>& entries) {
  DictionaryPtr d = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_LONG, SymbolBasePtr(), 0, 0, true);
  for (const auto& [name, value] : entries) d->set(Util::createString(name), Util::createLong(value));
  return d;
}

// Resident and virtual size of the process in bytes, from /proc (0 where unavailable).
void processSizes(long long& resident, long long& virtualSize) {
  resident = virtualSize = 0;
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, residentPages = 0;
  if (statm >> pages >> residentPages) {
    long long pageSize = 4096;
    virtualSize = pages * pageSize;
    resident = residentPages * pageSize;
  }
}

// mem([freeUnusedBlocks=false]): the process's memory: bytes in use by allocations,
// free bytes the allocator keeps, resident and virtual size. freeUnusedBlocks first
// gives the allocator's free memory back to the system.
ConstantPtr memFn(Heap*, std::vector<ConstantPtr>& a) {
  ConstantPtr freeArg = optionalArg(a, 0);
  if (freeArg && boolParam("mem", "freeUnusedBlocks", freeArg)) memory_budget::trimHeap();
  struct mallinfo2 info = mallinfo2();
  long long resident, virtualSize;
  processSizes(resident, virtualSize);
  return figures({{"allocatedBytes", static_cast<long long>(info.uordblks + info.hblkhd)},
                  {"freeBytes", static_cast<long long>(info.fordblks)},
                  {"residentBytes", resident},
                  {"virtualBytes", virtualSize}});
}

// getMemoryStat(): bytes in use by allocations and free bytes the allocator keeps.
ConstantPtr getMemoryStatFn(Heap*, std::vector<ConstantPtr>&) {
  struct mallinfo2 info = mallinfo2();
  return figures({{"allocatedBytes", static_cast<long long>(info.uordblks + info.hblkhd)},
                  {"freeBytes", static_cast<long long>(info.fordblks)}});
}

// writeLogLevel(level, args...): one log line at DEBUG, INFO, WARNING or ERROR (a
// name or 0 .. 3), written when the log's level lets it through.
ConstantPtr writeLogLevelFn(Heap*, std::vector<ConstantPtr>& a) {
  int level = -1;
  const ConstantPtr& l = a[0];
  if (l->isScalar() && l->getCategory() == LITERAL) {
    std::string name = Util::upper(l->getString());
    level = name == "DEBUG" ? LOG_DEBUG : name == "INFO" ? LOG_INFO : name == "WARNING" ? LOG_WARNING : name == "ERROR" ? LOG_ERROR : -1;
  } else if (l->isScalar() && l->getCategory() == INTEGRAL && !l->isNull()) {
    level = l->getInt();
  }
  if (level < LOG_DEBUG || level > LOG_ERROR)
    throwArgument("writeLogLevel", "writeLogLevel: the level must be DEBUG, INFO, WARNING or ERROR.");
  std::vector<ConstantPtr> parts(a.begin() + 1, a.end());
  if (log_inst.enabled(level)) log_inst.print(level, script::session_functions::oneLogLine(script::session_functions::textOf(parts)));
  return Util::voidConstant();
}

// exists(path): whether a file or directory exists at each path; relative paths are
// taken from the engine's working directory. Paths are only tested, never opened.
ConstantPtr existsFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  if (!(x->isScalar() || x->isVector()) || x->getCategory() != LITERAL)
    throwArgument("exists", "exists expects a path or a vector of paths (STRING).");
  VectorPtr out = newVector(DT_BOOL, x->size());
  char* dst = dataOf<char>(out);
  for (INDEX i = 0; i < x->size(); ++i) {
    std::string text = x->isScalar() ? x->getString() : x->getString(i);
    if (text.empty() || text.find('\0') != std::string::npos)
      throwArgument("exists", "exists: a path must be a non-empty text without zero bytes.");
    std::filesystem::path path = session_rights::resolvePath("exists", text);
    std::error_code ec;
    dst[i] = std::filesystem::exists(path, ec) && !ec;
  }
  out->setNullFlag(false);
  return x->isScalar() ? out->get(0) : ConstantPtr(out);
}

// share(obj, sharedName): makes obj visible to every session under the name, as the
// share statement does; a table becomes a shared table whose readers and writers lock
// it. Gives obj.
ConstantPtr shareFn(Heap*, std::vector<ConstantPtr>& a) {
  if (!a[1]->isScalar() || a[1]->getCategory() != LITERAL) throwArgument("share", "share: the shared name must be a STRING scalar.");
  SharedObjectRegistry::instance().share(a[1]->getString(), a[0]);
  return a[0];
}

// syncDict(keyObj, valueObj, [sharedName], [ordered=false]): a dictionary whose every
// operation is locked, so that sessions may use it at once; keys and values as dict
// takes them (or two type codes for an empty one); shared under `sharedName` when given.
ConstantPtr syncDictFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const ConstantPtr &keys = a[0], &values = a[1];
  ConstantPtr nameArg = optionalArg(a, 2);
  ConstantPtr orderedArg = optionalArg(a, 3);
  bool ordered = orderedArg ? boolParam("syncDict", "ordered", orderedArg) : false;
  bool typeCodes = keys->isScalar() && values->isScalar() && keys->getType() == DT_INT && values->getType() == DT_INT;
  int keyScale = 0, valueScale = typeCodes ? 0 : values->getExtraParamForType();
  int keyType = typeCodes ? typeCodeParam(keys, keyScale, "syncDict") : keys->getType();
  int valueType = typeCodes ? typeCodeParam(values, valueScale, "syncDict") : values->getType();
  if (!typeCodes && !values->isScalar() && values->size() != keys->size())
    throwArgument("syncDict", "The keys and values of syncDict must have the same length.");
  // Check the key and value types the way dict does, then build the locked dictionary.
  if (!Util::createDictionary(keyType, SymbolBasePtr(), valueType, SymbolBasePtr(), keyScale, valueScale))
    throwArgument("syncDict", "syncDict can't make a dictionary with " + getDataTypeName(keyType) + " keys and " +
                                  getDataTypeName(valueType) + " values.");
  DictionaryPtr d = new SyncDictionary(keyType, valueType, valueScale, ordered);
  if (!typeCodes && keys->size() > 0 && !d->set(keys, values)) throwArgument("syncDict", "syncDict can't store these keys and values.");
  if (nameArg && nameArg->getType() != DT_VOID) {
    if (!nameArg->isScalar() || nameArg->getCategory() != LITERAL) throwArgument("syncDict", "syncDict: sharedName must be a STRING scalar.");
    SharedObjectRegistry::instance().share(nameArg->getString(), d);
  }
  return d;
}

// refCount(name): how many holders the value of the variable `name` has (the variable
// itself included): more than 1 when another variable, container or shared name holds
// the same object.
ConstantPtr refCountFn(Heap* heap, std::vector<ConstantPtr>& a) {
  if (!a[0]->isScalar() || a[0]->getCategory() != LITERAL) throwArgument("refCount", "refCount expects the name of a variable.");
  std::string name = a[0]->getString();
  ConstantPtr v = heap ? script::lookupGlobal(heap, name) : ConstantPtr();
  if (!v) throw RuntimeException("refCount: there is no variable [" + name + "].");
  return Util::createInt(v->refCount() - 1);  // less the hold of `v` here
}

// constantDesc(obj): a description of a value as an ordered dictionary: form, type,
// size (elements), rows, columns and the bytes it takes.
ConstantPtr constantDescFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  DictionaryPtr d = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr(), 0, 0, true);
  auto put = [&](const char* key, const ConstantPtr& value) { d->set(Util::createString(key), value); };
  put("form", Util::createString(getDataFormName(x->getForm())));
  put("type", Util::createString(getDataTypeName(x->getType())));
  put("size", Util::createInt(x->size()));
  put("rows", Util::createInt(x->rows()));
  put("columns", Util::createInt(x->columns()));
  put("memory", Util::createLong(x->getAllocatedMemory()));
  if (x->isArray()) put("isView", Util::createBool(static_cast<Vector*>(x.get())->isView()));
  return d;
}

const FunctionRegistrar registrars[] = {
    {"constantDesc", constantDescFn, 1, 1, {"obj"}},
    {"exists", existsFn, 1, 1, {"path"}},
    {"getMemoryStat", getMemoryStatFn, 0, 0, {}},
    {"mem", memFn, 0, 1, {"freeUnusedBlocks"}},
    {"refCount", refCountFn, 1, 1, {"name"}},
    {"share", shareFn, 2, 2, {"obj", "sharedName"}},
    {"sleep", sleepFn, 1, 1, {"milliseconds"}},
    {"syncDict", syncDictFn, 2, 4, {"keyObj", "valueObj", "sharedName", "ordered"}, FunctionFlags()},
    {"writeLogLevel", writeLogLevelFn, 1, INT32_MAX, {"level", "args"}, FunctionFlags::commandFn()},
};

}  // namespace vlm::system_functions
