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
// single block can be) how many lanes to store.
template <class V, int NV>
struct ChannelBlock {
    int64_t start;          // first output channel (the last-block rule)
    const float* weights;   // packed block
    int32_t lanes;          // channels of the block: B, or fewer when oc < B

    // Block b of `oc` channels, packed blocks `block_floats` apart; the last
    // block's packing holds exactly its channels.
    ChannelBlock(int32_t b, int64_t oc, const float* packed, int64_t block_floats) {
        constexpr int32_t B = NV * V::kLanes;
        start = core::block_start(b, B, oc);
        weights = packed + int64_t(b) * block_floats;
        lanes = oc - start < B ? int32_t(oc - start) : B;
    }
};

// Blocks of a layer: always at least one.
template <class V, int NV>
int32_t channel_blocks(int64_t oc) {
    constexpr int32_t B = NV * V::kLanes;
    return oc <= B ? 1 : core::block_count(oc, B);
}

// Stores one pixel's block (ReLU applied when asked), masked when narrow.
template <class V, int NV>
inline void store_block(float* dst, const Block<V, NV>& acc, const ChannelBlock<V, NV>& cb, bool relu) {
    using Blk = Block<V, NV>;
    const Blk r = relu ? Blk::max(acc, Blk::zero()) : acc;
    if (cb.lanes == Blk::kLanes)
        Blk::store(dst, r);
    else
        Blk::store_partial(dst, r, cb.lanes);
}

}  // namespace
}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
