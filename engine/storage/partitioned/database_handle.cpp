/*
 * Builds and destroys the database handle, which takes over the path, domain and shared database
 * it is given, unchecked.
 */
#include "engine/storage/partitioned/database_handle.h"

#include "engine/storage/partitioned/database.h"

namespace vlm {

SystemHandle::SystemHandle(std::string path, DomainPtr domain, std::shared_ptr<storage::Database> database)
    : Handle(DATABASE_HANDLE), path_(std::move(path)), domain_(std::move(domain)), database_(std::move(database)) {}

SystemHandle::~SystemHandle() = default;

}  // namespace vlm
