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

// The stride-2 ring's step to output row oy, which reads input rows top + 0,
// 1, 2 (top = 2 oy - pad_top) from ring[0..2]: the first output row fills all
// three; every later one keeps the previous third row as its first and fills
// the other two. fill(row, iy) splits input row iy into `row`.
template <class Fill>
static inline void fast3x3_s2_ring_step(float* (&ring)[3], int32_t oy, int32_t top, const Fill& fill) {
    if (oy == 0) {
        fill(ring[0], top);
    } else {
        float* reuse = ring[2];
        ring[2] = ring[0];
        ring[0] = reuse;
    }
    fill(ring[1], top + 1);
    fill(ring[2], top + 2);
}

// The input rows the next output row of a stride-2 ring splits (top + 3 and
// top + 4, those inside the input), as one byte range [*begin, *end) of the
// NHWC source (float or 8-bit); empty at the last output row.
static inline void fast3x3_s2_next_rows(const ConvKernelArgs& a, int32_t oy, int32_t top, const char** begin,
                                        const char** end) {
    const ConvGeometry& g = a.g;
    *begin = *end = nullptr;
    const int32_t first = top + 3 > 0 ? top + 3 : 0;
    const int32_t last = top + 4 < g.in_h - 1 ? top + 4 : g.in_h - 1;
    if (oy + 1 >= g.out_h || first > last) return;
    const int64_t row_bytes = int64_t(g.in_w) * g.in_c * (a.src != nullptr ? 4 : 1);
    const char* base = a.src != nullptr ? reinterpret_cast<const char*>(a.src) : reinterpret_cast<const char*>(a.src_u8);
    *begin = base + first * row_bytes;
    *end = base + (last + 1) * row_bytes;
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
