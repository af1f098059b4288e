// One-line descriptions of the catalog builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::storage::catalog_descriptions {

const FunctionDescriptions descriptions{
    {"createCatalog", "Creates a catalog, a named group of schemas."},
    {"createSchema", "Adds a schema to a catalog: a name for an existing database."},
    {"dropCatalog", "Removes a catalog that has no schemas left."},
    {"dropDatabase", "Removes a database, the catalog schemas that name it, and everything stored in it."},
    {"dropSchema", "Removes a schema from a catalog; its database stays."},
    {"existsCatalog", "Whether a catalog of that name exists."},
    {"getAllCatalogs", "The names of all catalogs, in the order they were created."},
    {"getCurrentCatalog", "The session's current catalog, or an empty string when it has none."},
    {"getSchemaByCatalog", "A table of a catalog's schemas and their database paths, in the order they were created."},
    {"setDefaultCatalog", "Makes a catalog the session's current catalog."},
};

}  // namespace vlm::storage::catalog_descriptions
