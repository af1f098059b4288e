// Member access on engine values wrapped as Unknown that are instances of script
// classes (messages, contexts and results of compiled strategies among them):
// inst.x, inst.x = 5, inst["type"], inst[0], dir(inst). Other Unknown values keep
// Python's default attribute behaviour.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

class CorvalithConstant;
class CorvalithUnknown;

// Adds __getattr__, __setattr__, __getitem__, __setitem__ and __dir__ to Unknown.
void addInstanceMemberAccess(pybind11::class_<CorvalithUnknown, CorvalithConstant>& unknown);

}  // namespace pybind_velmora
