// 16-lane BinaryOp kernels (AVX-512): same shape flat in steps of four
// vectors, then one, then the last 1 to 15 elements under a lane mask;
// spatial and channel broadcast through the shared bodies, 16 channels per
// pixel and step. Any channel count.
#include "libTavroAI/simd/binary_op_body_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

using V = VecAvx512;

template <int Op, bool Relu>
inline __m512 one(const FusedActivation& act, __m512 a, __m512 b) {
    return same_shape_value<V, Op, Relu>(a, b, act);
}

template <int Op, bool Relu>
void same_shape16(const BinaryOpArgs& p) {
    const float* a = p.a;
    const float* b = p.b;
    float* out = p.out;
    const int64_t n = p.count;
    const FusedActivation act = p.act;
    int64_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512 a0 = V::load(a + i), a1 = V::load(a + i + 16);
        const __m512 a2 = V::load(a + i + 32), a3 = V::load(a + i + 48);
        V::store(out + i, one<Op, Relu>(act, a0, V::load(b + i)));
        V::store(out + i + 16, one<Op, Relu>(act, a1, V::load(b + i + 16)));
        V::store(out + i + 32, one<Op, Relu>(act, a2, V::load(b + i + 32)));
        V::store(out + i + 48, one<Op, Relu>(act, a3, V::load(b + i + 48)));
    }
    for (; i + 16 <= n; i += 16) V::store(out + i, one<Op, Relu>(act, V::load(a + i), V::load(b + i)));
    if (i < n) {
        const int left = int(n - i);
        V::store_partial(out + i, one<Op, Relu>(act, V::load_partial(a + i, left), V::load_partial(b + i, left)), left);
    }
}

}  // namespace

void binary_same_shape16_avx512(const BinaryOpArgs& p) {
    with_same_shape_operation(
        p, [&](auto op, auto relu) { same_shape16<decltype(op)::value, decltype(relu)::value>(p); });
}
void binary_spatial16_avx512(const BinaryOpArgs& p) { broadcast<VecAvx512, false>(p); }
void binary_channel16_avx512(const BinaryOpArgs& p) { broadcast<VecAvx512, true>(p); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
