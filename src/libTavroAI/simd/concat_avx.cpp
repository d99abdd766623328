// Concatenation copies in blocks of 8 floats (AVX), the rest four at a time
// and singly.
#include <immintrin.h>

#include "libTavroAI/simd/concat_body_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {
float* copy_channels8(float* o, const float* s, int32_t c) {
    int32_t k = 0;
    for (; k + 8 <= c; k += 8) _mm256_storeu_ps(o + k, _mm256_loadu_ps(s + k));
    for (; k + 4 <= c; k += 4) _mm_storeu_ps(o + k, _mm_loadu_ps(s + k));
    for (; k < c; ++k) o[k] = s[k];
    return o + c;
}
}  // namespace

void concat_copy8_avx(const ConcatArgs& a) { concat_copy<copy_channels8>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
