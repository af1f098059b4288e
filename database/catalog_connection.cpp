/*
 * Runs catalog operations as engine functions and short scripts in a session created for the
 * connection. connect() sets the session's default catalog, and later operations read the catalog
 * back from the session, so they follow a change made there. Opening or dropping a schema first
 * resolves its name to a database path and then works on that path. The CatalogSchema objects
 * handed out share the session.
 */
#include "database/catalog_connection.h"

#include <cstdio>

#include "engine/runtime/velmora_lib.h"
#include "engine/util/util.h"
#include "module/exceptions.h"
#include "module/runtime.h"
#include "module/value_bridge.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace catalog_connection_detail {

const char* const kCurrentCatalogScript = "getCurrentCatalog()";
// This script and the next evaluate to a function definition, which is then called with the names
// as arguments. A quote inside a name therefore stays data and cannot change the script text.
const char* const kSchemaListScript = "def (catalog) {return exec schema from getSchemaByCatalog(catalog)}";
// The right side of the comparison is the parameter, the left side the column.
const char* const kSchemaUrlScript =
    "def (catalog, schema) {return exec dbUrl from getSchemaByCatalog(catalog) where schema=schema}";

vlm::ConstantPtr catalogString(const std::string& value) { return vlm::Util::createString(value); }

}  // namespace catalog_connection_detail

using namespace catalog_connection_detail;

// The connection object is built last, so a missing catalog or a failing engine call throws before
// one exists.
std::shared_ptr<CatalogConnection> CatalogConnection::connect(const std::string& catalog) {
  checkRuntimeInitialized();
  vlm::SessionPtr session = vlm::VelmoraLib::createSession();
  if (!callFunctionIn(session, "existsCatalog", {catalogString(catalog)})->getBool())
    throw BindOperationalException("The catalog [" + catalog + "] does not exist.");
  callFunctionIn(session, "setDefaultCatalog", {catalogString(catalog)});
  auto connection = std::make_shared<CatalogConnection>();
  connection->setSession(std::move(session));
  return connection;
}

// Makes no runtime check of its own; schemaNames, schemaPath and createSchema each check before
// calling it.
vlm::ConstantPtr CatalogConnection::currentCatalog() { return runScriptIn(session_, kCurrentCatalogScript); }

vlm::ConstantPtr CatalogConnection::schemaNames() {
  runtime_.check();
  vlm::ConstantPtr catalog = currentCatalog();
  return callDefinitionIn(session_, runScriptIn(session_, kSchemaListScript), {catalog});
}

vlm::ConstantPtr CatalogConnection::schemaPath(const std::string& name) {
  runtime_.check();
  vlm::ConstantPtr catalog = currentCatalog();
  vlm::ConstantPtr paths =
      callDefinitionIn(session_, runScriptIn(session_, kSchemaUrlScript), {catalog, catalogString(name)});
  // An unknown schema shows up as an empty result, and get(0) below needs at least one element.
  if (paths->size() == 0)
    throw BindOperationalException("The schema [" + name + "] does not exist in catalog [" + catalog->getString() + "].");
  return paths->get(0);
}

py::list CatalogConnection::listSchema() { return textVectorToList(schemaNames()); }

bool CatalogConnection::existsSchema(const std::string& name) { return textVectorHolds(schemaNames(), name); }

void CatalogConnection::dropSchema(const std::string& name) {
  // Throws for an unknown schema, so dropDatabase is not reached with a missing path.
  vlm::ConstantPtr path = schemaPath(name);
  callFunctionIn(session_, "dropDatabase", {path});
}

CatalogSchema CatalogConnection::getSchema(const std::string& name) {
  vlm::ConstantPtr path = schemaPath(name);
  return CatalogSchema(callFunctionIn(session_, "database", {path}), session_, runtime_);
}

CatalogSchema CatalogConnection::createSchema(const py::kwargs& kwargs) {
  // Every keyword is looked up (KeyError for a missing one) and converted before the
  // engine is called.
  const char* const keys[] = {"url", "engine", "partition_type", "partition_scheme", "locations", "atomic"};
  // Positions follow keys, so found[1] is the engine and found[5] is atomic; a reordered key list
  // needs the same change in the conversions below.
  py::object found[6];
  for (int i = 0; i < 6; ++i) found[i] = kwargs[py::str(keys[i])];
  vlm::ConstantPtr url = toEngineValue(found[0]), engine = toEngineValue(found[1]),
                   partitionType = toEngineValue(found[2]), partitionScheme = toEngineValue(found[3]),
                   locations = toEngineValue(found[4]), atomic = toEngineValue(found[5]);
  runtime_.check();
  vlm::ConstantPtr catalog = currentCatalog();
  char epoch[32];
  std::snprintf(epoch, sizeof(epoch), "%lld", vlm::Util::getEpochTime());
  std::string path = "dfs://__" + catalog->getString() + "_" + url->getString() + "_" + epoch + "__";
  // The engine function's argument order differs from the keyword order: engine is the second
  // keyword but the fifth argument.
  vlm::ConstantPtr handle = callFunctionIn(session_, "database",
                                           {catalogString(path), partitionType, partitionScheme, locations, engine, atomic});
  // Runs after the database call because the schema is entered with the path of that database.
  callFunctionIn(session_, "createSchema", {catalog, catalogString(path), url});
  return CatalogSchema(handle, session_, runtime_);
}

}  // namespace pybind_velmora
