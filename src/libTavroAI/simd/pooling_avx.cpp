// Pooling kernels on 8-float vectors (AVX): blocks of 8 channels (one register) and
// 16 channels (two registers).
#include <immintrin.h>

#include "libTavroAI/simd/pooling_body_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {
struct V8 {
    using type = __m256;
    static constexpr int kLanes = 8;
    static type load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, type v) { _mm256_storeu_ps(p, v); }
    static type add(type a, type b) { return _mm256_add_ps(a, b); }
    static type max(type a, type b) { return _mm256_max_ps(a, b); }
    static type mul(type a, type b) { return _mm256_mul_ps(a, b); }
    static type set1(float x) { return _mm256_set1_ps(x); }
    static type zero() { return _mm256_setzero_ps(); }
};
}  // namespace

void pool_global_avg8_shifted_avx(const PoolingArgs& p) { global_avg<V8, 1>(p, true); }
void pool_global_avg16_avx(const PoolingArgs& p) { global_avg<V8, 2>(p, false); }
void pool_avg8_avx(const PoolingArgs& p) { window_pool<V8, 1, false>(p); }
void pool_avg16_avx(const PoolingArgs& p) { window_pool<V8, 2, false>(p); }
void pool_max8_avx(const PoolingArgs& p) { window_pool<V8, 1, true>(p); }
void pool_max16_avx(const PoolingArgs& p) { window_pool<V8, 2, true>(p); }
void pool_max3x3_s2_8_avx(const PoolingArgs& p) { max3x3_s2<V8, 1>(p); }
void pool_max3x3_s2_16_avx(const PoolingArgs& p) { max3x3_s2<V8, 2>(p); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
