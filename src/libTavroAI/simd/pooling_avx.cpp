// Pooling kernels on 8-float vectors (AVX): blocks of 8 channels (one
// register) and 16 channels (two registers).
#include "libTavroAI/simd/pooling_body_x86.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void pool_global_avg8_shifted_avx(const PoolingArgs& p) { global_avg<VecAvx8, 1>(p, true); }
void pool_global_avg16_avx(const PoolingArgs& p) { global_avg<VecAvx8, 2>(p, false); }
void pool_avg8_avx(const PoolingArgs& p) { window_pool<VecAvx8, 1, false>(p); }
void pool_avg16_avx(const PoolingArgs& p) { window_pool<VecAvx8, 2, false>(p); }
void pool_max8_avx(const PoolingArgs& p) { window_pool<VecAvx8, 1, true>(p); }
void pool_max16_avx(const PoolingArgs& p) { window_pool<VecAvx8, 2, true>(p); }
void pool_max3x3_s2_8_avx(const PoolingArgs& p) { max3x3_s2<VecAvx8, 1>(p); }
void pool_max3x3_s2_16_avx(const PoolingArgs& p) { max3x3_s2<VecAvx8, 2>(p); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
