// Kernel bodies of Pooling (simd/pooling_<isa>.cpp), reached from the kernel
// members through plain operands. Every body gives exactly the reference
// values: taps are visited in the same row-major order, padded taps are
// skipped (or, in the 3 x 3 stride-2 maximum, stand for the most negative
// float, which changes nothing), and averages use the same reciprocal of the
// same count.
#pragma once

#include "libTavroAI/core/kernel_prologue.h"

namespace TAVRO_ZOVUVIDE {

struct PoolingArgs {
    ConvGeometry g;  // group unused
    const float* src = nullptr;  // NHWC
    float* dst = nullptr;        // NHWC
};

namespace simd {
// Global average: blocks of B channels; the "shifted" forms take any C >= B
// and end their last block at C (overlapping the one before).
void pool_global_avg4_shifted_sse(const PoolingArgs& p);
void pool_global_avg8_sse(const PoolingArgs& p);
void pool_global_avg8_shifted_avx(const PoolingArgs& p);
void pool_global_avg16_avx(const PoolingArgs& p);
// AVX-512: any C, the last block under a lane mask.
void pool_global_avg16_avx512(const PoolingArgs& p);
// Average and maximum over any undilated window; C a multiple of B.
void pool_avg4_sse(const PoolingArgs& p);
void pool_avg8_sse(const PoolingArgs& p);
void pool_avg8_avx(const PoolingArgs& p);
void pool_avg16_avx(const PoolingArgs& p);
void pool_max4_sse(const PoolingArgs& p);
void pool_max8_sse(const PoolingArgs& p);
void pool_max8_avx(const PoolingArgs& p);
void pool_max16_avx(const PoolingArgs& p);
// 3 x 3 stride-2 maximum with top and left padding 1, in blocks of 2 output
// rows x 4 output columns; needs in.h >= 2 out.h, in.w >= 2 out.w, out.h >= 2,
// out.w >= 4; C a multiple of B.
void pool_max3x3_s2_4_sse(const PoolingArgs& p);
void pool_max3x3_s2_8_sse(const PoolingArgs& p);
void pool_max3x3_s2_8_avx(const PoolingArgs& p);
void pool_max3x3_s2_16_avx(const PoolingArgs& p);
}  // namespace simd

}  // namespace TAVRO_ZOVUVIDE
