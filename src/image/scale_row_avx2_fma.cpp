// AVX2 row functions of the scalers (compiled with -mavx2 -mfma, reached only
// after cpu_has_avx2_fma()). Bytes identical to the portable rows in
// scale_row.cpp. The column kernels need a plan with tap windows
// (plan->windows > 0).
#include <immintrin.h>

#include <cstring>

#include "image/scale_row.h"

namespace TAVRO_IMAGE {

// 32 bytes per step. (r0 * (256 - f) + r1 * f + 128) >> 8 equals
// r0 + (((r1 - r0) * f + 128) >> 8), and pmulhrsw of (r1 - r0) with f * 128
// is ((r1 - r0) * f * 128 + 2^14) >> 15, the same rounded shift (f * 128 fits
// a signed 16-bit lane); the sum stays in 0..255. Unpacking and packing stay
// within each 128-bit lane, so the bytes keep their order.
void interpolate_row_avx2(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t count,
                          int32_t f) {
    if (f == 0) {
        std::memmove(dst, row0, static_cast<size_t>(count));
        return;
    }
    const __m256i w = _mm256_set1_epi16(static_cast<int16_t>(f << 7));
    const __m256i zero = _mm256_setzero_si256();
    for (int32_t i = 0; i < count; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + i));
        const __m256i a_lo = _mm256_unpacklo_epi8(a, zero), a_hi = _mm256_unpackhi_epi8(a, zero);
        const __m256i d_lo = _mm256_sub_epi16(_mm256_unpacklo_epi8(b, zero), a_lo);
        const __m256i d_hi = _mm256_sub_epi16(_mm256_unpackhi_epi8(b, zero), a_hi);
        const __m256i lo = _mm256_add_epi16(a_lo, _mm256_mulhrs_epi16(d_lo, w));
        const __m256i hi = _mm256_add_epi16(a_hi, _mm256_mulhrs_epi16(d_hi, w));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packus_epi16(lo, hi));
    }
}

namespace {

// Two 16-byte loads as the two lanes of one vector.
inline __m256i two_lanes(const uint8_t* lo, const uint8_t* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// The taps of the 8 columns of one group as 16-bit words, columns 0..3 in
// lane 0 and 4..7 in lane 1 (a0 b0 .. a3 b3 | a4 b4 .. a7 b7), from the
// group's tap windows (`at`: 2 * W first bytes, `m`: W 32-byte shuffles):
// per window one load per lane and one byte shuffle.
template <int W>
inline __m256i group_taps(const uint8_t* src, const int32_t* at, const uint8_t* m) {
    __m256i v = _mm256_shuffle_epi8(two_lanes(src + at[0], src + at[1]),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m)));
    for (int w = 1; w < W; ++w)
        v = _mm256_or_si256(v, _mm256_shuffle_epi8(two_lanes(src + at[2 * w], src + at[2 * w + 1]),
                                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 32 * w))));
    return v;
}

// The vertically blended taps of one group: a + (((b - a) * f + 128) >> 8),
// the pmulhrsw form of the row blend above. Without Blend only row0 is read.
template <int W, bool Blend>
inline __m256i group_blended(const uint8_t* row0, const uint8_t* row1, __m256i wf, const int32_t* at,
                             const uint8_t* m) {
    const __m256i a = group_taps<W>(row0, at, m);
    if (!Blend) return a;
    return _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_sub_epi16(group_taps<W>(row1, at, m), a), wf));
}

// The 7-bit column blend of two groups of blended taps (v1 zero for a lone
// group): the taps packed to bytes in column order (the in-lane pack
// interleaves the groups' halves; the qword permutation restores the order),
// then one pmaddubsw against the plan's weights. 16-bit results, columns in
// order.
inline __m256i blend7_words(__m256i v0, __m256i v1, const uint8_t* weights) {
    const __m256i pairs = _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8);
    return _mm256_srli_epi16(
        _mm256_maddubs_epi16(pairs, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights))), 7);
}

// 32 columns per step, then 16 and 8. Without Blend: the one-row column filter.
template <int W, bool Blend>
void blend_windows(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t f, const ColumnPlan* plan) {
    const __m256i wf = _mm256_set1_epi16(static_cast<int16_t>(f << 7));
    const int32_t count8 = plan->count8;
    const int32_t* at = plan->window_at;
    const uint8_t* m = plan->shuffles;
    const uint8_t* weights = plan->weights;
    constexpr int A = 2 * W, M = 32 * W;  // per group
    int32_t j = 0;
    for (; j + 32 <= count8; j += 32, at += 4 * A, m += 4 * M, weights += 64) {
        const __m256i o0 = blend7_words(group_blended<W, Blend>(row0, row1, wf, at, m),
                                        group_blended<W, Blend>(row0, row1, wf, at + A, m + M), weights);
        const __m256i o1 = blend7_words(group_blended<W, Blend>(row0, row1, wf, at + 2 * A, m + 2 * M),
                                        group_blended<W, Blend>(row0, row1, wf, at + 3 * A, m + 3 * M), weights + 32);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(o0, o1), 0xD8));
    }
    if (j + 16 <= count8) {
        const __m256i o = blend7_words(group_blended<W, Blend>(row0, row1, wf, at, m),
                                       group_blended<W, Blend>(row0, row1, wf, at + A, m + M), weights);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(o, o), 0xD8)));
        j += 16, at += 2 * A, m += 2 * M, weights += 32;
    }
    if (j < count8) {
        const __m256i o =
            blend7_words(group_blended<W, Blend>(row0, row1, wf, at, m), _mm256_setzero_si256(), weights);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j), _mm256_castsi256_si128(_mm256_packus_epi16(o, o)));
    }
}

template <bool Blend>
void blend_windows_any(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t f, const ColumnPlan* plan) {
    switch (plan->windows) {
    case 1: blend_windows<1, Blend>(dst, row0, row1, f, plan); break;
    case 2: blend_windows<2, Blend>(dst, row0, row1, f, plan); break;
    case 3: blend_windows<3, Blend>(dst, row0, row1, f, plan); break;
    default: blend_windows<4, Blend>(dst, row0, row1, f, plan); break;
    }
}

}  // namespace

// Both work from a local copy of the plan: stores through the byte pointer
// `dst` may alias anything, so fields read through the caller's pointer
// would be reloaded after every store.
void filter_cols_blend7_plan_avx2(uint8_t* dst, const uint8_t* src, const ColumnPlan* caller_plan) {
    const ColumnPlan plan = *caller_plan;
    blend_windows_any<false>(dst, src, src, 0, &plan);
}

void filter_cols_blend_2rows_plan_avx2(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t f,
                                       const ColumnPlan* caller_plan) {
    const ColumnPlan plan = *caller_plan;
    if (f)
        blend_windows_any<true>(dst, row0, row1, f, &plan);
    else
        blend_windows_any<false>(dst, row0, row1, f, &plan);
    filter_cols_blend_2rows_tail_c(dst, row0, row1, f, &plan);
}

}  // namespace TAVRO_IMAGE
