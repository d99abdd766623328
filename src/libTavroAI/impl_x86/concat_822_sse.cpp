// Concatenation of 8, 2 and 2 channels, two output pixels (24 floats) per
// step: the two pixels' b pairs and c pairs are loaded as one vector each and
// interleaved into [b c] per pixel. An odd last pixel is copied alone.
#include <immintrin.h>

#include "libTavroAI/simd/concat_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

void concat_8_2_2_sse(const ConcatArgs& args) {
    const float* a = args.src[0];
    const float* b = args.src[1];
    const float* c = args.src[2];
    float* o = args.dst;
    int64_t p = 0;
    for (; p + 2 <= args.pixels; p += 2) {
        const __m128d bb = _mm_castps_pd(_mm_loadu_ps(b + 2 * p));  // b[p] b[p+1]
        const __m128d cc = _mm_castps_pd(_mm_loadu_ps(c + 2 * p));
        float* q = o + 12 * p;
        _mm_storeu_ps(q, _mm_loadu_ps(a + 8 * p));
        _mm_storeu_ps(q + 4, _mm_loadu_ps(a + 8 * p + 4));
        _mm_storeu_ps(q + 8, _mm_castpd_ps(_mm_unpacklo_pd(bb, cc)));
        _mm_storeu_ps(q + 12, _mm_loadu_ps(a + 8 * p + 8));
        _mm_storeu_ps(q + 16, _mm_loadu_ps(a + 8 * p + 12));
        _mm_storeu_ps(q + 20, _mm_castpd_ps(_mm_unpackhi_pd(bb, cc)));
    }
    if (p < args.pixels) {
        float* q = o + 12 * p;
        _mm_storeu_ps(q, _mm_loadu_ps(a + 8 * p));
        _mm_storeu_ps(q + 4, _mm_loadu_ps(a + 8 * p + 4));
        q[8] = b[2 * p];
        q[9] = b[2 * p + 1];
        q[10] = c[2 * p];
        q[11] = c[2 * p + 1];
    }
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
