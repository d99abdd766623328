// Pooling kernels on 4-float vectors: blocks of 4 channels (one register) and
// 8 channels (two registers).
#include "libTavroAI/simd/pooling_body_x86.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void pool_global_avg4_shifted_sse(const PoolingArgs& p) { global_avg<VecSse4, 1>(p, true); }
void pool_global_avg8_sse(const PoolingArgs& p) { global_avg<VecSse4, 2>(p, false); }
void pool_avg4_sse(const PoolingArgs& p) { window_pool<VecSse4, 1, false>(p); }
void pool_avg8_sse(const PoolingArgs& p) { window_pool<VecSse4, 2, false>(p); }
void pool_max4_sse(const PoolingArgs& p) { window_pool<VecSse4, 1, true>(p); }
void pool_max8_sse(const PoolingArgs& p) { window_pool<VecSse4, 2, true>(p); }
void pool_max3x3_s2_4_sse(const PoolingArgs& p) { max3x3_s2<VecSse4, 1>(p); }
void pool_max3x3_s2_8_sse(const PoolingArgs& p) { max3x3_s2<VecSse4, 2>(p); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
