// The arithmetic every kernel level shares about where things are: the
// window of a convolution-like layer, the taps of a window that fall inside
// the input, channel blocks and the last-block rule, the splits of an output
// row into border and interior columns, and the scalar rectifiers. The
// reference, vector and hand-tuned kernels all use these and nothing here
// knows of any vector level. Everything has internal linkage: every file,
// whatever its instruction-set flags, gets its own copy, so the linker never
// has to pick one compiled for another instruction set.
#pragma once

#include <cstdint>

namespace TAVRO_ZOVUVIDE {

// The activation a producer applies to its finished sums. kind 0: none.
//   1: max(x, 0)   2: min(max(x, 0), clip_max)   6: max(x, 0) + alpha * min(x, 0)
struct FusedActivation {
    int32_t kind = 0;
    float clip_max = 0.f;
    float alpha = 0.f;
};

// Shape and window of a convolution-like layer, as its kernels see it.
struct ConvGeometry {
    int32_t in_h, in_w, in_c;
    int32_t out_h, out_w, out_c;
    int32_t kernel_h, kernel_w;
    int32_t stride_h, stride_w;
    int32_t pad_top, pad_left, pad_bottom, pad_right;
    int32_t dilation_h, dilation_w;
    int32_t group;  // 1 for Conv
};

namespace core {
namespace {

// The geometry of `layer` (anything with the window fields of Conv and
// Pooling) from input `in` to output `out`.
template <class T, class L>
ConvGeometry window_geometry(const T& in, const T& out, const L& layer, int32_t group) {
    ConvGeometry g;
    g.in_h = in.h, g.in_w = in.w, g.in_c = in.c;
    g.out_h = out.h, g.out_w = out.w, g.out_c = out.c;
    g.kernel_h = layer.kernel_h, g.kernel_w = layer.kernel_w;
    g.stride_h = layer.stride_h, g.stride_w = layer.stride_w;
    g.pad_top = layer.pad_top, g.pad_left = layer.pad_left;
    g.pad_bottom = layer.pad_bottom, g.pad_right = layer.pad_right;
    g.dilation_h = layer.dilation_h, g.dilation_w = layer.dilation_w;
    g.group = group;
    return g;
}

// ---- taps ------------------------------------------------------------------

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

// ---- channel blocks --------------------------------------------------------
// n channels in blocks of B. The last-block rule: a block that would run past
// n (and is not the first) starts at n - B instead, overlapping the block
// before it, so every block but a lone first one is full; the blocked weight
// layouts pack that last block with exactly those channels.

inline int32_t block_count(int64_t n, int32_t B) { return n > 0 ? int32_t((n + B - 1) / B) : 0; }

inline int64_t block_start(int32_t b, int32_t B, int64_t n) {
    const int64_t j = int64_t(b) * B;
    return (b > 0 && j + B > n) ? n - B : j;
}

// ---- column splits of an output row -----------------------------------------

struct ColumnSplit {
    int32_t left_end;      // end of the left border
    int32_t interior_end;  // end of the interior (start of the right border)
};

// The columns whose windows start inside the input by the padding counts:
// the left border is ceil(pad_left / stride_w) columns, the right border
// ceil(pad_right / stride_w); negative pads give no border.
inline ColumnSplit padding_columns(const ConvGeometry& g) {
    const int32_t out_w = g.out_w > 0 ? g.out_w : 0;
    int32_t left = ceil_div(g.pad_left, g.stride_w);
    if (left < 0) left = 0;
    if (left > out_w) left = out_w;
    int32_t right = out_w - ceil_div(g.pad_right, g.stride_w);
    if (right > out_w) right = out_w;
    if (right < left) right = left;
    return {left, right};
}

// padding_columns with the interior cut down to whole steps of four columns.
inline ColumnSplit four_column_interior(const ConvGeometry& g) {
    const ColumnSplit s = padding_columns(g);
    return {s.left_end, s.left_end + (s.interior_end - s.left_end) / 4 * 4};
}

// Every column whose kernel_w undilated taps all lie inside the input: x with
// x * stride_w - pad_left >= 0 and x * stride_w - pad_left + kernel_w <= in_w.
inline ColumnSplit unclipped_columns(const ConvGeometry& g) {
    const int32_t out_w = g.out_w > 0 ? g.out_w : 0;
    int32_t left = ceil_div(g.pad_left, g.stride_w);
    if (left < 0) left = 0;
    if (left > out_w) left = out_w;
    // Column x keeps its last tap inside the input while x * stride_w <= reach.
    const int32_t reach = g.in_w + g.pad_left - g.kernel_w;
    int32_t end = reach < 0 ? 0 : reach / g.stride_w + 1;
    if (end > out_w) end = out_w;
    if (end < left) end = left;
    return {left, end};
}

// ---- scalar rectifiers -----------------------------------------------------
// x > 0 ? x : 0 and its kin, written so that a NaN gives what the vector
// forms give.

inline float rectify(float x) { return x > 0.f ? x : 0.f; }

// The Activation layer's clip: min with hi first, then max with 0.
inline float clip_below_then_rectify(float x, float hi) {
    const float lo = x < hi ? x : hi;
    return lo > 0.f ? lo : 0.f;
}

// max(x, 0) + alpha * min(x, 0), multiply then add.
inline float leaky_rectify(float x, float alpha) {
    const float neg = x < 0.f ? x : 0.f;
    return rectify(x) + alpha * neg;
}

// A fused activation on one value (kinds as in FusedActivation; the clip
// rectifies first, then takes the min with clip_max).
inline float apply_fused_activation(const FusedActivation& act, float x) {
    switch (act.kind) {
        case 1:
            return rectify(x);
        case 2: {
            const float pos = rectify(x);
            return pos < act.clip_max ? pos : act.clip_max;
        }
        case 6:
            return leaky_rectify(x, act.alpha);
        default:
            return x;
    }
}

}  // namespace
}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
