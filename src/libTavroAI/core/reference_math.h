// Small window arithmetic shared by the reference kernels and the vector
// kernels. The functions are static (internal linkage): every file, whatever
// its instruction-set flags, gets its own copy, so the linker never has to
// pick one compiled for another instruction set.
#pragma once

#include <cstdint>

namespace TAVRO_ZOVUVIDE {
namespace core {

// ceil(a / d) for d > 0 and any sign of a.
static inline int32_t ceil_div(int32_t a, int32_t d) { return a >= 0 ? (a + d - 1) / d : -((-a) / d); }

// Filter taps t in [begin, end) whose input position origin + t * dilation
// lies inside [0, extent).
static inline void valid_taps(int32_t origin, int32_t dilation, int32_t extent, int32_t taps, int32_t* begin,
                       int32_t* end) {
    int32_t b = ceil_div(-origin, dilation);
    int32_t e = ceil_div(extent - origin, dilation);
    *begin = b < 0 ? 0 : b;
    *end = e < taps ? e : taps;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
