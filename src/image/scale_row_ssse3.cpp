// SSSE3 column filters (compiled with -mssse3, reached only after
// cpu_has_ssse3()). The taps come from the column plan's tap windows (16-byte
// loads and byte shuffles), or pair by pair with scalar loads when the plan
// has none, clamped to the row like the portable rows; the 7-bit blend of
// each group of 8 columns runs as one pmaddubsw over (a, b) byte pairs with
// (127 - f7, f7) weights, which cannot overflow (255 * 127 < 2^15).
#include <tmmintrin.h>

#include <cstring>

#include "image/scale_row.h"

namespace TAVRO_IMAGE {

namespace {

inline int64_t clamp_index(int64_t i, int64_t last) { return i < 0 ? 0 : (i > last ? last : i); }

// (a, b) of one column as a 16-bit value, a in the low byte.
inline int32_t tap_pair(const uint8_t* src, int64_t xi, int32_t src_width) {
    if (xi >= 0 && xi + 1 < src_width) {
        uint16_t v;
        std::memcpy(&v, src + xi, 2);
        return v;
    }
    const int64_t last = src_width - 1;
    return src[clamp_index(xi, last)] | (src[clamp_index(xi + 1, last)] << 8);
}


// Clamped tap pairs (a, b) of the 8 columns of a block at p0, p0 + dx, ...,
// for blocks that reach an end of the row. The vector is assembled in general
// registers: building it through memory would stall on store forwarding
// (narrow stores, then one wide load).
inline __m128i gather_edge_block(const uint8_t* src, int32_t src_width, int64_t p0, int64_t dx) {
    uint64_t lo = 0, hi = 0;
    for (int t = 0; t < 4; ++t)
        lo |= uint64_t(static_cast<uint32_t>(tap_pair(src, (p0 + t * dx) >> 16, src_width))) << (16 * t);
    for (int t = 0; t < 4; ++t)
        hi |= uint64_t(static_cast<uint32_t>(tap_pair(src, (p0 + (t + 4) * dx) >> 16, src_width))) << (16 * t);
    return _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<int64_t>(lo)), _mm_cvtsi64_si128(static_cast<int64_t>(hi)));
}

// Tap pairs of a block of 8 columns from the plan's offsets (inside the row),
// inserted word by word into two vectors (independent chains), which leaves
// the integer units free and measured quicker than assembling them in
// general registers.
inline int32_t pair_at(const uint8_t* src, int32_t o) {
    uint16_t v;
    std::memcpy(&v, src + o, 2);
    return v;
}

inline __m128i plan_pairs(const uint8_t* src, const int32_t* o) {
    __m128i lo = _mm_cvtsi32_si128(pair_at(src, o[0]));
    __m128i hi = _mm_cvtsi32_si128(pair_at(src, o[4]));
    lo = _mm_insert_epi16(lo, pair_at(src, o[1]), 1);
    hi = _mm_insert_epi16(hi, pair_at(src, o[5]), 1);
    lo = _mm_insert_epi16(lo, pair_at(src, o[2]), 2);
    hi = _mm_insert_epi16(hi, pair_at(src, o[6]), 2);
    lo = _mm_insert_epi16(lo, pair_at(src, o[3]), 3);
    hi = _mm_insert_epi16(hi, pair_at(src, o[7]), 3);
    return _mm_unpacklo_epi64(lo, hi);
}

inline __m128i edge_pairs(const uint8_t* src, const ColumnPlan* plan, int32_t j) {
    return gather_edge_block(src, plan->src_width, plan->x + static_cast<int64_t>(j) * plan->dx, plan->dx);
}

// The (a, b) pairs of columns j .. j + 7 gathered pair by pair (plans without
// tap windows).
inline __m128i pairs_one_by_one(const uint8_t* src, const ColumnPlan* plan, int32_t j) {
    return plan->inside[j / 8] ? plan_pairs(src, plan->left + j) : edge_pairs(src, plan, j);
}

// The taps of one lane (4 columns) of group g as 16-bit words a0 b0 .. a3 b3,
// from the plan's tap windows.
template <int W>
inline __m128i lane_taps(const uint8_t* src, const ColumnPlan* plan, size_t g, int lane) {
    const size_t first = plan_quarter_slot(plan->count8, 2 * static_cast<int32_t>(g) + lane);
    const int32_t* at = plan->window_at + first;
    const uint8_t* m = plan->shuffles + 16 * first;
    __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at[0])),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(m)));
    for (int w = 1; w < W; ++w)
        v = _mm_or_si128(v, _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at[2 * w])),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 32 * w))));
    return v;
}

// Vertical blend of 16-bit taps: (a * (256 - f) + b * f + 128) >> 8 equals
// a + (((b - a) * f + 128) >> 8), and pmulhrsw of (b - a) with f * 128 is
// exactly ((b - a) * f * 128 + 2^14) >> 15, the same rounded shift; the sum
// stays in 0..255.
inline __m128i blend_words(__m128i a, __m128i b, __m128i wf) {
    return _mm_add_epi16(a, _mm_mulhrs_epi16(_mm_sub_epi16(b, a), wf));
}

inline void store_blend7(uint8_t* dst, __m128i pairs, const uint8_t* weights) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights));
    const __m128i out = _mm_srli_epi16(_mm_maddubs_epi16(pairs, w), 7);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(out, out));
}

template <int W>
void blend7_windows(uint8_t* dst, const uint8_t* src, const ColumnPlan* plan) {
    for (int32_t j = 0; j < plan->count8; j += 8) {
        const size_t g = static_cast<size_t>(j / 8);
        const __m128i pairs = _mm_packus_epi16(lane_taps<W>(src, plan, g, 0), lane_taps<W>(src, plan, g, 1));
        store_blend7(dst + j, pairs, plan->weights + 2 * j);
    }
}

template <int W>
void blend_2rows_windows(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t f, const ColumnPlan* plan) {
    const __m128i wf = _mm_set1_epi16(static_cast<int16_t>(f << 7));
    for (int32_t j = 0; j < plan->count8; j += 8) {
        const size_t g = static_cast<size_t>(j / 8);
        __m128i lo = lane_taps<W>(row0, plan, g, 0), hi = lane_taps<W>(row0, plan, g, 1);
        if (f != 0) {
            lo = blend_words(lo, lane_taps<W>(row1, plan, g, 0), wf);
            hi = blend_words(hi, lane_taps<W>(row1, plan, g, 1), wf);
        }
        store_blend7(dst + j, _mm_packus_epi16(lo, hi), plan->weights + 2 * j);
    }
}

}  // namespace

// The kernels below work from a local copy of the plan: stores through the
// byte pointer `dst` may alias anything, so fields read through the caller's
// pointer would be reloaded after every store.
void filter_cols_blend7_plan_ssse3(uint8_t* dst, const uint8_t* src, const ColumnPlan* caller_plan) {
    const ColumnPlan local = *caller_plan;
    const ColumnPlan* plan = &local;
    switch (plan->windows) {
    case 1: blend7_windows<1>(dst, src, plan); return;
    case 2: blend7_windows<2>(dst, src, plan); return;
    case 3: blend7_windows<3>(dst, src, plan); return;
    case 4: blend7_windows<4>(dst, src, plan); return;
    default: break;
    }
    for (int32_t j = 0; j < plan->count8; j += 8) store_blend7(dst + j, pairs_one_by_one(src, plan, j), plan->weights + 2 * j);
}

void filter_cols_blend_2rows_plan_ssse3(uint8_t* dst, const uint8_t* row0, const uint8_t* row1,
                                        int32_t f, const ColumnPlan* caller_plan) {
    const ColumnPlan local = *caller_plan;
    const ColumnPlan* plan = &local;
    switch (plan->windows) {
    case 1: blend_2rows_windows<1>(dst, row0, row1, f, plan); break;
    case 2: blend_2rows_windows<2>(dst, row0, row1, f, plan); break;
    case 3: blend_2rows_windows<3>(dst, row0, row1, f, plan); break;
    case 4: blend_2rows_windows<4>(dst, row0, row1, f, plan); break;
    default: {
        const __m128i wf = _mm_set1_epi16(static_cast<int16_t>(f << 7));
        const __m128i zero = _mm_setzero_si128();
        for (int32_t j = 0; j < plan->count8; j += 8) {
            const __m128i a = pairs_one_by_one(row0, plan, j);
            __m128i lo = _mm_unpacklo_epi8(a, zero), hi = _mm_unpackhi_epi8(a, zero);
            if (f != 0) {
                const __m128i b = pairs_one_by_one(row1, plan, j);
                lo = blend_words(lo, _mm_unpacklo_epi8(b, zero), wf);
                hi = blend_words(hi, _mm_unpackhi_epi8(b, zero), wf);
            }
            store_blend7(dst + j, _mm_packus_epi16(lo, hi), plan->weights + 2 * j);
        }
    }
    }
    filter_cols_blend_2rows_tail_c(dst, row0, row1, f, plan);
}

namespace {

// Pixels a and b (4 bytes each) of one column, a first.
inline __m128i pixel_pair(const uint8_t* src, int64_t xi, int32_t src_width) {
    if (xi >= 0 && xi + 1 < src_width)
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 4 * xi));
    const int64_t last = src_width - 1;
    const int64_t l = clamp_index(xi, last);
    const int64_t r = clamp_index(xi + 1, last);
    int32_t a, b;
    std::memcpy(&a, src + 4 * l, 4);
    std::memcpy(&b, src + 4 * r, 4);
    return _mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
}

}  // namespace

void filter_cols_packed4_ssse3(uint8_t* dst, const uint8_t* src, int32_t src_width, int32_t count,
                               int64_t x, int64_t dx) {
    // a0 a1 a2 a3 b0 b1 b2 b3 -> a0 b0 a1 b1 a2 b2 a3 b3, in both halves.
    const __m128i interleave = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    for (int32_t j = 0; j < count; j += 4) {
        const int64_t p0 = x + static_cast<int64_t>(j) * dx;
        const int64_t p1 = p0 + dx, p2 = p1 + dx, p3 = p2 + dx;
        const __m128i v01 = _mm_shuffle_epi8(
            _mm_unpacklo_epi64(pixel_pair(src, p0 >> 16, src_width), pixel_pair(src, p1 >> 16, src_width)),
            interleave);
        const __m128i v23 = _mm_shuffle_epi8(
            _mm_unpacklo_epi64(pixel_pair(src, p2 >> 16, src_width), pixel_pair(src, p3 >> 16, src_width)),
            interleave);
        // One (127 - f7, f7) weight pair per pixel, repeated over its 4 channels.
        const int32_t f0 = static_cast<int32_t>((p0 >> 9) & 127), f1 = static_cast<int32_t>((p1 >> 9) & 127);
        const int32_t f2 = static_cast<int32_t>((p2 >> 9) & 127), f3 = static_cast<int32_t>((p3 >> 9) & 127);
        const __m128i w01 = _mm_setr_epi16(
            static_cast<int16_t>((f0 << 8) | (127 - f0)), static_cast<int16_t>((f0 << 8) | (127 - f0)),
            static_cast<int16_t>((f0 << 8) | (127 - f0)), static_cast<int16_t>((f0 << 8) | (127 - f0)),
            static_cast<int16_t>((f1 << 8) | (127 - f1)), static_cast<int16_t>((f1 << 8) | (127 - f1)),
            static_cast<int16_t>((f1 << 8) | (127 - f1)), static_cast<int16_t>((f1 << 8) | (127 - f1)));
        const __m128i w23 = _mm_setr_epi16(
            static_cast<int16_t>((f2 << 8) | (127 - f2)), static_cast<int16_t>((f2 << 8) | (127 - f2)),
            static_cast<int16_t>((f2 << 8) | (127 - f2)), static_cast<int16_t>((f2 << 8) | (127 - f2)),
            static_cast<int16_t>((f3 << 8) | (127 - f3)), static_cast<int16_t>((f3 << 8) | (127 - f3)),
            static_cast<int16_t>((f3 << 8) | (127 - f3)), static_cast<int16_t>((f3 << 8) | (127 - f3)));
        const __m128i lo = _mm_srli_epi16(_mm_maddubs_epi16(v01, w01), 7);
        const __m128i hi = _mm_srli_epi16(_mm_maddubs_epi16(v23, w23), 7);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * j), _mm_packus_epi16(lo, hi));
    }
}

namespace {

// Pixels a and b (3 bytes each) of one column in the low 6 bytes.
inline uint64_t pixel3_pair(const uint8_t* src, int64_t xi, int32_t src_width) {
    uint64_t v = 0;
    if (xi >= 0 && xi + 3 <= src_width) {  // the 8-byte load stays in the row
        std::memcpy(&v, src + 3 * xi, 8);
        return v;
    }
    const int64_t last = src_width - 1;
    const int64_t l = clamp_index(xi, last), r = clamp_index(xi + 1, last);
    std::memcpy(&v, src + 3 * l, 3);
    uint64_t b = 0;
    std::memcpy(&b, src + 3 * r, 3);
    return v | (b << 24);
}

inline int16_t weight6(int64_t p) {
    const int32_t f6 = static_cast<int32_t>((p & 65535) >> 10);
    return static_cast<int16_t>((f6 << 8) | (64 - f6));
}

}  // namespace

// Two pixels per step: (a, b) byte pairs per channel against (64 - f6, f6)
// weights in one pmaddubsw (at most 255 * 64 per lane), rounded by 32 >> 6.
void filter_cols_packed3_pairs_ssse3(uint8_t* dst, const uint8_t* src, int32_t src_width, int32_t count,
                                     int64_t x, int64_t dx) {
    const __m128i interleave = _mm_setr_epi8(0, 3, 1, 4, 2, 5, -1, -1, 8, 11, 9, 12, 10, 13, -1, -1);
    const __m128i compact = _mm_setr_epi8(0, 1, 2, 4, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i round = _mm_set1_epi16(32);
    for (int32_t j = 0; j < count; j += 2) {
        const int64_t p0 = x + static_cast<int64_t>(j) * dx, p1 = p0 + dx;
        const __m128i ab = _mm_shuffle_epi8(
            _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<int64_t>(pixel3_pair(src, p0 >> 16, src_width))),
                               _mm_cvtsi64_si128(static_cast<int64_t>(pixel3_pair(src, p1 >> 16, src_width)))),
            interleave);
        const int16_t w0 = weight6(p0), w1 = weight6(p1);
        const __m128i w = _mm_setr_epi16(w0, w0, w0, 0, w1, w1, w1, 0);
        const __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(ab, w), round), 6);
        const uint64_t out = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_shuffle_epi8(_mm_packus_epi16(v, v), compact)));
        std::memcpy(dst + 3 * j, &out, 6);
    }
}

}  // namespace TAVRO_IMAGE
