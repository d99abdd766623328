// 4-lane BinaryOp kernels: same shape in blocks of 16 floats, spatial and
// channel broadcast in blocks of 4 channels per pixel, the rest one element
// at a time; and the general broadcast, one element at a time.
#include "libTavroAI/simd/binary_op_body_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void binary_same_shape4_sse(const BinaryOpArgs& p) { same_shape<VecSse4, 16>(p); }
void binary_spatial4_sse(const BinaryOpArgs& p) { broadcast<VecSse4, false>(p); }
void binary_channel4_sse(const BinaryOpArgs& p) { broadcast<VecSse4, true>(p); }

void binary_general_scalar(const BinaryOpArgs& p) {
    for (int32_t y = 0; y < p.o_h; ++y) {
        const int32_t ya = y < p.a_h ? y : p.a_h - 1, yb = y < p.b_h ? y : p.b_h - 1;
        for (int32_t x = 0; x < p.o_w; ++x) {
            const int32_t xa = x < p.a_w ? x : p.a_w - 1, xb = x < p.b_w ? x : p.b_w - 1;
            for (int32_t c = 0; c < p.o_c; ++c) {
                const int32_t ca = c < p.a_c ? c : p.a_c - 1, cb = c < p.b_c ? c : p.b_c - 1;
                const float va = p.a[(int64_t(ya) * p.a_w + xa) * p.a_c + ca];
                const float vb = p.b[(int64_t(yb) * p.b_w + xb) * p.b_c + cb];
                p.out[(int64_t(y) * p.o_w + x) * p.o_c + c] = combine1(p, va, vb);
            }
        }
    }
}

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
