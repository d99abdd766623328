// 1 x 1 stride-1 convolution kernels: register blocks of B output channels
// (B/8 vectors) x P output pixels, fused multiply-add, weights in NHWC_M<B>
// ([block][input channel][B]).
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
// order, whatever the loop order.
//
// Partial blocks. The selection hands these kernels whole blocks or a single
// block narrower than B (oc < B, its packed weights zero beyond oc). Lanes
// past oc are never stored: the narrow block uses masked loads and stores, so
// nothing is written past a pixel's channels or past the tensor.
#include <immintrin.h>

#include "libTavroAI/impl_x86/conv_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

// Weights of one block kept per input-channel chunk (half the 32 KiB
// first-level data cache; the pixels' inputs stream through the rest).
constexpr int64_t kChunkBytes = 16 * 1024;

// Which lanes of the block's vectors hold real channels.
struct BlockLanes {
    bool partial;       // fewer than B channels
    int vectors;        // vectors that hold at least one channel
    __m256i mask[4];    // per vector, all ones on the lanes to store
};

BlockLanes block_lanes(int nv, int32_t channels) {
    BlockLanes l;
    l.partial = channels < nv * 8;
    l.vectors = l.partial ? (channels + 7) / 8 : nv;
    for (int v = 0; v < 4; ++v) {
        int32_t m[8];
        for (int i = 0; i < 8; ++i) m[i] = (v * 8 + i < channels) ? -1 : 0;
        l.mask[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
    }
    return l;
}

// One register block: NP pixels (consecutive, `ic` floats apart in src and
// `oc` apart in dst) x NV vectors, over input channels [k0, k1).
// kPartial: the block is narrower than B (masked loads and stores); fixed
// per call site so that the whole stores need no test per vector.
template <int NV, int NP, bool kPartial>
__attribute__((always_inline)) inline void pointwise_tile(const float* src, int64_t ic, int32_t k0, int32_t k1, const float* wblock,
                           const float* bias, float* dst, int64_t oc, bool first, bool relu,
                           const BlockLanes& lanes) {
    __m256 acc[NP][NV];
#pragma GCC unroll 8
    for (int p = 0; p < NP; ++p) {
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) {
            if (first)
                acc[p][v] = _mm256_loadu_ps(bias + 8 * v);
            else if (!kPartial)
                acc[p][v] = _mm256_loadu_ps(dst + p * oc + 8 * v);
            else
                acc[p][v] = v < lanes.vectors ? _mm256_maskload_ps(dst + p * oc + 8 * v, lanes.mask[v])
                                              : _mm256_setzero_ps();
        }
    }

    // Main loop: one weight load per vector serves all NP pixels, one
    // broadcast per pixel serves all NV vectors.
    const float* w = wblock + int64_t(k0) * NV * 8;
    const float* s = src + k0;
    for (int32_t k = k0; k < k1; ++k, w += NV * 8, ++s) {
        __m256 wv[NV];
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) wv[v] = _mm256_load_ps(w + 8 * v);
#pragma GCC unroll 8
        for (int p = 0; p < NP; ++p) {
            const __m256 x = _mm256_broadcast_ss(s + p * ic);
#pragma GCC unroll 8
            for (int v = 0; v < NV; ++v) acc[p][v] = _mm256_fmadd_ps(x, wv[v], acc[p][v]);
        }
    }

#pragma GCC unroll 8
    for (int p = 0; p < NP; ++p) {
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) {
            __m256 r = acc[p][v];
            if (relu) r = _mm256_max_ps(r, _mm256_setzero_ps());
            if (!kPartial)
                _mm256_storeu_ps(dst + p * oc + 8 * v, r);
            else if (v < lanes.vectors)
                _mm256_maskstore_ps(dst + p * oc + 8 * v, lanes.mask[v], r);
        }
    }
}

// Last-block rule: a block past oc moves back to end at oc; the packing's
// last block holds exactly those channels.
int64_t block_start(int32_t b, int32_t B, int64_t oc) {
    const int64_t j = int64_t(b) * B;
    return (j + B > oc && b > 0) ? oc - B : j;
}

// All weights cached: pixel groups outer, blocks inner.
template <int NV, int NP, bool kPartial>
void cached_weights(const ConvKernelArgs& a, int32_t blocks, int64_t pixels, bool relu, const BlockLanes& lanes) {
    constexpr int32_t B = NV * 8;
    const int64_t ic = a.g.in_c, oc = a.g.out_c;
    int64_t p = 0;
    for (; p + NP <= pixels; p += NP)
        for (int32_t b = 0; b < blocks; ++b) {
            const int64_t j = block_start(b, B, oc);
            pointwise_tile<NV, NP, kPartial>(a.src + p * ic, ic, 0, int32_t(ic), a.weights + int64_t(b) * ic * B,
                                             a.bias + j, a.dst + p * oc + j, oc, true, relu, lanes);
        }
    for (; p < pixels; ++p)
        for (int32_t b = 0; b < blocks; ++b) {
            const int64_t j = block_start(b, B, oc);
            pointwise_tile<NV, 1, kPartial>(a.src + p * ic, ic, 0, int32_t(ic), a.weights + int64_t(b) * ic * B,
                                            a.bias + j, a.dst + p * oc + j, oc, true, relu, lanes);
        }
}

// One block (first channel j) over all pixels for input channels [k0, k1).
template <int NV, int NP, bool kPartial>
void block_pass(const ConvKernelArgs& a, int32_t k0, int32_t k1, const float* wblock, const float* bias, int64_t j,
                int64_t pixels, bool first, bool act, const BlockLanes& lanes) {
    const int64_t ic = a.g.in_c, oc = a.g.out_c;
    int64_t p = 0;
    for (; p + NP <= pixels; p += NP)
        pointwise_tile<NV, NP, kPartial>(a.src + p * ic, ic, k0, k1, wblock, bias, a.dst + p * oc + j, oc, first,
                                         act, lanes);
    // Tail: the last pixels one at a time.
    for (; p < pixels; ++p)
        pointwise_tile<NV, 1, kPartial>(a.src + p * ic, ic, k0, k1, wblock, bias, a.dst + p * oc + j, oc, first,
                                        act, lanes);
}

template <int NV, int NP>
void pointwise(const ConvKernelArgs& a) {
    constexpr int32_t B = NV * 8;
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

    if (chunks == 1 && int64_t(blocks) * B * ic * int64_t(sizeof(float)) <= kChunkBytes) {
        // All weights stay in cache: pixel groups outer, so each group's
        // inputs are read once and its output pixels written whole.
        // Only a single block can be narrower than B.
        const BlockLanes lanes = block_lanes(NV, int32_t(oc < B ? oc : B));
        if (lanes.partial)
            cached_weights<NV, NP, true>(a, blocks, pixels, relu, lanes);
        else
            cached_weights<NV, NP, false>(a, blocks, pixels, relu, lanes);
        return;
    }

    for (int32_t b = 0; b < blocks; ++b) {
        const int64_t j = block_start(b, B, oc);
        const float* wblock = a.weights + int64_t(b) * ic * B;
        const float* bias = a.bias + j;
        const BlockLanes lanes = block_lanes(NV, int32_t(oc - j < B ? oc - j : B));
        for (int32_t c = 0; c < chunks; ++c) {
            const int32_t k0 = c * chunk;
            const int32_t k1 = k0 + chunk < ic ? k0 + chunk : int32_t(ic);
            const bool first = c == 0, last = c == chunks - 1;
            const bool act = relu && last;
            if (lanes.partial)
                block_pass<NV, NP, true>(a, k0, k1, wblock, bias, j, pixels, first, act, lanes);
            else
                block_pass<NV, NP, false>(a, k0, k1, wblock, bias, j, pixels, first, act, lanes);
        }
    }
}

}  // namespace

void conv_fast1x1_b16_avx_fma(const ConvKernelArgs& a, float*) { pointwise<2, 4>(a); }
void conv_fast1x1_b24_avx_fma(const ConvKernelArgs& a, float*) { pointwise<3, 3>(a); }
void conv_fast1x1_b32_avx_fma(const ConvKernelArgs& a, float*) { pointwise<4, 3>(a); }

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
