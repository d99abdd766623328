// 3 x 3 convolution kernels that read the input in place: filter rows are
// clipped at the top and bottom, and a tap column outside the input row
// reads from a column of zeros instead of a padded copy of the input.
// Register blocks: NV vectors of output channels (weights NHWC_M<B>,
// [block][y][x][i][B]) x NP output columns; output column ox + p, tap x
// reads input column (ox + p) * SW - pad_left + x * DW.
//
//   fast3x3_s1_b16    16 x 4, stride 1     (window of 6 columns)
//   fast3x3_s1_b24    24 x 3, stride 1     (window of 5 columns)
//   fast3x3_s1_b4      4 x 6, stride 1     (window of 8 columns, 4 lanes)
//   fast3x3_s2_b16    16 x 4, stride 2     (window of 9 columns)
//   fast3x3_s2_d2_b4   4 x 6, stride 2 and dilation 2 across (every second
//                      column of a window of 15, 4 lanes)
//
// The selection guarantees out.w >= NP: the last group of a row moves back
// to end at out.w instead of running past it.
#include "libTavroAI/core/kernel_geometry.h"
#include "libTavroAI/impl_x86/conv_3x3_vec_avx_fma.h"
#include "libTavroAI/impl_x86/conv_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

template <class V, int NV, int NP, int SW, int DW>
void edge3x3(const ConvKernelArgs& a, const float* zeros) {
    using T = typename V::type;
    constexpr int B = NV * V::kLanes;
    constexpr int NCOL = (NP - 1) * SW + 2 * DW + 1;  // window width in input columns
    // Keep the block's 3 x NV tap weights in registers and broadcast each
    // window column once when that fits beside the accumulators; otherwise
    // walk the taps and broadcast per tap.
    constexpr bool kColumnsOuter = NV * NP + 3 * NV <= 15;
    const ConvGeometry& g = a.g;
    const int64_t ic = g.in_c, oc = g.out_c;
    const int64_t tap_floats = ic * B;  // one (y, x) of a packed block
    const int32_t blocks = channel_blocks<V, NV>(oc);
    const bool relu = a.act.kind == 1;

    for (int32_t oy = 0; oy < g.out_h; ++oy) {
        const int32_t r0 = oy * g.stride_h - g.pad_top;
        int32_t y0, y1;
        core::valid_taps(r0, g.dilation_h, g.in_h, 3, &y0, &y1);
        for (int32_t group = 0; group < g.out_w; group += NP) {
            const int32_t ox = group + NP <= g.out_w ? group : g.out_w - NP;
            const int32_t c_first = ox * SW - g.pad_left;
            for (int32_t b = 0; b < blocks; ++b) {
                const ChannelBlock<V, NV> cb(b, oc, a.weights, 9 * tap_floats);
                Block<V, NV> acc[NP];
#pragma GCC unroll 8
                for (int p = 0; p < NP; ++p) acc[p] = Block<V, NV>::load(a.bias + cb.start);

                for (int32_t y = y0; y < y1; ++y) {
                    const float* row = a.src + int64_t(r0 + y * g.dilation_h) * g.in_w * ic;
                    const float* col[NCOL];
#pragma GCC unroll 16
                    for (int k = 0; k < NCOL; ++k) {
                        const int32_t c = c_first + k;
                        col[k] = (c >= 0 && c < g.in_w) ? row + int64_t(c) * ic : zeros;
                    }
                    const float* wy = cb.weights + int64_t(y) * 3 * tap_floats;
                    for (int64_t i = 0; i < ic; ++i) {
                        const float* wi = wy + i * B;
                        if constexpr (kColumnsOuter) {
                            T w[3][NV];
#pragma GCC unroll 4
                            for (int x = 0; x < 3; ++x)
#pragma GCC unroll 4
                                for (int v = 0; v < NV; ++v) w[x][v] = V::load(wi + x * tap_floats + v * V::kLanes);
#pragma GCC unroll 16
                            for (int k = 0; k < NCOL; ++k) {
                                // Columns no tap reads (between dilated taps) are skipped.
                                bool used = false;
#pragma GCC unroll 4
                                for (int x = 0; x < 3; ++x) {
                                    const int d = k - x * DW;
                                    used = used || (d >= 0 && d % SW == 0 && d / SW < NP);
                                }
                                if (!used) continue;
                                const T in = V::broadcast(col[k] + i);
#pragma GCC unroll 4
                                for (int x = 0; x < 3; ++x) {
                                    const int d = k - x * DW;
                                    if (d < 0 || d % SW != 0 || d / SW >= NP) continue;
#pragma GCC unroll 4
                                    for (int v = 0; v < NV; ++v) acc[d / SW].r[v] = V::madd(acc[d / SW].r[v], in, w[x][v]);
                                }
                            }
                        } else {
#pragma GCC unroll 4
                            for (int x = 0; x < 3; ++x) {
                                T w[NV];
#pragma GCC unroll 4
                                for (int v = 0; v < NV; ++v) w[v] = V::load(wi + x * tap_floats + v * V::kLanes);
#pragma GCC unroll 8
                                for (int p = 0; p < NP; ++p) {
                                    const T in = V::broadcast(col[p * SW + x * DW] + i);
#pragma GCC unroll 4
                                    for (int v = 0; v < NV; ++v) acc[p].r[v] = V::madd(acc[p].r[v], in, w[v]);
                                }
                            }
                        }
                    }
                }

                float* out = a.dst + (int64_t(oy) * g.out_w + ox) * oc + cb.start;
#pragma GCC unroll 8
                for (int p = 0; p < NP; ++p) store_block<V, NV>(out + p * oc, acc[p].r, cb, relu);
            }
        }
    }
}

}  // namespace

void conv_fast3x3_s1_b16_avx_fma(const ConvKernelArgs& a, float* zeros) { edge3x3<VecAvxFma8, 2, 4, 1, 1>(a, zeros); }
void conv_fast3x3_s1_b24_avx_fma(const ConvKernelArgs& a, float* zeros) { edge3x3<VecAvxFma8, 3, 3, 1, 1>(a, zeros); }
void conv_fast3x3_s1_b4_avx_fma(const ConvKernelArgs& a, float* zeros) { edge3x3<VecFma4, 1, 6, 1, 1>(a, zeros); }
void conv_fast3x3_s2_b16_avx_fma(const ConvKernelArgs& a, float* zeros) { edge3x3<VecAvxFma8, 2, 4, 2, 1>(a, zeros); }
void conv_fast3x3_s2_d2_b4_avx_fma(const ConvKernelArgs& a, float* zeros) {
    edge3x3<VecFma4, 1, 6, 2, 2>(a, zeros);
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
