// The natural logarithm of many doubles at once. On processors with AVX-512 it is the C
// library's vector logarithm of eight values per call (glibc's libmvec), with AVX2 and
// FMA its four-value form, within 2 ulp of the exact value where the scalar log is within
// 1; on one machine every value goes through the same routine (the last few padded), so
// that a value's logarithm never depends on where it stands or how many are taken
// together (the last bits may differ between the three kinds of processor). Elsewhere it
// is the scalar log. A null or NaN gives the null, as in every other math function; the
// rest are the scalar log's: log(0) is -inf, log of a negative number NaN, log(inf) inf.
#pragma once

#include "engine/types/data_type.h"

namespace vlm::kernels {

void vectorLog(const double* x, INDEX n, double* out);

}  // namespace vlm::kernels
