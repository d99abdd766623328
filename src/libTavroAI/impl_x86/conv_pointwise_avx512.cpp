// 1 x 1 stride-1 convolution, AVX-512F: 16-lane vectors, weights in NHWC_M16
// ([block of 16][input channel][16], the last block moved back to end at
// oc, as for the other blocked kernels).
//
// Register tiles. A tile is NP consecutive output pixels x NV consecutive
// 16-channel blocks, NP x NV accumulator chains that start at the bias and
// take one fused multiply-add per input channel in order. Per input channel
// the tile loads NV weight vectors and NP broadcasts and issues NP x NV
// FMAs, so with 32 registers 3 blocks x 8 pixels (24 chains, 11 loads per 24
// FMAs) and 2 blocks x 12 pixels (24 chains, 14 loads) keep both 512-bit FMA
// pipes busy past the 4-cycle latency with room for the operands; a lone
// block takes up to 12 pixels as well.
//
// Channel groups. The ceil(oc / 16) vectors of a pixel are cut into groups
// of three, the last one or two vectors forming a group of their own (5 =
// 3 + 2, 8 = 3 + 3 + 2, 4 = 2 + 2). A block past oc is the packing's last
// block, moved back to end at oc: its first lanes repeat channels the block
// before it computed, with the same chain of FMAs, so both stores write the
// same values. A single block narrower than 16 (oc < 16; its packed weights
// are zero beyond oc) stores only its first oc lanes.
//
// Pixels. A run of pixels is cut into as few tiles as the widest tile
// allows, their widths differing by at most one (49 pixels: seven tiles of
// 7 rather than six of 8 and a lone pixel on 3 chains).
//
// Loop order. When all the packed weights fit in the first-level cache
// beside a panel of inputs, the pixels are cut into panels whose inputs
// stay there too, and every channel group runs over a panel before the next
// panel starts: inputs and weights are read from L1 and each output pixel is
// written in one pass. Otherwise each channel group runs over all pixels
// before the next group starts: the group's weights (ic x 16 x NV floats)
// are the stream every tile reuses, from L1 or L2.
#include "libTavroAI/core/kernel_geometry.h"
#include "libTavroAI/impl_x86/conv_kernels.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

using V = simd::VecAvx512;
using Reg = V::type;

constexpr int kLanes = 16;
// Packed weights that count as cache-resident for pixel panels, and the
// input bytes of one panel (Zen 5 and recent Xeons have 48 KiB of L1 data).
constexpr int64_t kResidentWeightBytes = 24 * 1024;
constexpr int64_t kPanelInputBytes = 6 * 1024;

// One channel group of NV blocks over some pixels.
struct Group {
    const float* src;   // input, pixel 0, channel 0
    const float* w;     // packed weights of the group's first block
    int64_t w_stride;   // floats from one block's weights to the next
    const float* bias;  // padded bias
    float* dst;         // output, pixel 0, channel 0
    int64_t ic, oc;
    int64_t ch[3];      // first channel of each block
    int32_t narrow;     // lanes stored when the only block is narrower than 16, else 0
    bool relu;
};

// NP pixels x NV blocks, starting at `pixel`.
template <int NV, int NP>
__attribute__((always_inline)) inline void tile(const Group& g, int64_t pixel) {
    const int64_t ic = g.ic, oc = g.oc;
    Reg acc[NP][NV];
    Reg b[NV];
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) b[v] = V::load(g.bias + g.ch[v]);
#pragma GCC unroll 16
    for (int p = 0; p < NP; ++p)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) acc[p][v] = b[v];

    const float* s = g.src + pixel * ic;
    const float* w0 = g.w;
    const float* w1 = g.w + g.w_stride;
    const float* w2 = g.w + 2 * g.w_stride;
    // Main loop: one input channel per step.
#pragma GCC unroll 2
    for (int64_t k = 0; k < ic; ++k) {
        Reg wv[NV];
        wv[0] = V::load(w0 + kLanes * k);
        if (NV > 1) wv[NV > 1 ? 1 : 0] = V::load(w1 + kLanes * k);
        if (NV > 2) wv[NV > 2 ? 2 : 0] = V::load(w2 + kLanes * k);
#pragma GCC unroll 16
        for (int p = 0; p < NP; ++p) {
            const Reg x = V::broadcast(s + p * ic + k);
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) acc[p][v] = V::madd(acc[p][v], x, wv[v]);
        }
    }

    // Fused ReLU, stores.
    if (g.relu) {
#pragma GCC unroll 16
        for (int p = 0; p < NP; ++p)
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) acc[p][v] = V::max(acc[p][v], V::zero());
    }
    float* d = g.dst + pixel * oc;
    if (NV == 1 && g.narrow != 0) {
        const V::mask m = V::first(g.narrow);
#pragma GCC unroll 16
        for (int p = 0; p < NP; ++p) V::store_masked(d + p * oc, acc[p][0], m);
        return;
    }
#pragma GCC unroll 16
    for (int p = 0; p < NP; ++p)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) V::store(d + p * oc + g.ch[v], acc[p][v]);
}

// Widest tile per group width.
constexpr int max_pixels(int nv) { return nv == 3 ? 8 : 12; }

template <int NV>
void tile_n(const Group& g, int64_t pixel, int n) {
    switch (n) {
        case 1: tile<NV, 1>(g, pixel); break;
        case 2: tile<NV, 2>(g, pixel); break;
        case 3: tile<NV, 3>(g, pixel); break;
        case 4: tile<NV, 4>(g, pixel); break;
        case 5: tile<NV, 5>(g, pixel); break;
        case 6: tile<NV, 6>(g, pixel); break;
        case 7: tile<NV, 7>(g, pixel); break;
        case 8: tile<NV, 8>(g, pixel); break;
        default:
            if constexpr (max_pixels(NV) > 8) {
                switch (n) {
                    case 9: tile<NV, 9>(g, pixel); break;
                    case 10: tile<NV, 10>(g, pixel); break;
                    case 11: tile<NV, 11>(g, pixel); break;
                    default: tile<NV, 12>(g, pixel); break;
                }
            }
            break;
    }
}

// Pixels [p0, p0 + count) in as few tiles as the widest allows, widths
// differing by at most one.
template <int NV>
void run_pixels(const Group& g, int64_t p0, int64_t count) {
    constexpr int kMax = max_pixels(NV);
    const int64_t tiles = (count + kMax - 1) / kMax;
    if (tiles == 0) return;
    const int64_t base = count / tiles, wide = count % tiles;  // `wide` tiles get base + 1
    int64_t p = p0;
    for (int64_t t = 0; t < tiles; ++t) {
        const int n = int(base + (t < wide ? 1 : 0));
        tile_n<NV>(g, p, n);
        p += n;
    }
}

void run_group(const Group& g, int nv, int64_t p0, int64_t count) {
    switch (nv) {
        case 1: run_pixels<1>(g, p0, count); break;
        case 2: run_pixels<2>(g, p0, count); break;
        default: run_pixels<3>(g, p0, count); break;
    }
}

}  // namespace

void conv_fast1x1_avx512(const ConvKernelArgs& a, float*) {
    const ConvGeometry& geo = a.g;
    const int64_t ic = geo.in_c, oc = geo.out_c;
    const int64_t pixels = int64_t(geo.out_h) * geo.out_w;
    const int64_t blocks = (oc + kLanes - 1) / kLanes;
    if (pixels <= 0 || blocks <= 0 || ic <= 0) return;

    // Channel groups: threes, then the last one or two blocks (4 = 2 + 2).
    constexpr int kMaxGroups = 64;
    Group groups[kMaxGroups];
    int widths[kMaxGroups];
    int n_groups = 0;
    int64_t b = 0;
    Group proto;
    proto.src = a.src;
    proto.w_stride = ic * kLanes;
    proto.bias = a.bias;
    proto.dst = a.dst;
    proto.ic = ic;
    proto.oc = oc;
    proto.relu = a.act.kind == 1;
    proto.narrow = oc < kLanes ? int32_t(oc) : 0;
    // Groups beyond kMaxGroups (oc above 3072) run in further rounds below.
    auto flush = [&](int64_t p0, int64_t count) {
        for (int i = 0; i < n_groups; ++i) run_group(groups[i], widths[i], p0, count);
    };
    const bool resident = blocks * ic * kLanes * int64_t(sizeof(float)) <= kResidentWeightBytes;
    int64_t panel = pixels;
    if (resident) {
        panel = kPanelInputBytes / (ic * int64_t(sizeof(float)));
        panel = panel / 24 * 24;  // whole tiles of 8 and of 12
        if (panel < 24) panel = 24;
        if (panel >= pixels) panel = pixels;
    }
    while (b < blocks) {
        n_groups = 0;
        while (b < blocks && n_groups < kMaxGroups) {
            const int64_t left = blocks - b;
            const int nv = left == 4 ? 2 : left >= 3 ? 3 : int(left);
            Group g = proto;
            g.w = a.weights + b * ic * kLanes;
            for (int v = 0; v < 3; ++v) g.ch[v] = v < nv ? core::block_start(int32_t(b + v), kLanes, oc) : 0;
            groups[n_groups] = g;
            widths[n_groups] = nv;
            ++n_groups;
            b += nv;
        }
        // Pixel panels outer, channel groups inner (the whole run as one
        // panel when the weights are not resident).
        for (int64_t p0 = 0; p0 < pixels; p0 += panel) flush(p0, panel < pixels - p0 ? panel : pixels - p0);
    }
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
