// Output-channel blocks of the blocked convolution kernels (the
// conv_*_body_x86.h headers), for the instruction-set files
// simd/conv_<family>_<isa>.cpp only: everything here has internal linkage.
//
// A block of B output channels is Block<O, NV> (vec_x86.h) for a vector type
// O: NV registers, B = O::kLanes * NV. VecSse4 multiplies and then adds (two
// roundings); VecAvxFma8 uses one fused multiply-add.
//
// Blocked weights are [block][y][x][i][o within block]. Blocks start at 0, B,
// 2B, ...; the last-block rule (core::block_start) moves a block that would
// run past oc back to oc - B, and its packed block holds exactly those
// channels. With oc < B the single block's weights are zero beyond oc; its
// extra lanes are stored too and land in the next pixel, which is written
// later - except for the very last pixel of the tensor, where only the oc
// valid lanes are stored (masked).
#pragma once

#include <cstdint>

#include "libTavroAI/core/kernel_geometry.h"
#include "libTavroAI/core/kernel_prologue.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

// Output-channel block arithmetic of one layer.
template <int B>
struct Blocks {
    explicit Blocks(int32_t oc_) : oc(oc_), count(core::block_count(oc_, B)) {}
    // First channel of block b (the last-block rule).
    int32_t start(int32_t b) const { return int32_t(core::block_start(b, B, oc)); }
    // Lanes to store for the pixel `pixel` of `pixels`: all B, except on the
    // last pixel of a layer narrower than the block.
    int valid(int64_t pixel, int64_t pixels) const { return (oc < B && pixel + 1 == pixels) ? oc : B; }
    int32_t oc;
    int32_t count;
};

// Applies the activation and stores `valid` of the block's lanes at dst.
// The last pixel of a layer narrower than the block: out of line, so that
// the whole-block stores stay small.
template <class O, int NV>
__attribute__((noinline, cold)) void store_block_lanes(float* dst, const Block<O, NV>& r, int valid) {
    Block<O, NV>::store_partial(dst, r, valid);
}

template <class O, int NV>
inline void store_block(float* dst, const Block<O, NV>& acc, const FusedActivation& act, int valid) {
    using Blk = Block<O, NV>;
    const Blk r = Blk::activate(acc, act);
    if (valid >= Blk::kLanes)
        Blk::store(dst, r);
    else
        store_block_lanes<O, NV>(dst, r, valid);
}

// Accumulators of a 4-pixel block, all starting at the block's bias.
template <class O, int NV>
inline void start_group(Block<O, NV>& acc0, Block<O, NV>& acc1, Block<O, NV>& acc2, Block<O, NV>& acc3,
                        const float* bias) {
    acc0 = Block<O, NV>::load(bias);
    acc1 = acc2 = acc3 = acc0;
}

// Stores a 4-pixel block: pixel p at d + p * oc, `pixel` being the index of
// the first of them among `pixels`.
template <class O, int NV, int B>
inline void store_group(float* d, int64_t oc, const Block<O, NV>& acc0, const Block<O, NV>& acc1,
                        const Block<O, NV>& acc2, const Block<O, NV>& acc3,
                        const FusedActivation& act, const Blocks<B>& blocks, int64_t pixel, int64_t pixels) {
    store_block<O, NV>(d, acc0, act, blocks.valid(pixel, pixels));
    store_block<O, NV>(d + oc, acc1, act, blocks.valid(pixel + 1, pixels));
    store_block<O, NV>(d + 2 * oc, acc2, act, blocks.valid(pixel + 2, pixels));
    store_block<O, NV>(d + 3 * oc, acc3, act, blocks.valid(pixel + 3, pixels));
}

// The 4-pixel register block: tap j of the run adds input s<p>[j] times the
// packed weights of tap j (B floats at w + j * B) to pixel p's accumulators;
// one weight load serves the 4 pixels, one broadcast the whole block.
template <class O, int NV>
inline void accumulate_run(Block<O, NV>& acc0, Block<O, NV>& acc1, Block<O, NV>& acc2, Block<O, NV>& acc3,
                           const float* s0, const float* s1, const float* s2,
                           const float* s3, const float* w, int64_t n) {
    using V = typename O::type;
    constexpr int B = O::kLanes * NV;
    for (int64_t j = 0; j < n; ++j, w += B) {
        const V x0 = O::set1(s0[j]);
        const V x1 = O::set1(s1[j]);
        const V x2 = O::set1(s2[j]);
        const V x3 = O::set1(s3[j]);
        // One weight register at a time keeps the 4-lane form within the 16
        // registers (8 accumulators, 4 broadcasts, a weight and a product).
        #pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) {
            const V wv = O::load(w + v * O::kLanes);
            acc0.r[v] = O::madd(acc0.r[v], x0, wv);
            acc1.r[v] = O::madd(acc1.r[v], x1, wv);
            acc2.r[v] = O::madd(acc2.r[v], x2, wv);
            acc3.r[v] = O::madd(acc3.r[v], x3, wv);
        }
    }
}

// A single pixel's block: tap j adds s[j] times the packed weights of tap j.
template <class O, int NV>
inline void accumulate_one(Block<O, NV>& acc, const float* s, const float* w, int64_t n) {
    constexpr int B = O::kLanes * NV;
    for (int64_t j = 0; j < n; ++j, w += B) {
        const typename O::type x = O::set1(s[j]);
        #pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) acc.r[v] = O::madd(acc.r[v], x, O::load(w + v * O::kLanes));
    }
}

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
