#include "module/registration.h"

#include "convert/registration.h"
#include "convert/type_cache.h"
#include "database/database_bindings.h"
#include "functions/builtin_functions.h"
#include "functions/function_inspection.h"
#include "functions/serialization.h"
#include "module/blocking_hooks.h"
#include "module/connection_classes.h"
#include "module/exceptions.h"
#include "module/global_session.h"
#include "module/meta_code_context.h"
#include "module/module_functions.h"
#include "module/runtime.h"
#include "module/runtime_testing.h"
#include "module/remote_session.h"
#include "module/session.h"
#include "module/value_construction.h"
#include "plugins/backtest/python/backtest_bindings.h"
#include "plugins/matching_engine/python/matching_engine_simulator.h"
#include "streaming/registration.h"
#include "streaming/stream_engine_classes.h"
#include "values/enum_classes.h"
#include "values/function_def_class.h"
#include "values/base_initializers.h"
#include "values/registration.h"

namespace py = pybind11;

namespace pybind_velmora {

// The order is the order in which the names appear on the module; each registration
// may rely on the classes registered before it. Subsystems that have not landed yet
// keep their place in the comments.
void registerModule(py::module_& m) {
  m.doc() = "_corvalithcpp: accelerated Python interface of the Velmora analytics system.";
  installBlockingHooks();  // engine waits let go of the interpreter lock

  // Module functions, first group.
  registerTypeCacheInit(m);           // pyobjs_init
  registerRuntimeFunctions(m);        // cr_init, cr_uninit, cr_check, cr_info
  registerDynamicConfigFunction(m);   // set_dynamic_config
  registerDirectoryFunctions(m);      // get_home_dir, get_working_dir, get_exec_dir
  registerGlobalSessionFunctions(m);  // _global_exec, _global_call, _global_vars, _global_undef, _global_sql
  registerFastConvertFunction(m);     // fast_convert

  // Classes: sessions, connections and contexts, then the value classes.
  registerSessionClass(m);        // Session
  registerRemoteSessionClass(m);   // RemoteSession
  registerConnectionClass(m);      // ConnectionImpl
  registerBaseConnectionClass(m);  // BaseConnectionImpl
  registerRemoteConnectionClass(m);  // RemoteConnectionImpl and its __cv_constant__
  registerContextClass(m);                   // ContextImpl
  registerDefaultSessionConnectionClass(m);  // DefaultSessionConnectionImpl
  registerMetaCodeContextClass(m);  // MetaCodeContextImpl
  registerEmptyContextClass(m);  // EmptyContextImpl
  registerValueClasses(m);  // Constant ... Unknown

  // Module functions, second group.
  registerPartialFunction(m);             // create_partial
  registerValueConstructionFunctions(m);  // convert_*, create_*
  registerServerInfoFunctions(m);  // get_server_info, get_server_version

  // Registration functions of the other subsystems:
  registerBuiltinFunctions(m);  // _abs ... _zscore: the builtin engine functions
  registerExceptions(m);
  registerSerialization(m);       // dump, load, dumps, loads
  registerFunctionInspection(m);  // check_aggregate_function, check_builtin_function, check_is_nothing, get_function_info
  registerEnumConstants(m);  // create_type_enum, create_array_type_enum, create_form_enum and the constants
  registerDatabaseBindings(m);  // StorageType, OLTPConnectionImpl, CatalogConnectionImpl, SchemaImpl
  registerStreamingBindings(m);  // stream tables, subscriptions, topics
  registerStreamEngineBindings(m);  // _create_engine, EngineType, StreamEngine and its five classes

  // Module functions, third group.
  registerPluginInfoFunctions(m);  // get_plugin_info, get_plugin_version

  // The backtest plugin functions, then the matching-engine simulator.
  registerBacktestBindings(m);         // plugin_backtest_setUniverse ... plugin_backtest_appendEndMarker
  registerMatchingEngineSimulator(m);  // MatchingEngineSimulator, createMatchingEngineSimulator

  // Not part of the user-facing interface: direct access to the conversion steps and
  // the module core's internals for the tests.
  registerConversionTesting(m);
  registerRuntimeTesting(m);
  registerValuesTesting(m);

  // Last, once every class is known: objects whose __init__ never ran raise when used,
  // and the __init__ of a base class refuses objects of its derived classes.
  guardInitialization(m);
}

}  // namespace pybind_velmora
