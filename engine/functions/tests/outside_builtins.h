// Builtins that reach outside the process or change it for everyone: files, databases,
// sockets, sleeping, logs, printing and shared objects. Harnesses that call builtins with
// generated arguments (the awkward-argument sweep, the fuzz targets) leave them out.
#pragma once

#include <initializer_list>

namespace vlm::test_support {

inline constexpr std::initializer_list<const char*> kOutsideBuiltins = {
    "loadNpy",   "loadNpz",         "saveAsNpy",   "loadRecord", "extractTextSchema",   "loadText",
    "ploadText", "saveText",        "saveTextFile", "exists",    "sleep",               "share",
    "syncDict",  "writeLog",        "writeLogLevel", "xdb",      "remoteRun",           "remoteRunCompatible",
    "remoteRunWithCompression",     "runSQL",      "loadModel",  "saveModel",           "print",
    "setRandomSeed", "setGlobalFalcoreCompilable",
    // partitioned databases on disk
    "database", "dropDatabase", "dropTable", "createPartitionedTable", "createDimensionTable", "loadTable",
    "getTables", "existsDatabase", "existsTable", "truncate",
    // catalogs, kept in a file of the data root
    "createCatalog", "existsCatalog", "dropCatalog", "getAllCatalogs", "setDefaultCatalog", "createSchema",
    "dropSchema", "getSchemaByCatalog"};

}  // namespace vlm::test_support
