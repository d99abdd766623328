// General 3 x 3 convolution kernels: any padding, dilation and (for the
// 4-channel kernel) stride. Each output row splits into a left border, an
// interior of whole column groups and a right border. Interior pixels take
// all three filter columns; border pixels go one at a time through the
// border routine, which clips the filter columns to the input row.
//
//   fast3x3_any_b16   16 channels x 4 columns inside (stride 1 across), 16 x 1 at the borders
//   fast3x3_any_b4     4 channels x 6 columns inside (4 lanes), 4 x 1 at the borders
//
// Weights NHWC_M<B> ([block][y][x][i][B]). Filter rows are clipped per
// output row, with the vertical dilation.
#include "libTavroAI/core/kernel_geometry.h"
#include "libTavroAI/impl_x86/conv_3x3_vec_avx_fma.h"
#include "libTavroAI/impl_x86/conv_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

// What the border routine needs of one output row.
struct BorderRow {
    const float* src;     // input tensor (NHWC)
    float* dst;           // first pixel of the output row
    const float* weights;  // packed weights
    const float* bias;    // padded bias
    int64_t in_w, ic, oc;
    int32_t r0, y0, y1;   // first input row of the window, valid filter rows [y0, y1)
    int32_t stride_w, pad_left, dilation_h, dilation_w;
    bool relu;
};

// Output columns [from, to) of a row, one pixel at a time over the valid taps.
template <class V, int NV>
void border_columns(const BorderRow& r, int32_t from, int32_t to) {
    using T = typename V::type;
    constexpr int B = NV * V::kLanes;
    const int64_t tap_floats = r.ic * B;
    const int32_t blocks = channel_blocks<V, NV>(r.oc);
    for (int32_t ox = from; ox < to; ++ox) {
        const int32_t c0 = ox * r.stride_w - r.pad_left;
        int32_t x0, x1;
        core::valid_taps(c0, r.dilation_w, int32_t(r.in_w), 3, &x0, &x1);
        for (int32_t b = 0; b < blocks; ++b) {
            const ChannelBlock<V, NV> cb(b, r.oc, r.weights, 9 * tap_floats);
            Block<V, NV> acc = Block<V, NV>::load(r.bias + cb.start);
            for (int32_t y = r.y0; y < r.y1; ++y) {
                const float* row = r.src + int64_t(r.r0 + y * r.dilation_h) * r.in_w * r.ic;
                for (int32_t x = x0; x < x1; ++x) {
                    const float* in = row + int64_t(c0 + x * r.dilation_w) * r.ic;
                    const float* w = cb.weights + (int64_t(y) * 3 + x) * tap_floats;
                    for (int64_t i = 0; i < r.ic; ++i, w += B) {
                        const T s = V::broadcast(in + i);
#pragma GCC unroll 4
                        for (int v = 0; v < NV; ++v) acc.r[v] = V::madd(acc.r[v], s, V::load(w + v * V::kLanes));
                    }
                }
            }
            store_block<V, NV>(r.dst + int64_t(ox) * r.oc + cb.start, acc.r, cb, r.relu);
        }
    }
}

template <class V, int NV, int NP>
void any3x3(const ConvKernelArgs& a) {
    using T = typename V::type;
    constexpr int B = NV * V::kLanes;
    const ConvGeometry& g = a.g;
    const int64_t ic = g.in_c, oc = g.out_c;
    const int64_t tap_floats = ic * B;
    const int32_t blocks = channel_blocks<V, NV>(oc);
    const int32_t sw = g.stride_w, dw = g.dilation_w;

    // Interior: columns whose three taps all lie inside the input row.
    const core::ColumnSplit cols = core::padding_columns(g);
    const int32_t left = cols.left_end;
    const int32_t interior_end = left + (cols.interior_end - left) / NP * NP;

    BorderRow r;
    r.src = a.src;
    r.weights = a.weights;
    r.bias = a.bias;
    r.in_w = g.in_w;
    r.ic = ic;
    r.oc = oc;
    r.stride_w = sw;
    r.pad_left = g.pad_left;
    r.dilation_h = g.dilation_h;
    r.dilation_w = dw;
    r.relu = a.act.kind == 1;

    for (int32_t oy = 0; oy < g.out_h; ++oy) {
        r.r0 = oy * g.stride_h - g.pad_top;
        core::valid_taps(r.r0, g.dilation_h, g.in_h, 3, &r.y0, &r.y1);
        r.dst = a.dst + int64_t(oy) * g.out_w * oc;
        border_columns<V, NV>(r, 0, left);

        for (int32_t ox = left; ox < interior_end; ox += NP) {
            const int64_t c_first = int64_t(ox) * sw - g.pad_left;
            for (int32_t b = 0; b < blocks; ++b) {
                const ChannelBlock<V, NV> cb(b, oc, a.weights, 9 * tap_floats);
                Block<V, NV> acc[NP];
#pragma GCC unroll 8
                for (int p = 0; p < NP; ++p) acc[p] = Block<V, NV>::load(a.bias + cb.start);
                for (int32_t y = r.y0; y < r.y1; ++y) {
                    const float* row = a.src + int64_t(r.r0 + y * g.dilation_h) * g.in_w * ic;
                    // Pixel p's window starts at column c_first + p * sw; tap x
                    // is dw columns further per step.
                    const float* px[NP];
#pragma GCC unroll 8
                    for (int p = 0; p < NP; ++p) px[p] = row + (c_first + int64_t(p) * sw) * ic;
                    const int64_t tap_step = int64_t(dw) * ic;
#pragma GCC unroll 4
                    for (int x = 0; x < 3; ++x) {
                        const float* w = cb.weights + (int64_t(y) * 3 + x) * tap_floats;
                        const int64_t off = x * tap_step;
                        for (int64_t i = 0; i < ic; ++i, w += B) {
                            T wv[NV];
#pragma GCC unroll 4
                            for (int v = 0; v < NV; ++v) wv[v] = V::load(w + v * V::kLanes);
#pragma GCC unroll 8
                            for (int p = 0; p < NP; ++p) {
                                const T s = V::broadcast(px[p] + off + i);
#pragma GCC unroll 4
                                for (int v = 0; v < NV; ++v) acc[p].r[v] = V::madd(acc[p].r[v], s, wv[v]);
                            }
                        }
                    }
                }
                float* out = r.dst + int64_t(ox) * oc + cb.start;
#pragma GCC unroll 8
                for (int p = 0; p < NP; ++p) store_block<V, NV>(out + p * oc, acc[p].r, cb, r.relu);
            }
        }

        border_columns<V, NV>(r, interior_end, g.out_w);
    }
}

}  // namespace

void conv_fast3x3_any_b16_avx_fma(const ConvKernelArgs& a, float*) { any3x3<VecAvxFma8, 2, 4>(a); }
void conv_fast3x3_any_b4_avx_fma(const ConvKernelArgs& a, float*) { any3x3<VecFma4, 1, 6>(a); }

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
