// Bodies of the hand-tuned x86 convolution kernels (impl_x86/conv_<family>_
// <isa>.cpp), called by the kernel members of x86::Conv after the shared
// prologue. They need AVX and FMA only, except the _avx512 ones.
//
// Every body reads NHWC input (a.src, or a.src_u8 where noted), writes NHWC
// output, starts its sums at a.bias and applies a fused ReLU when a.act.kind
// is 1. `scratch` is zeroed memory of the size the member computed for the
// kernel (see impl_x86/conv.cpp), null where a kernel needs none.
#pragma once

#include "libTavroAI/core/kernel_prologue.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

// 1 x 1, stride 1, no padding. Weights NHWC_M16 / NHWC_M24 / NHWC_M32.
void conv_fast1x1_b16_avx_fma(const ConvKernelArgs& a, float* scratch);
void conv_fast1x1_b24_avx_fma(const ConvKernelArgs& a, float* scratch);
void conv_fast1x1_b32_avx_fma(const ConvKernelArgs& a, float* scratch);

// 1 x 1, stride 1, no padding, AVX-512F, any channel count. Weights NHWC_M16.
void conv_fast1x1_avx512(const ConvKernelArgs& a, float* scratch);

// 3 x 3 reading the input in place, taps outside the row treated as zero.
// scratch: in_c zeros (the stand-in column for taps outside the row).
void conv_fast3x3_s1_b16_avx_fma(const ConvKernelArgs& a, float* scratch);  // NHWC_M16
void conv_fast3x3_s1_b24_avx_fma(const ConvKernelArgs& a, float* scratch);  // NHWC_M24
void conv_fast3x3_s1_b4_avx_fma(const ConvKernelArgs& a, float* scratch);   // NHWC_M4
void conv_fast3x3_s2_b16_avx_fma(const ConvKernelArgs& a, float* scratch);  // NHWC_M16
void conv_fast3x3_s2_d2_b4_avx_fma(const ConvKernelArgs& a, float* scratch);  // NHWC_M4

// 3 x 3 with any padding and dilation: clipped border pixels one at a time,
// whole taps inside. No scratch.
void conv_fast3x3_any_b16_avx_fma(const ConvKernelArgs& a, float* scratch);  // NHWC_M16, stride_w 1
void conv_fast3x3_any_b4_avx_fma(const ConvKernelArgs& a, float* scratch);   // NHWC_M4

// 3 x 3 on a ring of three planar rows. scratch: fast3x3_ring_floats().
void conv_fast3x3_s2_first_avx_fma(const ConvKernelArgs& a, float* scratch);  // NHCW_M16; float or 8-bit
void conv_fast3x3_out1_in3_avx_fma(const ConvKernelArgs& a, float* scratch);  // NHCW_M1
void conv_fast3x3_out3_in4_avx_fma(const ConvKernelArgs& a, float* scratch);  // HCWN

// AVX-512 (conv_3x3_s2_first_avx512.cpp): the first layer's 3 x 3 stride-2
// kernel with 16 channels per register and 16 columns per group; float or
// 8-bit input, NHCW_M16, fuses ReLU, clipped and leaky ReLU.
// scratch: fast3x3_s2_first_ring_floats_avx512().
void conv_fast3x3_s2_first_avx512(const ConvKernelArgs& a, float* scratch);

// Floats in one planar row of a ring: in_c planes of fast3x3_plane_stride().
// Plain arithmetic, inline and identical in every file.
static inline int64_t fast3x3_plane_stride(int32_t in_w) {
    // in_w values between padding zeros, rounded up to whole 8-float vectors
    // with one vector to spare for the loads that start near the end.
    return (int64_t(in_w) + 2 + 7) / 8 * 8 + 8;
}
static inline int64_t fast3x3_ring_floats(int32_t in_w, int32_t in_c) {
    return 3 * int64_t(in_c) * fast3x3_plane_stride(in_w);
}

// The AVX-512 ring's plane: in_w values and the padding either side, whole
// 16-float vectors with one to spare.
static inline int64_t fast3x3_s2_first_plane_stride_avx512(int32_t in_w) {
    return (int64_t(in_w) + 2 + 15) / 16 * 16 + 16;
}
static inline int64_t fast3x3_s2_first_ring_floats_avx512(int32_t in_w, int32_t in_c) {
    return 3 * int64_t(in_c) * fast3x3_s2_first_plane_stride_avx512(in_w);
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
