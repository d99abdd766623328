// The concatenation copy loop over a per-input channel copy of one
// instruction set. Include only from simd/concat_<isa>.cpp: everything here
// has internal linkage.
#pragma once

#include <cstring>

#include "libTavroAI/simd/concat_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

// Copy(o, s, c) copies c floats and returns o + c.
template <float* (*Copy)(float*, const float*, int32_t)>
void concat_copy(const ConcatArgs& a) {
    float* o = a.dst;
    if (a.count == 2) {
        const int32_t c0 = a.channels[0], c1 = a.channels[1];
        for (int64_t p = 0; p < a.pixels; ++p) {
            o = Copy(o, a.src[0] + p * c0, c0);
            o = Copy(o, a.src[1] + p * c1, c1);
        }
    } else if (a.count == 3) {
        const int32_t c0 = a.channels[0], c1 = a.channels[1], c2 = a.channels[2];
        for (int64_t p = 0; p < a.pixels; ++p) {
            o = Copy(o, a.src[0] + p * c0, c0);
            o = Copy(o, a.src[1] + p * c1, c1);
            o = Copy(o, a.src[2] + p * c2, c2);
        }
    } else {
        for (int64_t p = 0; p < a.pixels; ++p)
            for (int32_t i = 0; i < a.count; ++i) {
                const int32_t c = a.channels[i];
                if (c > 0) std::memcpy(o, a.src[i] + p * c, size_t(c) * sizeof(float));
                o += c;
            }
    }
}

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
