// Hand-scheduled 3 x 3 depthwise kernels, AVX + FMA (no AVX2 instruction).
// Compiled with -mavx -mfma by an explicit line in the top CMakeLists.txt.
//
// Five-column kernel: per output row the columns split into the left border
// (L columns whose taps reach into the left padding), the interior (blocks
// of 5 columns whose taps all lie inside the input), the unclipped columns
// left over (steps of 4, 3, 2, 1) and the right border, which goes through
// the per-column code with clipped taps. Within one output value the sum
// runs bias, kernel rows ascending, kernel columns ascending, one fused
// multiply-add per tap. The four-column kernel (at the end) runs the shared
// depthwise loop nest with the same arithmetic.
#include "libTavroAI/impl_x86/x86_depthwise_conv_64_asm.h"

#include <immintrin.h>

#include "libTavroAI/simd/depthwise_conv_body_x86.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

// 16 channels in two 8-float registers (fused multiply-adds).
using Block16 = simd::Block<simd::VecAvxFma8, 2>;

inline void store_block16(float* p, const Block16& v, bool relu) {
    Block16::store(p, relu ? Block16::max(v, Block16::zero()) : v);
}

struct Row {
    const ConvKernelArgs* a;
    int32_t top, kr0, kr1;  // input row of kernel row 0, valid kernel rows
    bool relu;
};

// One output column with clipped taps, NB blocks of 16 channels side by
// side from channel b: a single block is only two chains of dependent
// multiply-adds, too few to cover their latency, so wide layers take four
// blocks at a time. Each value keeps its order of taps.
template <int NB>
void per_column_blocks(const Row& row, int32_t x, int32_t kc0, int32_t kc1, float* out, int32_t b) {
    const ConvKernelArgs& a = *row.a;
    const ConvGeometry& g = a.g;
    const int32_t c = g.out_c;
    const int32_t left = x * g.stride_w - g.pad_left;
    Block16 acc[NB];
#pragma GCC unroll 4
    for (int n = 0; n < NB; ++n) acc[n] = Block16::load(a.bias + b + 16 * n);
    const float* w = a.weights + int64_t(b) * 9;
    for (int32_t kr = row.kr0; kr < row.kr1; ++kr) {
        const float* in = a.src + (int64_t(row.top + kr) * g.in_w + left) * c + b;
        for (int32_t kc = kc0; kc < kc1; ++kc) {
#pragma GCC unroll 4
            for (int n = 0; n < NB; ++n)
                acc[n] = Block16::madd(acc[n], Block16::load(in + int64_t(kc) * c + 16 * n),
                                       Block16::load(w + 144 * n + (kr * 3 + kc) * 16));
        }
    }
#pragma GCC unroll 4
    for (int n = 0; n < NB; ++n) store_block16(out + b + 16 * n, acc[n], row.relu);
}

void per_column(const Row& row, int32_t oy, int32_t x) {
    const ConvKernelArgs& a = *row.a;
    const ConvGeometry& g = a.g;
    const int32_t c = g.out_c;
    const int32_t left = x * g.stride_w - g.pad_left;
    const int32_t kc0 = left < 0 ? -left : 0;
    const int32_t kc1 = g.in_w - left < 3 ? g.in_w - left : 3;
    float* out = a.dst + (int64_t(oy) * g.out_w + x) * c;
    int32_t b = 0;
    for (; b + 64 <= c; b += 64) per_column_blocks<4>(row, x, kc0, kc1, out, b);
    for (; b < c; b += 16) per_column_blocks<1>(row, x, kc0, kc1, out, b);
}

// Interior step of N columns starting at output column x, NB blocks of 16
// channels side by side from channel b; every tap of every column lies
// inside the input. Input pixel i of a kernel row (from the first column's
// left edge) feeds column j through tap t where i = j * S + t.
template <int N, int S, int NB>
void interior_blocks(const Row& row, int32_t oy, int32_t x, int32_t b) {
    const ConvKernelArgs& a = *row.a;
    const ConvGeometry& g = a.g;
    const int32_t c = g.out_c;
    const int32_t left = x * S - g.pad_left;
    float* out = a.dst + (int64_t(oy) * g.out_w + x) * c;
    Block16 acc[NB][N];
    // Every loop over the N columns and NB blocks is unrolled, so the
    // accumulators, the weights of a kernel row and the pixels stay in
    // registers.
#pragma GCC unroll 4
    for (int n = 0; n < NB; ++n) {
        const Block16 bias = Block16::load(a.bias + b + 16 * n);
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) acc[n][j] = bias;
    }
    const float* w = a.weights + int64_t(b) * 9;
    for (int32_t kr = row.kr0; kr < row.kr1; ++kr) {
        const float* in = a.src + (int64_t(row.top + kr) * g.in_w + left) * c + b;
        // Tap order per column stays 0, 1, 2: column j takes pixel
        // j*S (tap 0), then j*S + 1 (tap 1), then j*S + 2 (tap 2).
#pragma GCC unroll 3
        for (int t = 0; t < 3; ++t) {
#pragma GCC unroll 4
            for (int n = 0; n < NB; ++n) {
                const Block16 wt = Block16::load(w + 144 * n + (kr * 3 + t) * 16);
#pragma GCC unroll 8
                for (int j = 0; j < N; ++j)
                    acc[n][j] = Block16::madd(acc[n][j], Block16::load(in + int64_t(j * S + t) * c + 16 * n), wt);
            }
        }
    }
#pragma GCC unroll 4
    for (int n = 0; n < NB; ++n)
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) store_block16(out + int64_t(j) * c + b + 16 * n, acc[n][j], row.relu);
}

// N columns over every block: NB blocks at a time, then one at a time.
template <int N, int S, int NB>
void interior_step(const Row& row, int32_t oy, int32_t x) {
    const int32_t c = row.a->g.out_c;
    int32_t b = 0;
    if (NB > 1)
        for (; b + 16 * NB <= c; b += 16 * NB) interior_blocks<N, S, NB>(row, oy, x, b);
    for (; b < c; b += 16) interior_blocks<N, S, 1>(row, oy, x, b);
}

// The 1 to 3 unclipped columns a row has left after its steps, with blocks
// side by side so that a step keeps six to eight chains.
template <int S>
void leftover_columns(const Row& row, int32_t oy, int32_t x, int32_t n) {
    switch (n) {
        case 3:
            interior_step<3, S, 1>(row, oy, x);
            break;
        case 2:
            interior_step<2, S, 2>(row, oy, x);
            break;
        case 1:
            interior_step<1, S, 4>(row, oy, x);
            break;
        default:
            break;
    }
}

// The five-column kernel (stride 1).
bool run5(const ConvKernelArgs& a) {
    const ConvGeometry& g = a.g;
    const int32_t L = g.pad_left;
    const int32_t Rb = g.pad_right;
    const int32_t span = g.out_w - L - Rb;
    const int32_t end = span > 0 ? g.out_w - Rb - span % 5 : L;  // first column after the five-column steps
    // The columns from there whose taps still all lie inside the input take
    // steps of 4 and 1 to 3 columns; the rest the per-column code.
    const int32_t reach = g.in_w + g.pad_left - 3;  // column x unclipped while x <= reach
    int32_t unclipped_end = reach < 0 ? 0 : reach + 1;
    if (unclipped_end > g.out_w) unclipped_end = g.out_w;
    if (unclipped_end < end) unclipped_end = end;
    const int32_t first_rest = end > L ? end : L;
    Row row{&a, 0, 0, 0, a.act.kind == 1};
    for (int32_t oy = 0; oy < g.out_h; ++oy) {
        row.top = oy * g.stride_h - g.pad_top;
        row.kr0 = row.top < 0 ? -row.top : 0;
        row.kr1 = g.in_h - row.top < 3 ? g.in_h - row.top : 3;
        const int32_t left_end = L < g.out_w ? L : g.out_w;
        for (int32_t x = 0; x < left_end; ++x) per_column(row, oy, x);
        int32_t x = L;
        for (; x + 5 <= end; x += 5) interior_step<5, 1, 1>(row, oy, x);
        x = first_rest;
        for (; x + 4 <= unclipped_end; x += 4) interior_step<4, 1, 1>(row, oy, x);
        if (x < unclipped_end) leftover_columns<1>(row, oy, x, unclipped_end - x);
        for (x = unclipped_end > first_rest ? unclipped_end : first_rest; x < g.out_w; ++x) per_column(row, oy, x);
    }
    return true;
}

}  // namespace

// The four-column kernel is the shared depthwise loop nest on 16-channel
// blocks of two 8-float registers (it needs only AVX and FMA): four output
// columns of one block per step (eight accumulators), the columns left over
// with several blocks side by side, each kernel row's pixels loaded once for
// the columns they feed at stride 1, and the clipped border columns four
// blocks at a time. Every output takes the same fused multiply-adds in the
// same order as above, and only ReLU reaches it (the caller claims kind 1
// only).
bool x86_depthwise_conv_64_asm_4col(const ConvKernelArgs& a) {
    simd::depthwise_general<Block16>(a);
    return true;
}
bool x86_depthwise_conv_64_asm_5col(const ConvKernelArgs& a) { return run5(a); }

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
