// Fused activations on vector registers, for kernel bodies compiled for an
// instruction set. Include only from simd/*_<isa>.cpp files; every function
// is static so each file gets its own copy for its own flags.
//
// Kinds (FusedActivation): 1 max(x, 0); 2 min(max(x, 0), clip_max);
// 6 max(x, 0) + alpha * min(x, 0); any other kind leaves the data unchanged.
// The 4-lane form multiplies and then adds for kind 6; the 8-lane form uses
// one fused multiply-add.
#pragma once

#include <immintrin.h>

#include "libTavroAI/core/kernel_prologue.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

// One element, for the remainders of vector loops; the same operations as
// apply_fused_activation (kernel_prologue.h), which baseline code calls.
static inline float fused_act1(float x, const FusedActivation& act) {
    const float pos = x > 0.f ? x : 0.f;
    switch (act.kind) {
        case 1:
            return pos;
        case 2:
            return pos < act.clip_max ? pos : act.clip_max;
        case 6: {
            const float neg = x < 0.f ? x : 0.f;
            return pos + act.alpha * neg;
        }
        default:
            return x;
    }
}

// 4 lanes (SSE).
static inline __m128 fused_act4(__m128 v, const FusedActivation& act) {
    switch (act.kind) {
        case 1:
            return _mm_max_ps(v, _mm_setzero_ps());
        case 2:
            return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(act.clip_max));
        case 6: {
            const __m128 pos = _mm_max_ps(v, _mm_setzero_ps());
            const __m128 neg = _mm_min_ps(v, _mm_setzero_ps());
            return _mm_add_ps(pos, _mm_mul_ps(_mm_set1_ps(act.alpha), neg));
        }
        default:
            return v;
    }
}

#if defined(__AVX__) && defined(__FMA__)
// 8 lanes (AVX + FMA: the AVX2 kernels, and the hand-tuned AVX + FMA
// depthwise unit through depthwise_conv_loops.h).
static inline __m256 fused_act8(__m256 v, const FusedActivation& act) {
    switch (act.kind) {
        case 1:
            return _mm256_max_ps(v, _mm256_setzero_ps());
        case 2:
            return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(act.clip_max));
        case 6: {
            const __m256 pos = _mm256_max_ps(v, _mm256_setzero_ps());
            const __m256 neg = _mm256_min_ps(v, _mm256_setzero_ps());
            return _mm256_fmadd_ps(_mm256_set1_ps(act.alpha), neg, pos);
        }
        default:
            return v;
    }
}
#endif

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
