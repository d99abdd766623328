// Small arithmetic shared by the reference kernels (baseline code only: the
// ISA-compiled kernels must not call these inline helpers).
#pragma once

#include <cstdint>

#include "libTavroAI/core/activation.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

// ceil(a / d) for d > 0 and any sign of a.
inline int32_t ceil_div(int32_t a, int32_t d) { return a >= 0 ? (a + d - 1) / d : -((-a) / d); }

// Filter taps t in [begin, end) whose input position origin + t * dilation
// lies inside [0, extent).
inline void valid_taps(int32_t origin, int32_t dilation, int32_t extent, int32_t taps, int32_t* begin,
                       int32_t* end) {
    int32_t b = ceil_div(-origin, dilation);
    int32_t e = ceil_div(extent - origin, dilation);
    *begin = b < 0 ? 0 : b;
    *end = e < taps ? e : taps;
}

// The activation a producer kernel applies itself: kinds 1, 2 and 6, with the
// arithmetic of the 4-lane kernels (multiply, then add).
inline float apply_fused_activation(const Activation& act, float x) {
    const float pos = x > 0.f ? x : 0.f;
    switch (act.kind) {
        case kActRelu:
            return pos;
        case kActClippedRelu:
            return pos < act.clip_max ? pos : act.clip_max;
        case kActLeakyRelu: {
            const float neg = x < 0.f ? x : 0.f;
            return pos + act.alpha * neg;
        }
        default:
            return x;
    }
}

// Takes the first fused activation this kernel may apply: sets its skip_once
// flag and returns it, or returns null when there is none.
inline const Activation* claim_fused_activation(const Layer& layer) {
    Activation* act = fusable_activation(layer);
    if (act != nullptr) act->skip_once = true;
    return act;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
