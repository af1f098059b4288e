/*
 * Turns engine values into Python objects through factories that are registered at run time. A
 * value's form and type give a WrapperClass, which indexes a fixed array of function pointers.
 * Stream engine tables take another route, first by engine type name and then by predicate.
 * wrapConstant adds one step to wrapConstantUnnoted: it records objects made over live pooled
 * containers, so that the end of a call can settle them. The registries are shared by the whole
 * process and take no lock here, and a factory has to be registered before the first value that
 * needs it.
 */
#include "convert/wrapper_factory.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/tables/table.h"
#include "engine/values/handle.h"
#include "engine/values/pooled.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace wrapper_factory_detail {

// The empty initializer makes every slot null, and build() reads a null slot as a class without a
// factory.
WrapperFactory factories[static_cast<int>(WrapperClass::Count)] = {};

// The function-local static is constructed on first use, so a registration that runs during
// another source file's static initialization still finds a ready map.
std::unordered_map<std::string, WrapperFactory>& namedEngineFactories() {
  static std::unordered_map<std::string, WrapperFactory> map;
  return map;
}

// A vector because order matters: a broad predicate registered early hides a narrower one added
// after it.
std::vector<std::pair<StreamEnginePredicate, WrapperFactory>>& engineFactories() {
  static std::vector<std::pair<StreamEnginePredicate, WrapperFactory>> list;
  return list;
}

// Null until a reader is installed, so wrapStreamEngine tests it before calling.
StreamEngineTypeReader engineTypeReader = nullptr;

// Scalar classes by type code; codes without a class of their own are Unknown.
WrapperClass scalarClass(int type) {
  switch (type) {
    case vlm::DT_VOID: return WrapperClass::Void;
    case vlm::DT_BOOL: return WrapperClass::Bool;
    case vlm::DT_CHAR: return WrapperClass::Char;
    case vlm::DT_SHORT: return WrapperClass::Short;
    case vlm::DT_INT: return WrapperClass::Int;
    case vlm::DT_LONG: return WrapperClass::Long;
    case vlm::DT_DATE: return WrapperClass::Date;
    case vlm::DT_MONTH: return WrapperClass::Month;
    case vlm::DT_TIME: return WrapperClass::Time;
    case vlm::DT_MINUTE: return WrapperClass::Minute;
    case vlm::DT_SECOND: return WrapperClass::Second;
    case vlm::DT_DATETIME: return WrapperClass::DateTime;
    case vlm::DT_TIMESTAMP: return WrapperClass::Timestamp;
    case vlm::DT_NANOTIME: return WrapperClass::NanoTime;
    case vlm::DT_NANOTIMESTAMP: return WrapperClass::NanoTimestamp;
    case vlm::DT_FLOAT: return WrapperClass::Float;
    case vlm::DT_DOUBLE: return WrapperClass::Double;
    case vlm::DT_STRING: return WrapperClass::String;
    case vlm::DT_UUID: return WrapperClass::Uuid;
    case vlm::DT_FUNCTIONDEF: return WrapperClass::FunctionDef;
    case vlm::DT_HANDLE: return WrapperClass::Handle;
    case vlm::DT_CODE: return WrapperClass::MetaCode;
    case vlm::DT_RESOURCE: return WrapperClass::Resource;
    case vlm::DT_DATEHOUR: return WrapperClass::DateHour;
    case vlm::DT_IP: return WrapperClass::Ipaddr;
    case vlm::DT_INT128: return WrapperClass::Int128;
    case vlm::DT_BLOB: return WrapperClass::Blob;
    case vlm::DT_POINT: return WrapperClass::Point;
    case vlm::DT_DURATION: return WrapperClass::Duration;
    case vlm::DT_DECIMAL32: return WrapperClass::Decimal32;
    case vlm::DT_DECIMAL64: return WrapperClass::Decimal64;
    case vlm::DT_DECIMAL128: return WrapperClass::Decimal128;
    default: return WrapperClass::Unknown;  // SYMBOL, DATASOURCE, ANY, DICTIONARY, COMPLEX, OBJECT ...
  }
}

// A class without a factory falls back to the one for Unknown. The exception here needs both slots
// to be null, for example a Point value when neither Point nor Unknown has been registered.
py::object build(WrapperClass cls, const vlm::ConstantPtr& value) {
  WrapperFactory factory = factories[static_cast<int>(cls)];
  if (!factory) factory = factories[static_cast<int>(WrapperClass::Unknown)];
  if (!factory)
    throw BindInterfaceException("No Python class is registered for engine values of form " +
                                 vlm::getDataFormName(value->getForm()) + " and type " +
                                 vlm::getDataTypeName(value->getType()) + ".");
  return factory(value);
}

}  // namespace wrapper_factory_detail

// Registering a class again replaces its factory. The value of cls is used as an array index
// directly, so it must be an enumerator below Count.
void registerWrapperFactory(WrapperClass cls, WrapperFactory factory) {
  wrapper_factory_detail::factories[static_cast<int>(cls)] = factory;
}

WrapperClass wrapperClassOf(const vlm::Constant& value) {
  switch (value.getForm()) {
    case vlm::DF_SCALAR: {
      // Only connection handles (kind 3) have a Python class of their own.
      if (value.getType() == vlm::DT_HANDLE) {
        // The cast gives null when the object is not a vlm::Handle, and such a value ends up as
        // Unknown instead of being dereferenced.
        auto* handle = dynamic_cast<const vlm::Handle*>(&value);
        bool connection = handle && handle->getHandleKind() == vlm::REMOTE_CONNECTION_HANDLE;
        return connection ? WrapperClass::Handle : WrapperClass::Unknown;
      }
      return wrapper_factory_detail::scalarClass(value.getType());
    }
    case vlm::DF_VECTOR:
      // Array vectors are recognised by range: a type code at or above DT_ARRAY_BASE counts,
      // whatever its exact value.
      if (value.getType() >= vlm::DT_ARRAY_BASE) return WrapperClass::ArrayVector;
      return value.getType() == vlm::DT_ANY ? WrapperClass::AnyVector : WrapperClass::Vector;
    case vlm::DF_PAIR: return WrapperClass::Pair;
    case vlm::DF_MATRIX: return WrapperClass::Matrix;
    case vlm::DF_SET: return WrapperClass::Set;
    case vlm::DF_DICTIONARY: return WrapperClass::Dictionary;
    case vlm::DF_TABLE: {
      // The static_cast relies on the form: only a DF_TABLE value reaches this line. A stream
      // engine passed here would come out as Table, which is why wrapConstantUnnoted diverts
      // engines earlier.
      auto kind = static_cast<const vlm::Table&>(value).getTableType();
      return kind == vlm::REALTIMETBL ? WrapperClass::StreamTable : WrapperClass::Table;
    }
    default: return WrapperClass::Unknown;
  }
}

namespace wrapper_factory_detail {
// One record per thread, so a call open on one thread does not collect objects made on another
// that has its own. The vector holds raw pointers and its destructor releases nothing; whoever
// empties it must drop each reference.
thread_local PooledHandOuts handOuts;
PooledHandOuts otherThreadsHandOuts;
}  // namespace wrapper_factory_detail

PooledHandOuts& pooledHandOuts() noexcept { return wrapper_factory_detail::handOuts; }

PooledHandOuts& otherThreadsPooledHandOuts() noexcept { return wrapper_factory_detail::otherThreadsHandOuts; }

bool notePooledHandOut(PyObject* object) {
  PooledHandOuts& own = wrapper_factory_detail::handOuts;
  // The thread's own record wins whenever it has an open scope. With 0 scopes here and 2 in the
  // shared record, the object goes to the shared one; with 1 here it stays here whatever the
  // shared count is.
  PooledHandOuts& notes = own.openScopes > 0 ? own : wrapper_factory_detail::otherThreadsHandOuts;
  if (notes.openScopes == 0) return false;
  // The added reference keeps the object alive until the note is settled, even if Python has
  // dropped it by then.
  notes.objects.push_back(Py_NewRef(object));
  return true;
}

py::object wrapConstant(const vlm::ConstantPtr& value) {
  py::object object = wrapConstantUnnoted(value);
  // (A pooled scalar was copied: the object holds the copy.)
  if (value && value->isPooled() && !value->isScalar()) notePooledHandOut(object.ptr());
  return object;
}

// The pooled scalar branch calls this function again with the detached value, so it relies on
// detachPooled returning something that is no longer pooled.
py::object wrapConstantUnnoted(const vlm::ConstantPtr& value) {
  if (!value) return py::none();
  // A pooled scalar (a field of a message, the context's trade time) changes when its
  // producer rewrites it: Python keeps the value as it is now. Pooled containers are
  // handed over live; what Python keeps of one beyond the call that received it is left
  // a copy as it was when that call ends (values/pooled_hand_out.h).
  if (value->isPooled() && value->isScalar()) return wrapConstantUnnoted(vlm::detachPooled(value));
  // Comes after the scalar branch, so for a pooled scalar the bit is cleared on the detached value
  // and not on the producer's original.
  value->setTemporary(false);
  // Engines are tables by form, so this test must come before wrapperClassOf, which would class
  // them as ordinary tables.
  if (value->isTable() && static_cast<const vlm::Table&>(*value).getTableType() == vlm::STREAMENGINETBL)
    return wrapStreamEngine(value);
  return wrapper_factory_detail::build(wrapperClassOf(*value), value);
}

void registerNamedStreamEngineWrapper(const std::string& engineType, WrapperFactory factory) {
  wrapper_factory_detail::namedEngineFactories()[engineType] = factory;
}

// Appends without looking for duplicates; a predicate added twice keeps its first position and
// factory in practice, because the search stops at the first match.
void registerStreamEngineWrapper(StreamEnginePredicate predicate, WrapperFactory factory) {
  wrapper_factory_detail::engineFactories().emplace_back(predicate, factory);
}

void setStreamEngineTypeReader(StreamEngineTypeReader reader) { wrapper_factory_detail::engineTypeReader = reader; }

py::object wrapStreamEngine(const vlm::ConstantPtr& engine) {
  using namespace wrapper_factory_detail;
  std::string name = engineTypeReader ? engineTypeReader(engine) : std::string();
  // find() leaves the map unchanged for an unknown name, where operator[] would insert a null
  // factory that a later lookup would call.
  auto named = namedEngineFactories().find(name);
  if (named != namedEngineFactories().end()) return named->second(engine);
  for (const auto& [predicate, factory] : engineFactories())
    if (predicate(engine)) return factory(engine);
  throw vlm::RuntimeException("Unsupported StreamEngine: " + name);
}

}  // namespace pybind_velmora
