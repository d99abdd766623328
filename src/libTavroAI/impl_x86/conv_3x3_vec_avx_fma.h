// Channel blocks of the hand-tuned 3 x 3 convolution kernels, for files
// compiled with AVX and FMA only: the kernels are templates over the vector
// type (VecAvxFma8 for the 16- and 24-channel blocks, VecFma4 for the
// 4-channel blocks; both fused, vec_x86.h) and the block's NV registers
// (Block<V, NV>). Everything is static: each including file gets its own copy.
#pragma once

#include <cstdint>

#include "libTavroAI/core/kernel_geometry.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {
namespace {

using simd::Block;
using simd::VecAvxFma8;
using simd::VecFma4;

// One output-channel block of NV vectors: where it starts, where its packed
// weights are, and (for a block narrower than NV vectors, which only a
// single block can be) the masks of the lanes to store, made once per block.
template <class V, int NV>
struct ChannelBlock {
    int64_t start;          // first output channel (the last-block rule)
    const float* weights;   // packed block
    bool partial;
    typename V::mask_type mask[NV];

    // Block b of `oc` channels, packed blocks `block_floats` apart; the last
    // block's packing holds exactly its channels.
    ChannelBlock(int32_t b, int64_t oc, const float* packed, int64_t block_floats) {
        constexpr int32_t B = NV * V::kLanes;
        start = core::block_start(b, B, oc);
        weights = packed + int64_t(b) * block_floats;
        partial = oc - start < B;
        for (int v = 0; v < NV; ++v) mask[v] = V::lane_mask(int32_t(oc - start) - v * V::kLanes);
    }
};

// Blocks of a layer: always at least one.
template <class V, int NV>
int32_t channel_blocks(int64_t oc) {
    constexpr int32_t B = NV * V::kLanes;
    return oc <= B ? 1 : core::block_count(oc, B);
}

// Stores one pixel's block, NV registers (ReLU applied when asked), masked
// when narrow.
template <class V, int NV>
inline void store_block(float* dst, const typename V::type* acc, const ChannelBlock<V, NV>& cb, bool relu) {
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
        const typename V::type r = relu ? V::max(acc[v], V::zero()) : acc[v];
        if (!cb.partial)
            V::store(dst + v * V::kLanes, r);
        else
            V::store_masked(dst + v * V::kLanes, r, cb.mask[v]);
    }
}

}  // namespace
}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
