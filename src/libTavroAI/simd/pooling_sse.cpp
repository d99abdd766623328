// Pooling kernels on 4-float vectors: blocks of 4 channels (one register) and
// 8 channels (two registers).
#include <immintrin.h>

#include "libTavroAI/simd/pooling_body_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {
struct V4 {
    using type = __m128;
    static constexpr int kLanes = 4;
    static type load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, type v) { _mm_storeu_ps(p, v); }
    static type add(type a, type b) { return _mm_add_ps(a, b); }
    static type max(type a, type b) { return _mm_max_ps(a, b); }
    static type mul(type a, type b) { return _mm_mul_ps(a, b); }
    static type set1(float x) { return _mm_set1_ps(x); }
    static type zero() { return _mm_setzero_ps(); }
};
}  // namespace

void pool_global_avg4_shifted_sse(const PoolingArgs& p) { global_avg<V4, 1>(p, true); }
void pool_global_avg8_sse(const PoolingArgs& p) { global_avg<V4, 2>(p, false); }
void pool_avg4_sse(const PoolingArgs& p) { window_pool<V4, 1, false>(p); }
void pool_avg8_sse(const PoolingArgs& p) { window_pool<V4, 2, false>(p); }
void pool_max4_sse(const PoolingArgs& p) { window_pool<V4, 1, true>(p); }
void pool_max8_sse(const PoolingArgs& p) { window_pool<V4, 2, true>(p); }
void pool_max3x3_s2_4_sse(const PoolingArgs& p) { max3x3_s2<V4, 1>(p); }
void pool_max3x3_s2_8_sse(const PoolingArgs& p) { max3x3_s2<V4, 2>(p); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
