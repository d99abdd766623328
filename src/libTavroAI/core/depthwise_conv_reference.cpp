// Reference depthwise and grouped convolutions.
//
// Depthwise (group == out.c): the scalar kernel. Weights in HWCN (output
// channel innermost), taps clipped against the input, each value accumulated
// as bias, then kernel rows ascending, then kernel columns ascending. It fuses
// nothing, exactly like the scalar kernel the vector selection falls back to.
// Taps are dilation_h / dilation_w apart: the output shape accounts for the
// dilation, so unit spacing would compute a different, smaller window. At
// dilation 1 the clipping reduces to max(0, -top) .. min(kernel_h, in.h - top).
//
// Grouped (group != out.c): a plain grouped convolution with dilation, in the
// accumulation order of the grouped vector kernels (kernel rows, kernel
// columns, then the group's input channels, all ascending). Because those
// kernels are vector kernels that apply a fused ReLU / clipped ReLU / leaky
// ReLU, this reference applies it too (and sets the activation's skip_once),
// so that its outputs stay comparable with theirs in a whole-net run.
#include "libTavroAI/core/depthwise_conv.h"
#include "libTavroAI/core/kernel_prologue.h"
#include "libTavroAI/core/kernel_geometry.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

bool DepthwiseConv::forward_depthwise_scalar() {
    last_kernel = "depthwise_conv_scalar";
    // One input channel per output channel and one filter per channel.
    if (inputs.empty() || outputs.empty() || weights == nullptr) return false;
    if (inputs[0]->c != outputs[0]->c || weights->n != outputs[0]->c) return false;
    ConvKernelArgs a;
    if (!conv_kernel_prologue(*this, ConvPrologue{HWCN, 1, kFuseNone, false}, &a)) return false;
    const Tensor& in = *inputs[0];
    const Tensor& out = *outputs[0];
    const int32_t channels = out.c;
    const float* src = a.src;
    float* dst = a.dst;
    const float* wts = a.weights;
    const float* b = a.bias;

    for (int32_t r = 0; r < out.h; ++r) {
        const int32_t top = r * stride_h - pad_top;
        int32_t kr0, kr1;
        valid_taps(top, dilation_h, in.h, kernel_h, &kr0, &kr1);
        for (int32_t x = 0; x < out.w; ++x) {
            const int32_t left = x * stride_w - pad_left;
            int32_t kc0, kc1;
            valid_taps(left, dilation_w, in.w, kernel_w, &kc0, &kc1);
            float* o_pixel = dst + (int64_t(r) * out.w + x) * channels;
            for (int32_t k = 0; k < channels; ++k) {
                float acc = b[k];
                for (int32_t kr = kr0; kr < kr1; ++kr) {
                    const float* row = src + int64_t(top + kr * dilation_h) * in.w * in.c;
                    for (int32_t kc = kc0; kc < kc1; ++kc)
                        acc += row[int64_t(left + kc * dilation_w) * in.c + k] *
                               wts[(int64_t(kr) * kernel_w + kc) * channels + k];
                }
                o_pixel[k] = acc;
            }
        }
    }
    return true;
}

bool DepthwiseConv::forward_grouped_reference() {
    last_kernel = "grouped_conv_reference";
    if (inputs.empty() || outputs.empty() || weights == nullptr || group <= 0) return false;
    const Tensor& in = *inputs[0];
    const Tensor& out = *outputs[0];
    const int32_t groups = group;
    const int32_t multiplier = out.c / groups;
    // The grouped vector kernels work on blocks of at least 4 output channels
    // of one group; the selection refuses anything else.
    if (multiplier % 4 != 0) return false;
    const int32_t cg = in.c / groups;  // input channels per group
    if (weights->n != out.c || weights->c != cg) return false;

    ConvKernelArgs a;
    // a.bias: zeros when the layer has no bias data
    if (!conv_kernel_prologue(*this, ConvPrologue{NHWC, 1, kFuseRectifiers, false}, &a)) return false;
    const float* src = a.src;
    float* dst = a.dst;
    const float* wts = a.weights;  // [o][kr][kc][i]
    const float* start = a.bias;
    const FusedActivation act = a.act;

    for (int32_t r = 0; r < out.h; ++r) {
        const int32_t top = r * stride_h - pad_top;
        int32_t kr0, kr1;
        valid_taps(top, dilation_h, in.h, kernel_h, &kr0, &kr1);
        for (int32_t x = 0; x < out.w; ++x) {
            const int32_t left = x * stride_w - pad_left;
            int32_t kc0, kc1;
            valid_taps(left, dilation_w, in.w, kernel_w, &kc0, &kc1);
            float* o_pixel = dst + (int64_t(r) * out.w + x) * out.c;
            for (int32_t g = 0; g < groups; ++g) {
                for (int32_t m = 0; m < multiplier; ++m) {
                    const int32_t o = g * multiplier + m;
                    float acc = start[o];
                    for (int32_t kr = kr0; kr < kr1; ++kr) {
                        const int32_t iy = top + kr * dilation_h;
                        for (int32_t kc = kc0; kc < kc1; ++kc) {
                            const int32_t ix = left + kc * dilation_w;
                            const float* p = src + (int64_t(iy) * in.w + ix) * in.c + int64_t(g) * cg;
                            const float* f = wts + ((int64_t(o) * kernel_h + kr) * kernel_w + kc) * cg;
                            for (int32_t i = 0; i < cg; ++i) acc += p[i] * f[i];
                        }
                    }
                    o_pixel[o] = act.kind != 0 ? apply_fused_activation(act, acc) : acc;
                }
            }
        }
    }
    return true;
}

bool DepthwiseConv::forward_reference() {
    if (!outputs.empty() && group == outputs[0]->c) return forward_depthwise_scalar();
    return forward_grouped_reference();
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
