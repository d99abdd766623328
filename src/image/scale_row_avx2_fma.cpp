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

// One window of a pair: both lanes' first bytes, read as one 64-bit value.
struct Window {
    int64_t lo, hi;
};
inline Window window_at(const int32_t* at) {
    uint64_t both;
    std::memcpy(&both, at, 8);
    return {static_cast<int32_t>(static_cast<uint32_t>(both)), static_cast<int32_t>(both >> 32)};
}

// The taps of the two quarters (4 columns each) of one pair of the plan as
// 16-bit words, the first quarter in lane 0 and the second in lane 1
// (a0 b0 .. a3 b3 | a0' b0' .. a3' b3'), from the pair's tap windows (`at`: 2 * W first bytes, `m`: W 32-byte shuffles):
// per window one load per lane and one byte shuffle. `Rows` rows are
// gathered with the same windows (each shuffle and offset read once).
template <int W, int Rows>
inline void group_taps(const uint8_t* const* src, const int32_t* at, const uint8_t* m, __m256i* out) {
    for (int w = 0; w < W; ++w) {
        const Window o = window_at(at + 2 * w);
        __m256i shuffle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 32 * w));
        // In a register for all rows (folded into each shuffle it would be
        // loaded once per row).
        if (Rows > 1) asm("" : "+x"(shuffle));
        for (int r = 0; r < Rows; ++r) {
            const __m256i v = _mm256_shuffle_epi8(two_lanes(src[r] + o.lo, src[r] + o.hi), shuffle);
            out[r] = w == 0 ? v : _mm256_or_si256(out[r], v);
        }
    }
}

// The vertically blended taps of one pair for `Planes` planes (row pairs
// rows[2p], rows[2p + 1] in one pass with the same plan): a + (((b - a) * f
// + 128) >> 8), the pmulhrsw form of the row blend above. Without Blend only
// the first row of each pair is read.
template <int W, bool Blend, int Planes>
inline void group_blended(const uint8_t* const* rows, __m256i wf, const int32_t* at, const uint8_t* m,
                          __m256i* out) {
    if (!Blend) {
        const uint8_t* first[Planes];
        for (int p = 0; p < Planes; ++p) first[p] = rows[2 * p];
        group_taps<W, Planes>(first, at, m, out);
        return;
    }
    __m256i t[2 * Planes];
    group_taps<W, 2 * Planes>(rows, at, m, t);
    for (int p = 0; p < Planes; ++p)
        out[p] = _mm256_add_epi16(t[2 * p], _mm256_mulhrs_epi16(_mm256_sub_epi16(t[2 * p + 1], t[2 * p]), wf));
}

// The 7-bit column blend of taps packed to bytes in column order: one
// pmaddubsw against the plan's weights, then the shift by 7 as the high half
// of a product with 512 (on the multipliers, not the shuffle units). 16-bit
// results, columns in order.
inline __m256i blend7_pairs(__m256i pairs, const uint8_t* weights) {
    return _mm256_mulhi_epu16(
        _mm256_maddubs_epi16(pairs, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights))),
        _mm256_set1_epi16(512));
}
// The two pairs of one block of 16 columns (quarters 0 | 2 and 1 | 3): the
// in-lane pack leaves columns 0..7 in lane 0 and 8..15 in lane 1.
inline __m256i blend7_block(__m256i v0, __m256i v1, const uint8_t* weights) {
    return blend7_pairs(_mm256_packus_epi16(v0, v1), weights);
}

// The wide-window steps of the plan (see ColumnPlan); returns the columns
// done. Per quarter and row one 32-byte load and one byte shuffle; the
// quarters of a pair OR-ed into one vector, blended, packed and weighted as
// below, and the columns put back in order by one byte shuffle per step.
template <bool Blend, int Planes>
inline __attribute__((always_inline)) int32_t wide_steps(uint8_t* const* dst, const uint8_t* const* rows, __m256i wf, const ColumnPlan* plan) {
    const int32_t steps = plan->wide_steps;
    const int32_t* at = plan->wide_at;
    const uint8_t* m = plan->wide_shuffles;
    const uint8_t* weights = plan->wide_weights;
    const uint8_t* order = plan->wide_order;
    constexpr int Rows = Blend ? 2 * Planes : Planes;
    for (int32_t s = 0; s < steps; ++s, at += 8, m += 256, weights += 64, order += 32) {
        __m256i v[4][Planes];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            // Quarters 0|2, 1|3, 4|6, 5|7.
            const int qa = (k & 1) + 4 * (k >> 1), qb = qa + 2;
            __m256i ma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 32 * qa));
            __m256i mb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 32 * qb));
            if (Rows > 1) asm("" : "+x"(ma), "+x"(mb));
            const int32_t oa = at[qa], ob = at[qb];
            __m256i t[Rows];
            for (int r = 0; r < Rows; ++r) {
                const uint8_t* row = rows[Blend ? r : 2 * r];
                t[r] = _mm256_or_si256(
                    _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + oa)), ma),
                    _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + ob)), mb));
            }
            for (int p = 0; p < Planes; ++p)
                v[k][p] = Blend ? _mm256_add_epi16(t[2 * p], _mm256_mulhrs_epi16(_mm256_sub_epi16(t[2 * p + 1], t[2 * p]), wf))
                                : t[p];
        }
        const __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(order));
        for (int p = 0; p < Planes; ++p) {
            const __m256i o0 = blend7_pairs(_mm256_packus_epi16(v[0][p], v[1][p]), weights);
            const __m256i o1 = blend7_pairs(_mm256_packus_epi16(v[2][p], v[3][p]), weights + 32);
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(o0, o1), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst[p] + 32 * s), _mm256_shuffle_epi8(packed, back));
        }
    }
    return 32 * steps;
}

// 32 columns per step, then 16 and 8, for `Planes` planes sharing the plan
// (row pairs rows[2p], rows[2p + 1] into dst[p]). Without Blend: the one-row
// column filter.
// Inlined into the plane loop, so that the constants stay in registers
// across rows.
template <int W, bool Blend, int Planes>
inline __attribute__((always_inline)) void blend_windows(uint8_t* const* dst_in, const uint8_t* const* rows_in, int32_t f, const ColumnPlan* plan) {
    // Local copies: the stores through byte pointers would otherwise reload them.
    uint8_t* dst[Planes];
    const uint8_t* rows[2 * Planes];
    for (int p = 0; p < Planes; ++p) dst[p] = dst_in[p];
    for (int p = 0; p < 2 * Planes; ++p) rows[p] = rows_in[p];
    const __m256i wf = _mm256_set1_epi16(static_cast<int16_t>(f << 7));
    const int32_t count8 = plan->count8;
    const int32_t* at = plan->window_at;
    const uint8_t* m = plan->shuffles;
    const uint8_t* weights = plan->weights;
    constexpr int A = 2 * kPlanMaxWindows, M = 32 * kPlanMaxWindows;  // per pair
    int32_t j = wide_steps<Blend, Planes>(dst, rows, wf, plan);
    at += (j / 32) * 4 * A, m += (j / 32) * 4 * M, weights += 2 * j;
    for (; j + 32 <= count8; j += 32, at += 4 * A, m += 4 * M, weights += 64) {
        __m256i g0[Planes], g1[Planes], g2[Planes], g3[Planes];
        group_blended<W, Blend, Planes>(rows, wf, at, m, g0);
        group_blended<W, Blend, Planes>(rows, wf, at + A, m + M, g1);
        group_blended<W, Blend, Planes>(rows, wf, at + 2 * A, m + 2 * M, g2);
        group_blended<W, Blend, Planes>(rows, wf, at + 3 * A, m + 3 * M, g3);
        for (int p = 0; p < Planes; ++p) {
            const __m256i o0 = blend7_block(g0[p], g1[p], weights);
            const __m256i o1 = blend7_block(g2[p], g3[p], weights + 32);
            // Columns 0..7, 16..23 | 8..15, 24..31: the qword permutation puts them in order.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst[p] + j),
                                _mm256_permute4x64_epi64(_mm256_packus_epi16(o0, o1), 0xD8));
        }
    }
    if (j + 16 <= count8) {
        __m256i g0[Planes], g1[Planes];
        group_blended<W, Blend, Planes>(rows, wf, at, m, g0);
        group_blended<W, Blend, Planes>(rows, wf, at + A, m + M, g1);
        for (int p = 0; p < Planes; ++p) {
            const __m256i o = blend7_block(g0[p], g1[p], weights);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[p] + j),
                             _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(o, o), 0xD8)));
        }
        j += 16, at += 2 * A, m += 2 * M, weights += 32;
    }
    if (j < count8) {
        __m256i g0[Planes];
        group_blended<W, Blend, Planes>(rows, wf, at, m, g0);
        for (int p = 0; p < Planes; ++p) {
            // Quarters 0 | 1: the pack leaves their taps in each lane's low half.
            const __m256i pairs = _mm256_packus_epi16(g0[p], _mm256_setzero_si256());
            const __m256i o = blend7_pairs(_mm256_permute4x64_epi64(pairs, 0xD8), weights);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst[p] + j), _mm256_castsi256_si128(_mm256_packus_epi16(o, o)));
        }
    }
}

template <bool Blend, int Planes>
void blend_windows_any(uint8_t* const* dst, const uint8_t* const* rows, int32_t f, const ColumnPlan* plan) {
    switch (plan->windows) {
    case 1: blend_windows<1, Blend, Planes>(dst, rows, f, plan); break;
    case 2: blend_windows<2, Blend, Planes>(dst, rows, f, plan); break;
    case 3: blend_windows<3, Blend, Planes>(dst, rows, f, plan); break;
    default: blend_windows<4, Blend, Planes>(dst, rows, f, plan); break;
    }
}

// The rows of a plane (see filter_cols_blend_2rows_plane_avx2), `W` windows.
template <int W>
void blend_plane(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride, int32_t src_height,
                 int32_t dst_height, int64_t y, int64_t dy, bool vertical, const ColumnPlan* plan) {
    const int64_t max_y = (static_cast<int64_t>(src_height) - 1) << 16;
    const bool tail = plan->count8 < plan->count;
    for (int32_t i = 0; i < dst_height; ++i, y += dy) {
        if (y > max_y) y = max_y;
        if (y < 0) y = 0;
        const uint8_t* r0 = src + static_cast<ptrdiff_t>(y >> 16) * src_stride;
        const uint8_t* const r[2] = {r0, r0 + src_stride};
        uint8_t* const d[1] = {dst + static_cast<ptrdiff_t>(i) * dst_stride};
        const int32_t f = vertical ? static_cast<int32_t>((y >> 8) & 255) : 0;
        if (f)
            blend_windows<W, true, 1>(d, r, f, plan);
        else
            blend_windows<W, false, 1>(d, r, f, plan);
        if (tail) filter_cols_blend_2rows_tail_c(d[0], r[0], r[1], f, plan);
    }
}

}  // namespace

// Both work from a local copy of the plan: stores through the byte pointer
// `dst` may alias anything, so fields read through the caller's pointer
// would be reloaded after every store.
void filter_cols_blend7_plan_avx2(uint8_t* dst, const uint8_t* src, const ColumnPlan* caller_plan) {
    const ColumnPlan plan = *caller_plan;
    uint8_t* const d[1] = {dst};
    const uint8_t* const r[2] = {src, src};
    blend_windows_any<false, 1>(d, r, 0, &plan);
}

void filter_cols_blend_2rows_plan_avx2(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t f,
                                       const ColumnPlan* caller_plan) {
    const ColumnPlan plan = *caller_plan;
    uint8_t* const d[1] = {dst};
    const uint8_t* const r[2] = {row0, row1};
    if (f)
        blend_windows_any<true, 1>(d, r, f, &plan);
    else
        blend_windows_any<false, 1>(d, r, f, &plan);
    filter_cols_blend_2rows_tail_c(dst, row0, row1, f, &plan);
}

void filter_cols_blend_2rows_plane_avx2(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride,
                                        int32_t src_height, int32_t dst_height, int64_t y, int64_t dy, bool vertical,
                                        const ColumnPlan* caller_plan) {
    const ColumnPlan plan = *caller_plan;
    switch (plan.windows) {
    case 1: blend_plane<1>(dst, dst_stride, src, src_stride, src_height, dst_height, y, dy, vertical, &plan); break;
    case 2: blend_plane<2>(dst, dst_stride, src, src_stride, src_height, dst_height, y, dy, vertical, &plan); break;
    case 3: blend_plane<3>(dst, dst_stride, src, src_stride, src_height, dst_height, y, dy, vertical, &plan); break;
    default: blend_plane<4>(dst, dst_stride, src, src_stride, src_height, dst_height, y, dy, vertical, &plan); break;
    }
}

}  // namespace TAVRO_IMAGE
