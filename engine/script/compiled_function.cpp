#include "engine/script/compiled_function.h"

#include <atomic>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/util/util.h"

namespace vlm::Falcore {

namespace compiled_function_detail {

std::atomic<bool> globalCompilable{false};
thread_local ConstantPtr lastResult;

// The compiled code of engine scalar types 1..16; -1 for the types kept as COUNTER.
int codeOfType(int type) {
  switch (type) {
    case DT_BOOL: return FalcoreValue::BOOL;
    case DT_CHAR: return FalcoreValue::CHAR;
    case DT_SHORT: return FalcoreValue::SHORT;
    case DT_INT: return FalcoreValue::INT;
    case DT_LONG: return FalcoreValue::LONG;
    case DT_DATE: return FalcoreValue::DATE;
    case DT_TIME: return FalcoreValue::TIME;
    case DT_SECOND: return FalcoreValue::SECOND;
    case DT_TIMESTAMP: return FalcoreValue::TIMESTAMP;
    case DT_FLOAT: return FalcoreValue::FLOAT;
    case DT_DOUBLE: return FalcoreValue::DOUBLE;
    default: return -1;
  }
}

void adapter(const void* context, FalcoreValue* result, Heap* heap, FalcoreValue* args, int count) {
  const FunctionDef* fn = static_cast<const FunctionDef*>(context);
  std::vector<ConstantPtr> values;
  values.reserve(count > 0 ? count : 0);
  for (int i = 0; i < count; ++i) values.push_back(fromFalcoreValue(args[i]));
  ConstantPtr out = fn->call(heap, values);
  lastResult = out ? out : Util::voidConstant();
  if (result) *result = toFalcoreValue(lastResult);
}

}  // namespace compiled_function_detail

FalcoreValue toFalcoreValue(const ConstantPtr& value) {
  FalcoreValue out;
  int code = value->isScalar() ? compiled_function_detail::codeOfType(value->getType()) : -1;
  if (code < 0) {
    out.type = FalcoreValue::COUNTER;
    out.payload.object = value.get();
    return out;
  }
  out.type = code;
  if (value->isNull()) out.flags = 1;
  switch (code) {
    case FalcoreValue::BOOL:
    case FalcoreValue::CHAR: out.payload.i8 = value->isNull() ? INT8_MIN : static_cast<int8_t>(value->getChar()); break;
    case FalcoreValue::SHORT: out.payload.i16 = value->getShort(); break;
    case FalcoreValue::INT:
    case FalcoreValue::TIME:
    case FalcoreValue::SECOND:
    case FalcoreValue::DATE: out.payload.i32 = value->getInt(); break;
    case FalcoreValue::LONG:
    case FalcoreValue::TIMESTAMP: out.payload.i64 = value->getLong(); break;
    case FalcoreValue::FLOAT: out.payload.f32 = value->isNull() ? FLOAT_NULL : value->getFloat(); break;
    default: out.payload.f64 = value->isNull() ? DOUBLE_NULL : value->getDouble(); break;
  }
  return out;
}

ConstantPtr fromFalcoreValue(const FalcoreValue& v) {
  static const int types[] = {DT_BOOL, DT_CHAR, DT_SHORT, DT_INT, DT_LONG, DT_TIME, DT_TIMESTAMP, DT_SECOND, DT_DATE, DT_FLOAT, DT_DOUBLE};
  if (v.type == FalcoreValue::COUNTER || v.type == FalcoreValue::DECIMAL64) {
    if (!v.payload.object) return Util::nullConstant();
    return ConstantPtr(v.payload.object);
  }
  if (v.type < 0 || v.type > FalcoreValue::DOUBLE)
    throw RuntimeException("A compiled value has the unknown type code " + std::to_string(v.type) + ".");
  int type = types[v.type];
  if (v.isNull()) return Util::createNullConstant(type);
  switch (v.type) {
    case FalcoreValue::BOOL: return Util::createBool(v.payload.i8);
    case FalcoreValue::CHAR: return Util::createChar(v.payload.i8);
    case FalcoreValue::SHORT: return Util::createShort(v.payload.i16);
    case FalcoreValue::INT: return Util::createInt(v.payload.i32);
    case FalcoreValue::LONG: return Util::createLong(v.payload.i64);
    case FalcoreValue::TIMESTAMP: return Util::createTemporal(type, v.payload.i64);
    case FalcoreValue::FLOAT: return Util::createFloat(v.payload.f32);
    case FalcoreValue::DOUBLE: return Util::createDouble(v.payload.f64);
    default: return Util::createTemporal(type, v.payload.i32);
  }
}

CompiledEntry compiledEntryOf(const FunctionDef* fn) {
  CompiledEntry entry;
  if (!fn || !fn->isJIT()) return entry;
  entry.fn = compiled_function_detail::adapter;
  entry.context = fn;
  return entry;
}

void setGlobalCompilable(bool on) noexcept { compiled_function_detail::globalCompilable.store(on); }
bool isGlobalCompilable() noexcept { return compiled_function_detail::globalCompilable.load(); }

namespace compiled_function_detail {

// isJIT(): whether this engine runs compiled functions (it does); isJIT(f): whether f
// is a compiled function.
ConstantPtr isJITFn(Heap*, std::vector<ConstantPtr>& a) {
  if (a.empty()) return Util::createBool(1);
  if (a[0]->getType() != DT_FUNCTIONDEF || !a[0]->isScalar())
    fnargs::throwArgument("isJIT", "isJIT expects a function.");
  return Util::createBool(static_cast<const FunctionDef*>(a[0].get())->isJIT() ? 1 : 0);
}

ConstantPtr setGlobalFalcoreCompilableFn(Heap*, std::vector<ConstantPtr>& a) {
  if (!a[0]->isScalar() || a[0]->isNull() || (a[0]->getCategory() != LOGICAL && a[0]->getCategory() != INTEGRAL))
    fnargs::throwArgument("setGlobalFalcoreCompilable", "setGlobalFalcoreCompilable expects a BOOL scalar.");
  setGlobalCompilable(a[0]->getBool() != 0);
  return Util::voidConstant();
}

const FunctionRegistrar registrars[] = {
    {"isJIT", isJITFn, 0, 1, {"func"}},
    {"setGlobalFalcoreCompilable", setGlobalFalcoreCompilableFn, 1, 1, {"flag"}, FunctionFlags::commandFn()},
};

}  // namespace compiled_function_detail

}  // namespace vlm::Falcore
