// The catalogs of a data root as one value: catalogs in creation order, each with its
// schemas in creation order, each schema naming the database (dfs://<name>) behind
// it. The changes check their rules and refuse with the engine's texts; the file form
// is the storage metadata framing (magic, fields, CRC32C).
#pragma once

#include <string>
#include <vector>

namespace vlm::storage {

struct SchemaEntry {
  std::string name;
  std::string dbUrl;
};

struct CatalogEntry {
  std::string name;
  std::vector<SchemaEntry> schemas;
};

class CatalogSet {
 public:
  const std::vector<CatalogEntry>& catalogs() const noexcept { return catalogs_; }
  // The catalog of that name, or null.
  const CatalogEntry* find(const std::string& catalog) const;
  // The catalog of that name: "Catalog '<n>' does not exist." when there is none.
  const CatalogEntry& require(const std::string& catalog) const;

  // "Catalog '<n>' already exists."
  void addCatalog(const std::string& catalog);
  // "Catalog '<n>' does not exist.", "Catalog '<n>' still has schemas."
  void removeCatalog(const std::string& catalog);
  // A schema of `catalog` for the database `dbUrl`. A name the catalog has, or a
  // database some schema already stands for: "Schema '<s>' already exists in catalog
  // '<c>'." (naming the schema that is there).
  void addSchema(const std::string& catalog, const std::string& dbUrl, const std::string& schema);
  // "Schema '<s>' does not exist in catalog '<c>'."
  void removeSchema(const std::string& catalog, const std::string& schema);
  // Removes every schema, of any catalog, that stands for the database `dbUrl`; the
  // number removed.
  int removeSchemasOf(const std::string& dbUrl);

  std::string encode() const;
  // `path` names the file in errors ("Corrupt catalog file '<path>': ...").
  static CatalogSet decode(const std::string& file, const std::string& path);

 private:
  CatalogEntry& mutableRequire(const std::string& catalog);

  std::vector<CatalogEntry> catalogs_;
};

}  // namespace vlm::storage
