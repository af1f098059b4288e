// The storage settings of the start-up options, with their defaults. Directories are
// only named here: nothing is created on disk until something is stored there.
// Relative directories are taken under the home directory.
#pragma once

#include <string>

namespace vlm::storage_settings {

std::string dataRoot();        // -dataRoot, else <home>/data
std::string persistenceDir();  // -persistenceDir, else <home>/streams
int subscriptionWorkers();     // -subscriptionWorkers, else 2
long long subscriptionQueueLimit();  // -subscriptionQueueLimit, else 10,000,000
int persistenceWorkers();      // -persistenceWorkers, else 1
long long dbWriteTimeoutSeconds();  // -dbWriteTimeout, else 30: how long a write waits for another process's

}  // namespace vlm::storage_settings
