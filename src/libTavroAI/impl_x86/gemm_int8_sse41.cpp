// Quantised row-vector sums, SSE4.1: 16-byte blocks, bytes sign-extended to
// 16 bits and multiplied pairwise into 32-bit lanes (exact for 8-bit values).
// One input block serves the four columns of a group.
#include <immintrin.h>

#include "libTavroAI/impl_x86/gemm_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

// The caller widens the input block once and passes both halves, so four columns can share that
// work. Each of the four result lanes sums four products; a pair reaches at most 2 * 128 * 128 =
// 32768, which needs the 32-bit lanes.
inline __m128i dot16(__m128i a_lo, __m128i a_hi, const int8_t* w) {
    const __m128i wb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
    const __m128i w_lo = _mm_cvtepi8_epi16(wb);
    // The widening reads only the low eight bytes, so bytes 8-15 are shifted down first.
    const __m128i w_hi = _mm_cvtepi8_epi16(_mm_srli_si128(wb, 8));
    return _mm_add_epi32(_mm_madd_epi16(a_lo, w_lo), _mm_madd_epi16(a_hi, w_hi));
}

inline int32_t lanes(__m128i v) {
    int32_t l[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(l), v);
    return l[0] + l[1] + l[2] + l[3];
}

}  // namespace

// The packed pointer is never reset, so the loops must consume bytes in exactly the order the
// packing wrote them. With k = 32 and n = 6, one group takes 2 * 64 bytes and two single columns
// 32 each, 192 = k * n in total.
void qgemm_sums_x16_sse41(const int8_t* a, const int8_t* packed, int32_t k, int32_t n, int32_t* sums) {
    const int32_t blocks = k / 16;
    const int32_t groups = n / 4;
    const int8_t* p = packed;
    for (int32_t g = 0; g < groups; ++g) {
        __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        for (int32_t j = 0; j < blocks; ++j, p += 64) {
            const __m128i ab = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * j));
            const __m128i a_lo = _mm_cvtepi8_epi16(ab);
            const __m128i a_hi = _mm_cvtepi8_epi16(_mm_srli_si128(ab, 8));
            for (int q = 0; q < 4; ++q) acc[q] = _mm_add_epi32(acc[q], dot16(a_lo, a_hi, p + 16 * q));
        }
        for (int q = 0; q < 4; ++q) sums[4 * g + q] = lanes(acc[q]);
    }
    // Continues where the groups stopped, at byte groups * 4 * k.
    for (int32_t col = groups * 4; col < n; ++col) {
        __m128i acc = _mm_setzero_si128();
        for (int32_t j = 0; j < blocks; ++j, p += 16) {
            const __m128i ab = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * j));
            acc = _mm_add_epi32(acc, dot16(_mm_cvtepi8_epi16(ab), _mm_cvtepi8_epi16(_mm_srli_si128(ab, 8)), p));
        }
        sums[col] = lanes(acc);
    }
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
