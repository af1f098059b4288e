// The script functions of the catalogs: createCatalog, existsCatalog, dropCatalog,
// getAllCatalogs, setDefaultCatalog, getCurrentCatalog, createSchema, dropSchema,
// getSchemaByCatalog, and dropDatabase, which removes the catalog entries that name a
// database before the database itself.
#include <memory>
#include <string>
#include <vector>

#include "engine/functions/registry.h"
#include "engine/runtime/session.h"
#include "engine/storage/catalog/catalog_file.h"
#include "engine/storage/fs/names.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/database_functions.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::storage {

namespace catalog_functions_detail {

// Throws instead of returning null, so callers can use the reference directly. `function` serves
// only the message.
Session& sessionOf(Heap* heap, const char* function) {
  if (!heap || !heap->getSession()) throw RuntimeException(std::string(function) + " needs a session.");
  return *heap->getSession();
}

// The vector starts at size 0 with room for all the texts. Without texts the append is skipped and
// the result is an empty STRING vector, not a null.
VectorPtr textVector(const std::vector<std::string>& texts) {
  VectorPtr out = Util::createVector(DT_STRING, 0, static_cast<INDEX>(texts.size()));
  if (!texts.empty()) out->appendString(texts.data(), static_cast<int>(texts.size()));
  return out;
}

// The name is checked before updateCatalogs takes the lock, so a bad name costs no wait and leaves
// the file alone.
ConstantPtr createCatalogFn(Heap*, std::vector<ConstantPtr>& a) {
  std::string name = textArgument("createCatalog", "the catalog name", a[0]);
  checkIdentifierName("catalog", name);
  updateCatalogs([&](CatalogSet& catalogs) { catalogs.addCatalog(name); });
  return Util::voidConstant();
}

// The name's form is not checked here: a name that is not found simply gives false.
ConstantPtr existsCatalogFn(Heap*, std::vector<ConstantPtr>& a) {
  std::string name = textArgument("existsCatalog", "the catalog name", a[0]);
  return Util::createBool(readCatalogs()->find(name) != nullptr);
}

// removeCatalog works on the set read under the lock, so it sees schemas that another process
// added just before. If it throws, the stored file stays as it was.
ConstantPtr dropCatalogFn(Heap*, std::vector<ConstantPtr>& a) {
  std::string name = textArgument("dropCatalog", "the catalog name", a[0]);
  updateCatalogs([&](CatalogSet& catalogs) { catalogs.removeCatalog(name); });
  return Util::voidConstant();
}

ConstantPtr getAllCatalogsFn(Heap*, std::vector<ConstantPtr>&) {
  std::vector<std::string> names;
  // Held while the loop runs: a concurrent change may replace the cached catalogs.
  std::shared_ptr<const CatalogSet> catalogs = readCatalogs();
  for (const CatalogEntry& c : catalogs->catalogs()) names.push_back(c.name);
  return textVector(names);
}

ConstantPtr setDefaultCatalogFn(Heap* heap, std::vector<ConstantPtr>& a) {
  std::string name = textArgument("setDefaultCatalog", "the catalog name", a[0]);
  // Called for its check alone, before the session is touched.
  readCatalogs()->require(name);
  // Only the name is kept, and only in this session; the catalog file is not written.
  sessionOf(heap, "setDefaultCatalog").setCurrentCatalog(name);
  return Util::voidConstant();
}

// Answers from the session alone, without reading the catalog file.
ConstantPtr getCurrentCatalogFn(Heap* heap, std::vector<ConstantPtr>&) {
  return Util::createString(sessionOf(heap, "getCurrentCatalog").getCurrentCatalog());
}

ConstantPtr createSchemaFn(Heap*, std::vector<ConstantPtr>& a) {
  std::string catalog = textArgument("createSchema", "the catalog name", a[0]);
  std::string dbUrl = textArgument("createSchema", "dbUrl", a[1]);
  std::string schema = textArgument("createSchema", "the schema name", a[2]);
  // A schema's name goes through the check for database names, not the identifier check that
  // createCatalogFn uses.
  checkDatabaseName("schema", schema);
  // The returned name is dropped; the call is there to reject a malformed path before the lock is
  // taken.
  databaseNameOf(dbUrl);
  updateCatalogs([&](CatalogSet& catalogs) {
    // Comes first, so an unknown catalog is reported ahead of a missing database.
    catalogs.require(catalog);
    // Checked under the lock: a dropDatabase holds it until the directory is gone.
    if (!Database::exists(dbUrl)) throw RuntimeException("Database '" + dbUrl + "' does not exist.");
    catalogs.addSchema(catalog, dbUrl, schema);
  });
  return Util::voidConstant();
}

// Takes the catalog as well as the schema, because schemas are removed per catalog. Only the
// catalog entry is edited; the database it names is not opened.
ConstantPtr dropSchemaFn(Heap*, std::vector<ConstantPtr>& a) {
  std::string catalog = textArgument("dropSchema", "the catalog name", a[0]);
  std::string schema = textArgument("dropSchema", "the schema name", a[1]);
  updateCatalogs([&](CatalogSet& catalogs) { catalogs.removeSchema(catalog, schema); });
  return Util::voidConstant();
}

ConstantPtr getSchemaByCatalogFn(Heap*, std::vector<ConstantPtr>& a) {
  std::string catalog = textArgument("getSchemaByCatalog", "the catalog name", a[0]);
  // Keeps the set alive for `entry`, which refers into it. Calling require on the temporary from
  // readCatalogs() could leave that reference dangling once another thread replaces the cached
  // set.
  std::shared_ptr<const CatalogSet> catalogs = readCatalogs();
  const CatalogEntry& entry = catalogs->require(catalog);
  std::vector<std::string> names, urls;
  names.reserve(entry.schemas.size());
  urls.reserve(entry.schemas.size());
  // Both lists are filled in the same pass, so row i of the two columns describes the same schema.
  // A catalog without schemas gives a table of no rows.
  for (const SchemaEntry& s : entry.schemas) {
    names.push_back(s.name);
    urls.push_back(s.dbUrl);
  }
  return Util::createTable({"schema", "dbUrl"}, {textVector(names), textVector(urls)});
}

// The catalog entries go first, under the catalog lock, which is held until the
// directory has been renamed away: a crash in between leaves a database that no
// schema names, never a schema whose database is gone.
ConstantPtr dropDatabaseFn(Heap*, std::vector<ConstantPtr>& a) {
  std::string url = textArgument("dropDatabase", "the path", a[0]);
  // The callback hands its CatalogUpdate back as the guard, so the lock lasts as long as
  // Database::drop keeps that guard.
  Database::drop(url, [&url]() -> Database::DropGuard {
    // Shared, because a CatalogUpdate can't be copied and has to outlive this callback.
    auto update = std::make_shared<CatalogUpdate>();
    update->catalogs().removeSchemasOf(url);
    // Must be called explicitly: letting a CatalogUpdate go releases the lock but does not write
    // its edits. When no schema named the database, the bytes are unchanged and nothing is
    // written, yet the lock is still held.
    update->store();
    return update;
  });
  return Util::voidConstant();
}

// The two numbers are the least and greatest argument counts. The functions index `a` without
// checking its size, so the counts must cover what they read: createSchemaFn uses a[0] to a[2] and
// is registered with 3 and 3. Functions that change the stored catalogs, a database or the session
// carry commandFn(); those that only read do not.
const FunctionRegistrar registrars[] = {
    {"createCatalog", createCatalogFn, 1, 1, {"catalog"}, FunctionFlags::commandFn()},
    {"existsCatalog", existsCatalogFn, 1, 1, {"catalog"}},
    {"dropCatalog", dropCatalogFn, 1, 1, {"catalog"}, FunctionFlags::commandFn()},
    {"getAllCatalogs", getAllCatalogsFn, 0, 0, {}},
    {"setDefaultCatalog", setDefaultCatalogFn, 1, 1, {"catalog"}, FunctionFlags::commandFn()},
    {"getCurrentCatalog", getCurrentCatalogFn, 0, 0, {}},
    {"createSchema", createSchemaFn, 3, 3, {"catalog", "dbUrl", "schemaName"}, FunctionFlags::commandFn()},
    {"dropSchema", dropSchemaFn, 2, 2, {"catalog", "schemaName"}, FunctionFlags::commandFn()},
    {"getSchemaByCatalog", getSchemaByCatalogFn, 1, 1, {"catalog"}},
    {"dropDatabase", dropDatabaseFn, 1, 1, {"directory"}, FunctionFlags::commandFn()},
};

}  // namespace catalog_functions_detail

}  // namespace vlm::storage
