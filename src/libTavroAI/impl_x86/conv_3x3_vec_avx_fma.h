// Vector helpers of the 3 x 3 convolution kernels, for files compiled with
// AVX and FMA only: an 8-lane and a 4-lane flavour with the same operations,
// so one template serves the 16- and 24-channel blocks and the 4-channel
// blocks. Everything is static: each including file gets its own copy.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace TAVRO_ZOVUVIDE {
namespace x86 {
namespace {

struct Vec8 {
    using T = __m256;
    using Mask = __m256i;
    static constexpr int kLanes = 8;
    static T load(const float* p) { return _mm256_loadu_ps(p); }
    static T broadcast(const float* p) { return _mm256_broadcast_ss(p); }
    static T fma(T a, T b, T c) { return _mm256_fmadd_ps(a, b, c); }
    static T relu(T a) { return _mm256_max_ps(a, _mm256_setzero_ps()); }
    static void store(float* p, T a) { _mm256_storeu_ps(p, a); }
    static void store_masked(float* p, Mask m, T a) { _mm256_maskstore_ps(p, m, a); }
    // All ones on lanes first + lane < count.
    static Mask lanes_below(int32_t first, int32_t count) {
        const __m256i idx = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m128i lo = _mm_cmpgt_epi32(_mm_set1_epi32(count - first), _mm256_castsi256_si128(idx));
        const __m128i hi = _mm_cmpgt_epi32(_mm_set1_epi32(count - first), _mm256_extractf128_si256(idx, 1));
        return _mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }
};

struct Vec4 {
    using T = __m128;
    using Mask = __m128i;
    static constexpr int kLanes = 4;
    static T load(const float* p) { return _mm_loadu_ps(p); }
    static T broadcast(const float* p) { return _mm_broadcast_ss(p); }
    static T fma(T a, T b, T c) { return _mm_fmadd_ps(a, b, c); }
    static T relu(T a) { return _mm_max_ps(a, _mm_setzero_ps()); }
    static void store(float* p, T a) { _mm_storeu_ps(p, a); }
    static void store_masked(float* p, Mask m, T a) { _mm_maskstore_ps(p, m, a); }
    static Mask lanes_below(int32_t first, int32_t count) {
        return _mm_cmpgt_epi32(_mm_set1_epi32(count - first), _mm_setr_epi32(0, 1, 2, 3));
    }
};

// One output-channel block of NV vectors: where it starts, where its packed
// weights are, and (for a block narrower than NV vectors, which only a
// single block can be) which lanes to store.
template <class V, int NV>
struct ChannelBlock {
    int64_t start;          // first output channel
    const float* weights;   // packed block
    bool partial;
    typename V::Mask mask[NV];

    // Block b of `oc` channels, packed blocks `block_floats` apart. Last-block
    // rule: a block past oc moves back to end at oc; its weights are the
    // packing's last block, which holds exactly those channels.
    ChannelBlock(int32_t b, int64_t oc, const float* packed, int64_t block_floats) {
        constexpr int64_t B = int64_t(NV) * V::kLanes;
        start = int64_t(b) * B;
        if (start + B > oc && b > 0) start = oc - B;
        weights = packed + int64_t(b) * block_floats;
        partial = oc - start < B;
        for (int v = 0; v < NV; ++v) mask[v] = V::lanes_below(v * V::kLanes, int32_t(oc - start));
    }
};

template <class V, int NV>
int32_t channel_blocks(int64_t oc) {
    constexpr int64_t B = int64_t(NV) * V::kLanes;
    return oc <= B ? 1 : int32_t((oc + B - 1) / B);
}

// Every pixel's sums of a block start at the block's bias.
template <class V, int NV, int NP>
inline void bias_start(typename V::T (&acc)[NP][NV], const float* bias) {
#pragma GCC unroll 8
    for (int p = 0; p < NP; ++p)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) acc[p][v] = V::load(bias + v * V::kLanes);
}

// Stores one pixel's block (ReLU applied when asked), masked when narrow.
template <class V, int NV>
inline void store_block(float* dst, const typename V::T* acc, const ChannelBlock<V, NV>& cb, bool relu) {
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
        typename V::T r = relu ? V::relu(acc[v]) : acc[v];
        if (!cb.partial)
            V::store(dst + v * V::kLanes, r);
        else
            V::store_masked(dst + v * V::kLanes, cb.mask[v], r);
    }
}

}  // namespace
}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
