// Quantised row-vector sums, AVX2: 32-byte blocks, bytes sign-extended to 16
// bits and multiplied pairwise into 32-bit lanes (exact for 8-bit values).
// One input block serves the four columns of a group.
#include <immintrin.h>

#include "libTavroAI/impl_x86/gemm_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

struct Wide {
    __m256i lo, hi;  // bytes 0-15 and 16-31 as 16-bit values
};

inline Wide widen(const int8_t* p) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return {_mm256_cvtepi8_epi16(_mm256_castsi256_si128(b)), _mm256_cvtepi8_epi16(_mm256_extracti128_si256(b, 1))};
}

inline __m256i dot32(const Wide& a, const int8_t* w) {
    const Wide x = widen(w);
    return _mm256_add_epi32(_mm256_madd_epi16(a.lo, x.lo), _mm256_madd_epi16(a.hi, x.hi));
}

inline int32_t lanes(__m256i v) {
    int32_t l[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(l), v);
    return l[0] + l[1] + l[2] + l[3] + l[4] + l[5] + l[6] + l[7];
}

}  // namespace

void qgemm_sums_x32_avx2(const int8_t* a, const int8_t* packed, int32_t k, int32_t n, int32_t* sums) {
    const int32_t blocks = k / 32;
    const int32_t groups = n / 4;
    const int8_t* p = packed;
    for (int32_t g = 0; g < groups; ++g) {
        __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
        __m256i acc2 = _mm256_setzero_si256(), acc3 = _mm256_setzero_si256();
        for (int32_t j = 0; j < blocks; ++j, p += 128) {
            const Wide x = widen(a + 32 * j);
            acc0 = _mm256_add_epi32(acc0, dot32(x, p));
            acc1 = _mm256_add_epi32(acc1, dot32(x, p + 32));
            acc2 = _mm256_add_epi32(acc2, dot32(x, p + 64));
            acc3 = _mm256_add_epi32(acc3, dot32(x, p + 96));
        }
        sums[4 * g + 0] = lanes(acc0);
        sums[4 * g + 1] = lanes(acc1);
        sums[4 * g + 2] = lanes(acc2);
        sums[4 * g + 3] = lanes(acc3);
    }
    for (int32_t col = groups * 4; col < n; ++col) {
        __m256i acc = _mm256_setzero_si256();
        for (int32_t j = 0; j < blocks; ++j, p += 32) acc = _mm256_add_epi32(acc, dot32(widen(a + 32 * j), p));
        sums[col] = lanes(acc);
    }
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
