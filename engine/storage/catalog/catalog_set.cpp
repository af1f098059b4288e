/*
 * Holds the catalogs in memory and turns them into file bytes and back; reading and writing the
 * file is left to the callers. Lookups scan catalogs_ from the front, and changes to an existing
 * catalog go through require, so an unknown name throws before anything is altered. A refused
 * change leaves the set as it was. encode and decode must handle the same fields in the same
 * order, and decode refuses any format version but its own.
 */
#include "engine/storage/catalog/catalog_set.h"

#include <algorithm>

#include "engine/storage/partitioned/meta_codec.h"
#include "engine_support/exceptions.h"

namespace vlm::storage {

namespace catalog_set_detail {
constexpr char kCatalogMagic[] = "VLMCAT\x01";
constexpr int kCatalogFormatVersion = 1;

[[noreturn]] void throwSchemaExists(const std::string& schema, const std::string& catalog) {
  throw RuntimeException("Schema '" + schema + "' already exists in catalog '" + catalog + "'.");
}
}  // namespace catalog_set_detail

using namespace catalog_set_detail;

const CatalogEntry* CatalogSet::find(const std::string& catalog) const {
  for (const CatalogEntry& c : catalogs_)
    if (c.name == catalog) return &c;
  return nullptr;
}

const CatalogEntry& CatalogSet::require(const std::string& catalog) const {
  if (const CatalogEntry* c = find(catalog)) return *c;
  throw RuntimeException("Catalog '" + catalog + "' does not exist.");
}

// The reference points into catalogs_, so it must not be kept across addCatalog or removeCatalog,
// which can move the entries.
CatalogEntry& CatalogSet::mutableRequire(const std::string& catalog) { return const_cast<CatalogEntry&>(require(catalog)); }

void CatalogSet::addCatalog(const std::string& catalog) {
  if (find(catalog)) throw RuntimeException("Catalog '" + catalog + "' already exists.");
  catalogs_.push_back(CatalogEntry{catalog, {}});
}

void CatalogSet::removeCatalog(const std::string& catalog) {
  if (!require(catalog).schemas.empty()) throw RuntimeException("Catalog '" + catalog + "' still has schemas.");
  std::erase_if(catalogs_, [&](const CatalogEntry& c) { return c.name == catalog; });
}

void CatalogSet::addSchema(const std::string& catalog, const std::string& dbUrl, const std::string& schema) {
  CatalogEntry& target = mutableRequire(catalog);
  for (const SchemaEntry& s : target.schemas)
    if (s.name == schema) throwSchemaExists(schema, catalog);
  for (const CatalogEntry& c : catalogs_)
    for (const SchemaEntry& s : c.schemas)
      if (s.dbUrl == dbUrl) throwSchemaExists(s.name, c.name);
  target.schemas.push_back(SchemaEntry{schema, dbUrl});
}

void CatalogSet::removeSchema(const std::string& catalog, const std::string& schema) {
  CatalogEntry& target = mutableRequire(catalog);
  if (std::erase_if(target.schemas, [&](const SchemaEntry& s) { return s.name == schema; }) == 0)
    throw RuntimeException("Schema '" + schema + "' does not exist in catalog '" + catalog + "'.");
}

// Finding no match is no error here, unlike in removeSchema: the result is 0.
int CatalogSet::removeSchemasOf(const std::string& dbUrl) {
  size_t removed = 0;
  for (CatalogEntry& c : catalogs_) removed += std::erase_if(c.schemas, [&](const SchemaEntry& s) { return s.dbUrl == dbUrl; });
  return static_cast<int>(removed);
}

std::string CatalogSet::encode() const {
  MetaWriter w;
  w.i32(kCatalogFormatVersion);
  w.i32(static_cast<int>(catalogs_.size()));
  for (const CatalogEntry& c : catalogs_) {
    w.text(c.name);
    // The count precedes the schemas because decode needs it to know how many name and dbUrl pairs
    // follow.
    w.i32(static_cast<int>(c.schemas.size()));
    for (const SchemaEntry& s : c.schemas) {
      w.text(s.name);
      w.text(s.dbUrl);
    }
  }
  return w.framed(kCatalogMagic);
}

CatalogSet CatalogSet::decode(const std::string& file, const std::string& path) {
  MetaReader r = MetaReader::framed(file, kCatalogMagic, "catalog file '" + path + "'");
  int version = r.i32();
  if (version != kCatalogFormatVersion) r.fail("its format version " + std::to_string(version) + " is unknown");
  CatalogSet set;
  int catalogs = r.i32();
  // A count of -1 would otherwise skip the loop just as 0 does.
  if (catalogs < 0) r.fail("it has a negative count");
  for (int i = 0; i < catalogs; ++i) {
    CatalogEntry c{r.text(), {}};
    int schemas = r.i32();
    if (schemas < 0) r.fail("it has a negative count");
    for (int k = 0; k < schemas; ++k) {
      std::string name = r.text();
      c.schemas.push_back(SchemaEntry{std::move(name), r.text()});
    }
    set.catalogs_.push_back(std::move(c));
  }
  if (!r.atEnd()) r.fail("it has bytes after its last catalog");
  return set;
}

}  // namespace vlm::storage
