// Hand-scheduled 3 x 3 depthwise kernels, AVX + FMA (no AVX2 instruction).
// Compiled with -mavx -mfma by an explicit line in the top CMakeLists.txt.
//
// Per output row the columns split into the left border (L columns whose
// taps reach into the left padding), the interior (blocks of 4 or 5 columns
// whose taps all lie inside the input) and the rest (right border and the
// interior columns left over), which go through the per-column code with
// clipped taps. Within one output value the sum runs bias, kernel rows
// ascending, kernel columns ascending, one fused multiply-add per tap.
#include "libTavroAI/impl_x86/x86_depthwise_conv_64_asm.h"

#include <immintrin.h>

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

struct Pair {
    __m256 lo, hi;
};

inline Pair load_pair(const float* p) { return {_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8)}; }

inline void fma_pair(Pair& acc, const Pair& x, const Pair& w) {
    acc.lo = _mm256_fmadd_ps(x.lo, w.lo, acc.lo);
    acc.hi = _mm256_fmadd_ps(x.hi, w.hi, acc.hi);
}

inline void store_pair(float* p, Pair v, bool relu) {
    if (relu) {
        v.lo = _mm256_max_ps(v.lo, _mm256_setzero_ps());
        v.hi = _mm256_max_ps(v.hi, _mm256_setzero_ps());
    }
    _mm256_storeu_ps(p, v.lo);
    _mm256_storeu_ps(p + 8, v.hi);
}

struct Row {
    const ConvKernelArgs* a;
    int32_t top, kr0, kr1;  // input row of kernel row 0, valid kernel rows
    bool relu;
};

// One output column with clipped taps.
void per_column(const Row& row, int32_t oy, int32_t x) {
    const ConvKernelArgs& a = *row.a;
    const ConvGeometry& g = a.g;
    const int32_t c = g.out_c;
    const int32_t left = x * g.stride_w - g.pad_left;
    const int32_t kc0 = left < 0 ? -left : 0;
    const int32_t kc1 = g.in_w - left < 3 ? g.in_w - left : 3;
    float* out = a.dst + (int64_t(oy) * g.out_w + x) * c;
    for (int32_t b = 0; b < c; b += 16) {
        Pair acc = load_pair(a.bias + b);
        const float* w = a.weights + int64_t(b) * 9;
        for (int32_t kr = row.kr0; kr < row.kr1; ++kr) {
            const float* in = a.src + (int64_t(row.top + kr) * g.in_w + left) * c + b;
            for (int32_t kc = kc0; kc < kc1; ++kc) fma_pair(acc, load_pair(in + int64_t(kc) * c), load_pair(w + (kr * 3 + kc) * 16));
        }
        store_pair(out + b, acc, row.relu);
    }
}

// Interior step of N columns starting at output column x; every tap of every
// column lies inside the input. Input pixel i of a kernel row (from the first
// column's left edge) feeds column j through tap t where i = j * S + t.
template <int N, int S>
void interior_step(const Row& row, int32_t oy, int32_t x) {
    const ConvKernelArgs& a = *row.a;
    const ConvGeometry& g = a.g;
    const int32_t c = g.out_c;
    const int32_t left = x * S - g.pad_left;
    float* out = a.dst + (int64_t(oy) * g.out_w + x) * c;
    for (int32_t b = 0; b < c; b += 16) {
        Pair acc[N];
        const Pair bias = load_pair(a.bias + b);
        // Every loop over the N columns is unrolled, so the accumulators,
        // the weights of a kernel row and the pixels stay in registers.
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) acc[j] = bias;
        const float* w = a.weights + int64_t(b) * 9;
        for (int32_t kr = row.kr0; kr < row.kr1; ++kr) {
            const Pair w0 = load_pair(w + (kr * 3 + 0) * 16);
            const Pair w1 = load_pair(w + (kr * 3 + 1) * 16);
            const Pair w2 = load_pair(w + (kr * 3 + 2) * 16);
            const float* in = a.src + (int64_t(row.top + kr) * g.in_w + left) * c + b;
            // Tap order per column stays 0, 1, 2: column j takes pixel
            // j*S (tap 0), then j*S + 1 (tap 1), then j*S + 2 (tap 2).
#pragma GCC unroll 8
            for (int j = 0; j < N; ++j) fma_pair(acc[j], load_pair(in + int64_t(j * S) * c), w0);
#pragma GCC unroll 8
            for (int j = 0; j < N; ++j) fma_pair(acc[j], load_pair(in + int64_t(j * S + 1) * c), w1);
#pragma GCC unroll 8
            for (int j = 0; j < N; ++j) fma_pair(acc[j], load_pair(in + int64_t(j * S + 2) * c), w2);
        }
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) store_pair(out + int64_t(j) * c + b, acc[j], row.relu);
    }
}

template <int N>
bool run(const ConvKernelArgs& a) {
    const ConvGeometry& g = a.g;
    const int32_t sw = g.stride_w;
    const int32_t L = (g.pad_left + sw - 1) / sw;
    const int32_t Rb = (g.pad_right + sw - 1) / sw;
    const int32_t span = g.out_w - L - Rb;
    int32_t end = L;  // first column after the interior
    if (span > 0) end = N == 4 ? L + span / 4 * 4 : g.out_w - Rb - span % 5;
    if (N == 4 && sw > 2) end = L;  // larger strides: column by column
    const int32_t first_rest = end > L ? end : L;
    Row row{&a, 0, 0, 0, a.act.kind == 1};
    for (int32_t oy = 0; oy < g.out_h; ++oy) {
        row.top = oy * g.stride_h - g.pad_top;
        row.kr0 = row.top < 0 ? -row.top : 0;
        row.kr1 = g.in_h - row.top < 3 ? g.in_h - row.top : 3;
        const int32_t left_end = L < g.out_w ? L : g.out_w;
        for (int32_t x = 0; x < left_end; ++x) per_column(row, oy, x);
        int32_t x = L;
        if (N == 5) {
            for (; x + 5 <= end; x += 5) interior_step<5, 1>(row, oy, x);
        } else if (sw == 1) {
            for (; x + 4 <= end; x += 4) interior_step<4, 1>(row, oy, x);
        } else if (sw == 2) {
            for (; x + 4 <= end; x += 4) interior_step<4, 2>(row, oy, x);
        }
        for (x = first_rest; x < g.out_w; ++x) per_column(row, oy, x);
    }
    return true;
}

}  // namespace

bool x86_depthwise_conv_64_asm_4col(const ConvKernelArgs& a) { return run<4>(a); }
bool x86_depthwise_conv_64_asm_5col(const ConvKernelArgs& a) { return run<5>(a); }

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
