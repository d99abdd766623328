// Packed float row-vector kernel, AVX-512F, over the packing of the AVX + FMA
// kernel (gemm.cpp): groups of four columns as blocks of 16 rows, then each
// remaining column as its K values in order. One 16-lane load of the input
// serves the four columns of a group; each column keeps two accumulator
// chains (even and odd blocks) so that the FMA latency is covered by eight
// chains, or by two per column for the last columns (the model's classifier
// has three). The lanes are summed and the bias is added last.
#include "libTavroAI/impl_x86/gemm_kernels.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

using V = simd::VecAvx512;
using Reg = V::type;

// NC columns whose blocks of 16 are `step` floats apart from one block to
// the next, `col` floats apart from one column to the next.
template <int NC>
__attribute__((always_inline)) inline void columns(const float* a, const float* p, int64_t step, int64_t col,
                                                   int32_t blocks, const float* bias, float* out) {
    Reg even[NC], odd[NC];
#pragma GCC unroll 4
    for (int q = 0; q < NC; ++q) even[q] = odd[q] = V::zero();
    int32_t j = 0;
    for (; j + 2 <= blocks; j += 2, p += 2 * step) {
        const Reg a0 = V::load(a + 16 * j);
        const Reg a1 = V::load(a + 16 * j + 16);
#pragma GCC unroll 4
        for (int q = 0; q < NC; ++q) {
            even[q] = V::madd(even[q], V::load(p + q * col), a0);
            odd[q] = V::madd(odd[q], V::load(p + step + q * col), a1);
        }
    }
    if (j < blocks) {
        const Reg a0 = V::load(a + 16 * j);
#pragma GCC unroll 4
        for (int q = 0; q < NC; ++q) even[q] = V::madd(even[q], V::load(p + q * col), a0);
    }
#pragma GCC unroll 4
    for (int q = 0; q < NC; ++q) {
        const float s = V::hsum(V::add(even[q], odd[q]));
        out[q] = bias != nullptr ? bias[q] + s : s;
    }
}

}  // namespace

void gemm_packed4x16_avx512(const float* a, const float* packed, const float* bias, int32_t k, int32_t n,
                            float* out) {
    const int32_t blocks = k / 16;
    const int32_t groups = n / 4;
    const float* p = packed;
    // Groups of four columns: the block of column q of block j at 64 j + 16 q.
    for (int32_t g = 0; g < groups; ++g, p += 4 * int64_t(k))
        columns<4>(a, p, 64, 16, blocks, bias != nullptr ? bias + 4 * g : nullptr, out + 4 * g);
    // The remaining one to three columns, each K floats in order.
    const int32_t rest = n - 4 * groups;
    const float* b = bias != nullptr ? bias + 4 * groups : nullptr;
    float* o = out + 4 * groups;
    switch (rest) {
        case 1: columns<1>(a, p, 16, k, blocks, b, o); break;
        case 2: columns<2>(a, p, 16, k, blocks, b, o); break;
        case 3: columns<3>(a, p, 16, k, blocks, b, o); break;
        default: break;
    }
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
