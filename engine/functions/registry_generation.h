// A count of the changes to the builtin registry (engine/functions/registry.h): it moves
// whenever a name is registered, replaced or removed. A caller that keeps a function it
// found there by name (a script call of a namespaced function) takes it again once the
// count moved. Declared on its own so that those callers need not include the registry.
#pragma once

#include <cstdint>

namespace vlm {

uint64_t functionRegistryGeneration() noexcept;

}  // namespace vlm
