// The common start of every layer kernel, out of line and compiled without
// instruction-set flags: operand fetch, the claim of a fused activation, and
// aligned zeroed scratch memory.
//
// Kernel bodies compiled for an instruction set (simd/*_<isa>.cpp) receive
// everything as the plain structs below, so they need none of the layer
// classes and no inline code of ours or of the standard library that a
// baseline caller could end up sharing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libTavroAI/core/kernel_geometry.h"

namespace TAVRO_ZOVUVIDE {

class Layer;
class Tensor;
namespace core {
class Conv;
}

// Activation kinds a kernel may apply itself, as a bit per kind.
constexpr uint32_t kFuseNone = 0;
constexpr uint32_t kFuseRelu = 1u << 1;
constexpr uint32_t kFuseRectifiers = (1u << 1) | (1u << 2) | (1u << 6);  // ReLU, clipped ReLU, leaky ReLU

// Takes the first entry of `layer.fused` when it is an Activation whose kind
// is in `kinds`: sets its skip_once (the run then passes over it) and returns
// its parameters. Otherwise returns kind 0 and touches nothing.
FusedActivation claim_fused_activation(Layer& layer, uint32_t kinds);

// Zero-filled, 64-byte aligned floats with 64 bytes of zeroed slack (the
// tensor buffer rule), released on destruction. `data` is null when the
// allocation failed or `floats` is 0.
class KernelScratch {
public:
    KernelScratch() = default;
    explicit KernelScratch(size_t floats);
    ~KernelScratch();
    KernelScratch(const KernelScratch&) = delete;
    KernelScratch& operator=(const KernelScratch&) = delete;
    // Replaces the buffer by a new zeroed one; false on allocation failure.
    bool reset(size_t floats);
    // The same result as reset, but keeps the buffer (zeroing it again,
    // slack included) when it already holds `floats`: no allocation.
    bool zeroed(size_t floats);

    float* data = nullptr;
    size_t size = 0;
};

// Operands of one convolution kernel call.
struct ConvKernelArgs {
    ConvGeometry g;
    const float* src = nullptr;     // input, NHWC; null when only src_u8 is set
    const uint8_t* src_u8 = nullptr;  // 8-bit input pixels (first-layer kernels only)
    float u8_mean = 0.f;            // value = (pixel - u8_mean) * u8_scale
    float u8_scale = 1.f;
    float* dst = nullptr;           // output, NHWC
    const float* weights = nullptr;  // in the layout the kernel asked for
    // Bias padded to a whole number of blocks: at least round_up(out_c, block)
    // floats, zeros beyond out_c and all zeros when the layer has no bias.
    const float* bias = nullptr;
    FusedActivation act;
};

struct ConvPrologue {
    int32_t weight_layout;  // LayoutCode the kernel reads its weights in
    int32_t block;          // output-channel block width B (1 for per-channel kernels)
    uint32_t fuse_kinds;    // activations the kernel applies itself
    bool allow_u8_input;    // the kernel can read 8-bit input pixels
    // Blocked weights whose partial last block starts at a multiple of the
    // block (zeros beyond out_c) instead of moving back to end at out_c.
    bool no_overlap = false;
};

// Fetches the operands of `layer` (Conv or DepthwiseConv) for a kernel with
// the given needs. The padded bias lives in the layer's `kernel_bias`,
// reused from call to call while its size stays the same; a bias from the
// weight cache is padded once, in the cache, and shared by every net
// (`shared_kernel_bias`). Returns false,
// with nothing claimed and nothing written, when an operand is missing or a
// buffer cannot be allocated. The activation is claimed last, so a false
// result never leaves a skip_once behind. A quantised record (quant_mode
// set) is refused: its integer weights are nothing a float kernel reads; the
// layer's last_kernel then reads kConvQuantisedRefused, which the selection
// queries also answer for such a record.
bool conv_kernel_prologue(core::Conv& layer, const ConvPrologue& need, ConvKernelArgs* args);
constexpr const char* kConvQuantisedRefused = "conv_quantised_refused";

}  // namespace TAVRO_ZOVUVIDE
