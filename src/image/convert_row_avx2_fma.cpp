// AVX2 row functions of the colour conversions (compiled with -mavx2 -mfma,
// reached only after cpu_has_avx2_fma()). Each computes exactly the bytes of
// its portable twin in convert_row.cpp; widths must be a multiple of the block.
#include <immintrin.h>

#include "image/convert_row.h"

namespace TAVRO_IMAGE {

namespace {

// The 128-bit constant replicated in both lanes (the tables are 32 bytes wide).
inline __m256i load_const(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

}  // namespace

// 16 pixels per step, the SSSE3 row's 8-pixel arithmetic in each 128-bit lane:
// lane 0 holds pixels 0..7, lane 1 pixels 8..15, so that the in-lane byte
// shuffles pack each half exactly as the SSSE3 row does.
void yuv_to_packed_row_avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                            int32_t width, const YuvConstants* k, PackedOrder order) {
    const __m256i to_first = load_const(k->uv_to_first);
    const __m256i to_green = load_const(k->uv_to_green);
    const __m256i to_third = load_const(k->uv_to_third);
    const __m256i bias_first = load_const(k->bias_first);
    const __m256i bias_green = load_const(k->bias_green);
    const __m256i bias_third = load_const(k->bias_third);
    const __m256i gain = load_const(k->y_gain);
    const __m256i ones = _mm256_set1_epi8(-1);
    // 3-byte packing per lane: pixels 0..3 as f g t 0 quads -> 12 bytes, then 4..7.
    const __m256i pack_lo = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i pack_hi_a = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 4,
                                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 4);
    const __m256i pack_hi_b = _mm256_setr_epi8(5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1, -1,
                                               5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1, -1);

    for (int32_t x = 0; x < width; x += 16) {
        // Chroma pairs 0..3 to lane 0, 4..7 to lane 1, each pair doubled.
        const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2));
        const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2));
        __m256i uv = _mm256_permute4x64_epi64(_mm256_castsi128_si256(_mm_unpacklo_epi8(u8, v8)), 0x50);
        uv = _mm256_unpacklo_epi16(uv, uv);
        // Luma 0..7 to lane 0 and 8..15 to lane 1, widened to y * 257.
        const __m128i y16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        __m256i yy = _mm256_permute4x64_epi64(_mm256_castsi128_si256(y16), 0x50);
        yy = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(yy, yy), gain);

        __m256i f = _mm256_sub_epi16(bias_first, _mm256_maddubs_epi16(uv, to_first));
        __m256i g = _mm256_sub_epi16(bias_green, _mm256_maddubs_epi16(uv, to_green));
        __m256i t = _mm256_sub_epi16(bias_third, _mm256_maddubs_epi16(uv, to_third));
        f = _mm256_srai_epi16(_mm256_adds_epi16(f, yy), 6);
        g = _mm256_srai_epi16(_mm256_adds_epi16(g, yy), 6);
        t = _mm256_srai_epi16(_mm256_adds_epi16(t, yy), 6);
        const __m256i fg = _mm256_packus_epi16(f, g);  // per lane: f0..f7 g0..g7
        const __m256i tt = _mm256_packus_epi16(t, t);
        const __m256i g8 = _mm256_srli_si256(fg, 8);

        if (order == PackedOrder::kAFgt) {
            const __m256i af = _mm256_unpacklo_epi8(ones, fg);
            const __m256i gt = _mm256_unpacklo_epi8(g8, tt);
            const __m256i q0 = _mm256_unpacklo_epi16(af, gt);  // pixels 0..3 | 8..11
            const __m256i q1 = _mm256_unpackhi_epi16(af, gt);  // pixels 4..7 | 12..15
            uint8_t* d = dst + 4 * x;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(q0, q1, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(q0, q1, 0x31));
            continue;
        }
        const __m256i fgx = _mm256_unpacklo_epi8(fg, g8);
        const __m256i ta = _mm256_unpacklo_epi8(tt, ones);
        const __m256i q0 = _mm256_unpacklo_epi16(fgx, ta);  // pixels 0..3 | 8..11, 4 bytes each
        const __m256i q1 = _mm256_unpackhi_epi16(fgx, ta);  // pixels 4..7 | 12..15
        if (order == PackedOrder::kFgtA) {
            uint8_t* d = dst + 4 * x;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(q0, q1, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(q0, q1, 0x31));
        } else {
            // Per lane 24 bytes (8 pixels): 16 from `a`, then 8 from `b`.
            uint8_t* d = dst + 3 * x;
            const __m256i a = _mm256_or_si256(_mm256_shuffle_epi8(q0, pack_lo), _mm256_shuffle_epi8(q1, pack_hi_a));
            const __m256i b = _mm256_shuffle_epi8(q1, pack_hi_b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(a));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_castsi256_si128(b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 24), _mm256_extracti128_si256(a, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 40), _mm256_extracti128_si256(b, 1));
        }
    }
}

}  // namespace TAVRO_IMAGE
