// One number converted as convertRaw converts it, without its dispatch over every type
// (the casts of script code convert one scalar at a time).
#pragma once

namespace vlm::ops {

// One INT, LONG or DOUBLE value at `src` converted to another of these types into `dst`
// by the loop convertRaw runs for them (null stays null, a value out of range becomes
// null, a floating value is truncated toward zero). False, nothing written, for any
// other pair of types or for one type to itself.
bool convertNumberRaw(int from, const void* src, int to, void* dst);

}  // namespace vlm::ops
