// The natural logarithm of many doubles at once. On processors with AVX2 and FMA it is
// the C library's vector logarithm (glibc's libmvec, four values per call), within 2 ulp
// of the exact value where the scalar log is within 1; every value goes through the
// same routine (the last few padded), so that a value's logarithm never depends on
// where it stands or how many are taken together. Elsewhere it is the scalar log.
// A null or NaN gives the null, as in every other math function; the rest are the
// scalar log's: log(0) is -inf, log of a negative number NaN, log(inf) inf.
#pragma once

#include "engine/types/data_type.h"

namespace vlm::kernels {

void vectorLog(const double* x, INDEX n, double* out);

}  // namespace vlm::kernels
