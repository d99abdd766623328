// Selection of the x86 depthwise level: the hand-scheduled 3 x 3 kernels
// when the layer qualifies, otherwise the simd selection. The gate looks at
// the processor (AVX and FMA), the window (3 x 3) and the channel count
// (a multiple of 16); it ignores the fp16 flag, the vertical stride and the
// pads. It also requires unit dilation and in.c == out.c: these kernels take
// their taps one pixel apart and read input channel k for output channel k.
#include "libTavroAI/impl_x86/depthwise_conv.h"

#include "cpu/cpu_info.h"
#include "libTavroAI/core/kernel_select.h"
#include "libTavroAI/impl_x86/x86_depthwise_conv_64_asm.h"
#include "libTavroAI/tensor.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

using Row = KernelRow<DepthwiseConv>;

bool gate(const DepthwiseConv& l) {
    const Tensor& out = *l.outputs[0];
    return cpu_has_avx_fma() && l.group == out.c && l.inputs[0]->c == out.c && l.kernel_w == 3 &&
           l.kernel_h == 3 && out.c % 16 == 0 && l.dilation_w == 1 && l.dilation_h == 1;
}
bool five_columns(const DepthwiseConv& l) { return gate(l) && l.stride_w == 1 && l.outputs[0]->w >= 56; }
// Horizontal stride 1 or 2; channel counts that are a multiple of 16, or no
// multiple of 8 (the last block masked). A count of 16 k + 8 stays with the
// AVX2 8-lane kernel: its pixels lie 32 bytes off a 64-byte line every other
// pixel, so half of the 16-lane loads and stores would span two cache lines
// (the model's 72, 88 and 120 channels: 7 to 19 % slower at 16 lanes on the
// machine this was measured on), while 8-lane ones never do.
bool avx512(const DepthwiseConv& l) {
    const Tensor& out = *l.outputs[0];
    const bool aligned_or_odd = out.c % 16 == 0 || out.c % 8 != 0;
    return cpu_has_avx512() && aligned_or_odd && l.group == out.c && l.inputs[0]->c == out.c && out.c > 0 &&
           l.kernel_w == 3 &&
           l.kernel_h == 3 && l.dilation_w == 1 && l.dilation_h == 1 && (l.stride_w == 1 || l.stride_w == 2) &&
           l.stride_h >= 1;
}

const Row kTable[] = {
    {"depthwise3x3_avx512", avx512, &DepthwiseConv::depthwise3x3_avx512},
    {"depthwise3x3_5col_avx_fma", five_columns, &DepthwiseConv::depthwise3x3_5col_avx_fma},
    {"depthwise3x3_4col_avx_fma", gate, &DepthwiseConv::depthwise3x3_4col_avx_fma},
    {"simd", nullptr, nullptr},
};

bool run_asm(DepthwiseConv& l, bool (*body)(const ConvKernelArgs&)) {
    ConvKernelArgs a;
    if (!conv_kernel_prologue(l, ConvPrologue{NHWC_M16, 16, kFuseRelu, false}, &a)) return false;
    return body(a);
}

}  // namespace

const char* DepthwiseConv::selected_kernel(const core::RunEnv* env) const {
    if (quant_mode != 0) return kConvQuantisedRefused;
    if (inputs.empty() || outputs.empty()) return simd::DepthwiseConv::selected_kernel(env);
    return kernel_or_hand_off<simd::DepthwiseConv>(*this, kTable, env);
}

bool DepthwiseConv::forward(core::RunEnv* env) {
    if (inputs.empty() || outputs.empty() || weights == nullptr) return false;
    return run_or_hand_off<simd::DepthwiseConv>(*this, kTable, env);
}

bool DepthwiseConv::depthwise3x3_4col_avx_fma() { return run_asm(*this, x86_depthwise_conv_64_asm_4col); }
bool DepthwiseConv::depthwise3x3_5col_avx_fma() { return run_asm(*this, x86_depthwise_conv_64_asm_5col); }
bool DepthwiseConv::depthwise3x3_avx512() {
    ConvKernelArgs a;
    if (!conv_kernel_prologue(*this, ConvPrologue{NHWC_M16, 16, kFuseRectifiers, false, true}, &a)) return false;
    return x86::depthwise3x3_avx512(a);
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
