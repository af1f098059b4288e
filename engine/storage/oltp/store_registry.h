// The process-wide registry of open stores: one core per resolved path, shared by every
// DB object of the process that names it, so a reopen works whether or not an earlier
// DB object has been collected. A core closes when its last holder goes, or when the
// engine runtime stops.
#pragma once

#include <memory>
#include <string>

#include "engine/storage/oltp/db_option.h"
#include "engine/storage/oltp/store_core.h"

namespace vlm::oltp {

// The open core of `path`, opened (and recovered) when the process has none. A second
// open with other store options: "The store '<path>' is already open with other
// options."; a writable open of a core opened read-only makes it writable.
std::shared_ptr<StoreCore> openStore(const std::string& path, const DBOption& options);
// Closes every open core (the runtime stops): their objects refuse further use. Throws
// the first failure ("Closing the store <path> failed: ...") once every core is closed.
void closeAllStores();
// The failure of the close that the calling thread ran last as it let go of the last
// holder of a core ("" when it closed, or when none closed since the last call).
std::string takeCloseFailure() noexcept;

}  // namespace vlm::oltp
