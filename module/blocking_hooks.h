// The hooks of the engine's BlockingRegion: a thread that waits inside the engine lets
// go of the interpreter lock while it waits, when it holds it, and takes it back after.
#pragma once

namespace pybind_velmora {

void installBlockingHooks();

}  // namespace pybind_velmora
