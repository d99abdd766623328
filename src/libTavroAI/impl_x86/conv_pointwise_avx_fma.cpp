// 1 x 1 stride-1 convolution kernels, fused multiply-add, weights in
// NHWC_M<B> ([block][input channel][B]).
//
// Register tiles. A step computes NP output pixels x NV vectors of one
// block with NP x NV independent accumulator chains; one weight load per
// vector serves the NP pixels and one broadcast per pixel the NV vectors.
// The core needs eight to ten chains to keep both FMA pipes busy and issues
// at most two loads per cycle (broadcasts included), so the whole-group
// tiles hold twelve accumulators with at most eight loads per twelve FMAs:
// B16 takes 16 lanes x 6 pixels, B24 24 lanes x 4 pixels, B32 two 16-lane
// halves x 6 pixels over the same inputs (a full-width 32 x 3 tile leaves
// room for only three of its four weight vectors and reads the fourth as a
// memory operand of every FMA that uses it).
//
// Pixel remainders. After the whole groups the last pixels are not left to
// a short tile with few chains where they can be merged with the last whole
// group: 6 + 1 .. 6 + 3 pixels run as two tiles of 4 or 5 (a 3-pixel tile
// of B32 at full width), 4 + 1 as 3 + 2.
//
// Loop order. When all the packed weights fit in kChunkBytes, pixel groups
// are the outer loop and the channel blocks the inner one: a group's inputs
// are read once and its pixels written whole. Otherwise the packed weights
// of one channel block are the stream every pixel reuses, so the block is
// the outer loop and the pixels the inner one; when even one block's weights
// would not stay in the first-level cache (many input channels), the input
// channels are cut into chunks of kChunkBytes of weights: each chunk runs
// over all pixels, the partial sums live in the output between chunks, the
// bias starts the first chunk and the ReLU ends the last. Every output value
// is still the same chain of fused multiply-adds over the input channels in
// order, whatever the loop order or tile.
//
// Partial blocks. The selection hands these kernels whole blocks or a single
// block narrower than B (oc < B, its packed weights zero beyond oc). Lanes
// past oc are never stored: the narrow block uses masked loads and stores, so
// nothing is written past a pixel's channels or past the tensor.
#include "libTavroAI/core/kernel_geometry.h"
#include "libTavroAI/impl_x86/conv_kernels.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

// Weights of one block kept per input-channel chunk (half the 32 KiB
// first-level data cache; the pixels' inputs stream through the rest).
constexpr int64_t kChunkBytes = 16 * 1024;

// The accumulators are plain arrays of registers: the 24 x 4 loop below
// names each of them in its asm operands, and GCC keeps them in registers
// only in that form.
using V = simd::VecAvxFma8;

// One block over all pixels: NHWC input, the block's packed weights (B
// floats per input channel), its bias and first output channel, input
// channels [k0, k1).
struct BlockPass {
    const float* src;
    const float* w;
    const float* bias;
    float* dst;
    int64_t ic, oc;
    int32_t k0, k1;
    bool first, relu;
    int32_t channels;  // of the block: B, or fewer for a single narrow block
};

// One input channel of a tile: NV weight vectors, NP broadcasts, NP x NV
// fused multiply-adds.
template <int NV, int NP>
__attribute__((always_inline)) inline void tile_step(V::type (&acc)[NP][NV], const float* w, const float* s,
                                                     int64_t ic) {
    V::type wv[NV];
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) wv[v] = V::load(w + 8 * v);
#pragma GCC unroll 8
    for (int p = 0; p < NP; ++p) {
        const V::type x = V::broadcast(s + p * ic);
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) acc[p][v] = V::madd(acc[p][v], x, wv[v]);
    }
}

// The 24 x 4 tile's main loop over `pairs` pairs of input channels (weights
// 24 floats per channel, inputs `ic` floats apart per pixel): twelve
// accumulators, three weight registers and one broadcast register, which
// is every register there is, so the compiler cannot be left to unroll it
// (it would keep an accumulator on the stack). Two channels per iteration
// halve the loop overhead; each accumulator still takes channel k, then
// k + 1. (The front end the core shares between its two threads issues the
// loop's overhead as well as the FMAs; with the sibling busy that shows.)
__attribute__((always_inline)) inline void loop_24x4_pairs(V::type (&acc)[4][3], const float* w, const float* s,
                                                           int64_t ic, int64_t pairs) {
    const int64_t pixel_bytes = ic * int64_t(sizeof(float));
    const float* const end = s + 2 * pairs;
    // vmovaps needs w 32-byte aligned: weight buffers are 64-byte aligned, a channel's 24 floats 96 bytes.
#define TAVRO_PW24_CHANNEL(W, S)                                 \
    "vmovaps " #W "(%[w]), %%ymm12\n\t"                          \
    "vmovaps " #W "+32(%[w]), %%ymm13\n\t"                       \
    "vmovaps " #W "+64(%[w]), %%ymm14\n\t"                       \
    "vbroadcastss " #S "(%[s]), %%ymm15\n\t"                     \
    "vfmadd231ps %%ymm12, %%ymm15, %[a00]\n\t"                   \
    "vfmadd231ps %%ymm13, %%ymm15, %[a01]\n\t"                   \
    "vfmadd231ps %%ymm14, %%ymm15, %[a02]\n\t"                   \
    "vbroadcastss " #S "(%[s],%[pb],1), %%ymm15\n\t"             \
    "vfmadd231ps %%ymm12, %%ymm15, %[a10]\n\t"                   \
    "vfmadd231ps %%ymm13, %%ymm15, %[a11]\n\t"                   \
    "vfmadd231ps %%ymm14, %%ymm15, %[a12]\n\t"                   \
    "vbroadcastss " #S "(%[s],%[pb],2), %%ymm15\n\t"             \
    "vfmadd231ps %%ymm12, %%ymm15, %[a20]\n\t"                   \
    "vfmadd231ps %%ymm13, %%ymm15, %[a21]\n\t"                   \
    "vfmadd231ps %%ymm14, %%ymm15, %[a22]\n\t"                   \
    "vbroadcastss " #S "(%[s],%%rax,1), %%ymm15\n\t"             \
    "vfmadd231ps %%ymm12, %%ymm15, %[a30]\n\t"                   \
    "vfmadd231ps %%ymm13, %%ymm15, %[a31]\n\t"                   \
    "vfmadd231ps %%ymm14, %%ymm15, %[a32]\n\t"
    __asm__ volatile(
        "lea (%[pb],%[pb],2), %%rax\n\t"
        "1:\n\t"
        TAVRO_PW24_CHANNEL(0, 0)
        TAVRO_PW24_CHANNEL(96, 4)
        "add $192, %[w]\n\t"
        "add $8, %[s]\n\t"
        "cmp %[end], %[s]\n\t"
        "jb 1b\n\t"
        : [a00] "+x"(acc[0][0]), [a01] "+x"(acc[0][1]), [a02] "+x"(acc[0][2]), [a10] "+x"(acc[1][0]),
          [a11] "+x"(acc[1][1]), [a12] "+x"(acc[1][2]), [a20] "+x"(acc[2][0]), [a21] "+x"(acc[2][1]),
          [a22] "+x"(acc[2][2]), [a30] "+x"(acc[3][0]), [a31] "+x"(acc[3][1]), [a32] "+x"(acc[3][2]),
          [w] "+r"(w), [s] "+r"(s)
        : [end] "r"(end), [pb] "r"(pixel_bytes)
        : "rax", "xmm12", "xmm13", "xmm14", "xmm15", "cc", "memory");
#undef TAVRO_PW24_CHANNEL
}

// One register tile: NP consecutive pixels x NV vectors of the block,
// starting at vector VO.
// kPartial: the block is narrower than B (masked loads and stores); fixed
// per call site so that whole stores need no test per vector.
template <int VO, int NV, int NP, int B, bool kPartial>
__attribute__((always_inline)) inline void pointwise_tile(const BlockPass& t, int64_t pixel) {
    const int64_t ic = t.ic, oc = t.oc;
    const int lanes = t.channels - 8 * VO;  // of these NV vectors, when kPartial
    float* dst = t.dst + pixel * oc + 8 * VO;
    const float* bias = t.bias + 8 * VO;
    V::type acc[NP][NV];
#pragma GCC unroll 8
    for (int p = 0; p < NP; ++p) {
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) {
            const int left = lanes - 8 * v;  // lanes of this vector, when kPartial
            if (t.first)
                acc[p][v] = V::load(bias + 8 * v);
            else if (!kPartial || left >= 8)
                acc[p][v] = V::load(dst + p * oc + 8 * v);
            else
                acc[p][v] = left > 0 ? V::load_partial(dst + p * oc + 8 * v, left) : V::zero();
        }
    }

    const float* w = t.w + int64_t(t.k0) * B + 8 * VO;
    const float* s = t.src + pixel * ic + t.k0;
    const float* const end = t.src + pixel * ic + t.k1;
    if constexpr (NV == 3 && NP == 4 && B == 24) {
        // All sixteen registers in use: the pairs of input channels run in
        // the loop written out below, the odd one left by the common step.
        const int64_t pairs = (end - s) / 2;
        if (pairs > 0) {
            loop_24x4_pairs(acc, w, s, ic, pairs);
            w += 2 * pairs * B;
            s += 2 * pairs;
        }
    }
    if constexpr (NV == 2 && NP == 6) {
        // Fifteen registers: the compiler unrolls this one twice without
        // spilling.
#pragma GCC unroll 2
        for (; s < end; w += B, ++s) tile_step<NV, NP>(acc, w, s, ic);
    } else {
        for (; s < end; w += B, ++s) tile_step<NV, NP>(acc, w, s, ic);
    }

    const V::type zero = V::zero();
    if (t.relu) {
#pragma GCC unroll 8
        for (int p = 0; p < NP; ++p)
#pragma GCC unroll 8
            for (int v = 0; v < NV; ++v) acc[p][v] = V::max(acc[p][v], zero);
    }
#pragma GCC unroll 8
    for (int p = 0; p < NP; ++p) {
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) {
            const int left = lanes - 8 * v;
            if (!kPartial || left >= 8)
                V::store(dst + p * oc + 8 * v, acc[p][v]);
            else if (left > 0)
                V::store_partial(dst + p * oc + 8 * v, acc[p][v], left);
        }
    }
}

// The tiles that cover n pixels of a block of B lanes (n up to 6, 4 and 6
// for B = 32, 24, 16). 32 lanes take up to 3 pixels at full width (twelve
// chains at 3) and 4 to 6 as two 16-lane halves.
template <int B, bool kPartial>
__attribute__((always_inline)) inline void block_tiles(const BlockPass& t, int64_t p, int n) {
    if (B == 32) {
        switch (n) {
            case 1: pointwise_tile<0, 4, 1, B, kPartial>(t, p); break;
            case 2: pointwise_tile<0, 4, 2, B, kPartial>(t, p); break;
            case 3: pointwise_tile<0, 4, 3, B, kPartial>(t, p); break;
            case 4:
                pointwise_tile<0, 2, 4, B, kPartial>(t, p);
                pointwise_tile<2, 2, 4, B, kPartial>(t, p);
                break;
            case 5:
                pointwise_tile<0, 2, 5, B, kPartial>(t, p);
                pointwise_tile<2, 2, 5, B, kPartial>(t, p);
                break;
            default:
                pointwise_tile<0, 2, 6, B, kPartial>(t, p);
                pointwise_tile<2, 2, 6, B, kPartial>(t, p);
                break;
        }
    } else if (B == 24) {
        switch (n) {
            case 1: pointwise_tile<0, 3, 1, B, kPartial>(t, p); break;
            case 2: pointwise_tile<0, 3, 2, B, kPartial>(t, p); break;
            case 3: pointwise_tile<0, 3, 3, B, kPartial>(t, p); break;
            default: pointwise_tile<0, 3, 4, B, kPartial>(t, p); break;
        }
    } else {
        switch (n) {
            case 1: pointwise_tile<0, 2, 1, B, kPartial>(t, p); break;
            case 2: pointwise_tile<0, 2, 2, B, kPartial>(t, p); break;
            case 3: pointwise_tile<0, 2, 3, B, kPartial>(t, p); break;
            case 4: pointwise_tile<0, 2, 4, B, kPartial>(t, p); break;
            case 5: pointwise_tile<0, 2, 5, B, kPartial>(t, p); break;
            default: pointwise_tile<0, 2, 6, B, kPartial>(t, p); break;
        }
    }
}

// How the pixels are cut: whole groups of `group` pixels up to `full`, then
// at most two tail tiles `tail[0]`, `tail[1]` pixels wide (0 when absent).
struct PixelSplit {
    int group;
    int64_t full;
    int tail[2];
};

PixelSplit split_pixels(int64_t pixels, int group) {
    PixelSplit s;
    s.group = group;
    const int r = int(pixels % group);
    s.full = pixels - r;
    s.tail[0] = r;
    s.tail[1] = 0;
    if (r == 0 || s.full < group) return s;
    if (group == 6 && r <= 3) {
        s.full -= 6;
        s.tail[0] = (6 + r + 1) / 2;
        s.tail[1] = (6 + r) / 2;
    } else if (group == 4 && r == 1) {
        s.full -= 4;
        s.tail[0] = 3;
        s.tail[1] = 2;
    }
    return s;
}


template <int B>
void block_pass(const ConvKernelArgs& a, int32_t b, int32_t k0, int32_t k1, bool first, bool relu, BlockPass* t) {
    const int64_t ic = a.g.in_c, oc = a.g.out_c;
    const int64_t j = core::block_start(b, B, oc);
    t->src = a.src;
    t->w = a.weights + int64_t(b) * ic * B;
    t->bias = a.bias + j;
    t->dst = a.dst + j;
    t->ic = ic;
    t->oc = oc;
    t->k0 = k0;
    t->k1 = k1;
    t->first = first;
    t->relu = relu;
    t->channels = int32_t(oc - j < B ? oc - j : B);
}

// Runs n blocks over all pixels: pixel groups outer, blocks inner, so a
// group's inputs stay in the first-level cache for all the blocks.
template <int B, bool kPartial>
void run_blocks(const BlockPass* t, int n, const PixelSplit& split) {
    int64_t p = 0;
    for (; p < split.full; p += split.group)
        for (int i = 0; i < n; ++i) block_tiles<B, kPartial>(t[i], p, split.group);
    for (int k = 0; k < 2; ++k) {
        if (!split.tail[k]) continue;
        for (int i = 0; i < n; ++i) block_tiles<B, kPartial>(t[i], p, split.tail[k]);
        p += split.tail[k];
    }
}

// Pixels per whole group: the widest tile of each block width.
template <int B>
constexpr int kGroup = B == 24 ? 4 : 6;

template <int B, bool kPartial>
void pointwise_order(const ConvKernelArgs& a) {
    constexpr int kMaxBlocks = 32;
    const ConvGeometry& g = a.g;
    const int64_t ic = g.in_c, oc = g.out_c;
    const int64_t pixels = int64_t(g.out_h) * g.out_w;
    const bool relu = a.act.kind == 1;
    const int32_t blocks = oc <= B ? 1 : int32_t((oc + B - 1) / B);
    int32_t chunk = int32_t(kChunkBytes / (B * int64_t(sizeof(float))));
    if (chunk >= ic) chunk = int32_t(ic);
    int32_t chunks = int32_t((ic + chunk - 1) / chunk);
    // Even chunks (e.g. 576 channels in 5 x 116 rather than 4 x 128 + 64).
    if (chunks > 1) {
        chunk = int32_t((ic + chunks - 1) / chunks);
        chunks = int32_t((ic + chunk - 1) / chunk);
    }
    const PixelSplit split = split_pixels(pixels, kGroup<B>);
    BlockPass t[kMaxBlocks];

    if (chunks == 1 && int64_t(blocks) * B * ic * int64_t(sizeof(float)) <= kChunkBytes && blocks <= kMaxBlocks) {
        // All weights stay in cache: pixel groups outer over all blocks, so
        // each group's inputs are read once and its output pixels written
        // whole.
        for (int32_t b = 0; b < blocks; ++b) block_pass<B>(a, b, 0, int32_t(ic), true, relu, t + b);
        run_blocks<B, kPartial>(t, blocks, split);
        return;
    }

    for (int32_t b = 0; b < blocks; ++b) {
        for (int32_t c = 0; c < chunks; ++c) {
            const int32_t k0 = c * chunk;
            const int32_t k1 = k0 + chunk < ic ? k0 + chunk : int32_t(ic);
            block_pass<B>(a, b, k0, k1, c == 0, relu && c == chunks - 1, t);
            run_blocks<B, kPartial>(t, 1, split);
        }
    }
}

// Only a single block can be narrower than B.
template <int B>
void pointwise(const ConvKernelArgs& a) {
    if (a.g.out_c < B)
        pointwise_order<B, true>(a);
    else
        pointwise_order<B, false>(a);
}

}  // namespace

void conv_fast1x1_b16_avx_fma(const ConvKernelArgs& a, float*) { pointwise<16>(a); }
void conv_fast1x1_b24_avx_fma(const ConvKernelArgs& a, float*) { pointwise<24>(a); }
void conv_fast1x1_b32_avx_fma(const ConvKernelArgs& a, float*) { pointwise<32>(a); }

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
