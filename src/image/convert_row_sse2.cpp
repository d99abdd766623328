// SSE2 row functions of the colour conversions. SSE2 is the x86-64 baseline,
// so this file needs no extra compiler flags; the rows still take widths in
// whole vector blocks and the plane loops finish the rest portably.
#include <emmintrin.h>

#include "image/convert_row.h"

namespace TAVRO_IMAGE {

// 16 pairs per step.
void merge_uv_row_sse2(const uint8_t* first, const uint8_t* second, uint8_t* dst, int32_t pairs) {
    for (int32_t i = 0; i < pairs; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_unpacklo_epi8(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 16), _mm_unpackhi_epi8(a, b));
    }
}

// 16 pairs per step: even bytes by masking, odd bytes by shifting each 16-bit
// lane down, then both packed back to bytes.
void split_uv_row_sse2(const uint8_t* src, uint8_t* even, uint8_t* odd, int32_t pairs) {
    const __m128i low = _mm_set1_epi16(0x00ff);
    for (int32_t i = 0; i < pairs; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(even + i),
                         _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(odd + i),
                         _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    }
}

}  // namespace TAVRO_IMAGE
