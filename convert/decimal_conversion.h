// Python decimal.Decimal values to raw engine decimals and back. The conversion works
// on the Decimal's sign, digits and exponent, never through a float, so every digit
// that fits arrives exactly; digits beyond the target scale are truncated.
#pragma once

#include <pybind11/pybind11.h>

#include "engine/types/data_type.h"

namespace pybind_velmora::converter {

// The raw value (the number times 10^scale) of a Decimal for a decimal of `type`
// (DECIMAL32, DECIMAL64 or DECIMAL128). A scale of none takes the Decimal's own
// (never below 0: 1E+3 is 1000 at scale 0). NaN and the infinities give the width's
// null and set `hasNull` (which is never cleared). A magnitude beyond the width raises
// "Decimal math overflow.".
vlm::int128 decimalFromPython(pybind11::handle value, int type, int scale, bool& hasNull);

// A decimal.Decimal of the raw value at `scale` (exactly `scale` fraction digits).
pybind11::object decimalToPython(vlm::int128 raw, int scale);

}  // namespace pybind_velmora::converter
