// 8-lane BinaryOp kernels (AVX2 + FMA): same shape in blocks of 32 floats,
// spatial and channel broadcast in blocks of 8 channels per pixel, the rest
// one element at a time.
#include "libTavroAI/simd/binary_op_body_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void binary_same_shape8_avx2(const BinaryOpArgs& p) { same_shape<VecAvxFma8, 32>(p); }
void binary_spatial8_avx2(const BinaryOpArgs& p) { broadcast<VecAvxFma8, false>(p); }
void binary_channel8_avx2(const BinaryOpArgs& p) { broadcast<VecAvxFma8, true>(p); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
