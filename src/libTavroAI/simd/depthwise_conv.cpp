// Selection tables of the portable-SIMD depthwise and grouped convolution, in
// priority order, and the kernel members that hand the prologue's operands
// to the bodies in simd/depthwise_conv_<variant>_<isa>.cpp.
//
// A layer is depthwise when group == out.c and grouped otherwise. The
// depthwise vector kernels take their taps at unit spacing, so a dilated
// depthwise layer goes to the scalar kernel, which spaces them by the
// dilation (the output shape accounts for it); the grouped kernels apply the
// dilation themselves.
#include "libTavroAI/simd/depthwise_conv.h"

#include "libTavroAI/core/kernel_prologue.h"
#include "libTavroAI/core/kernel_select.h"
#include "libTavroAI/simd/conv.h"
#include "libTavroAI/simd/depthwise_conv_kernels.h"
#include "libTavroAI/tensor.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

using Row = KernelRow<DepthwiseConv>;

int32_t oc(const DepthwiseConv& l) { return l.outputs[0]->c; }
bool depthwise(const DepthwiseConv& l) { return l.group == oc(l); }
bool undilated(const DepthwiseConv& l) { return l.dilation_w == 1 && l.dilation_h == 1; }
// The 3 x 3 stride-1 rows; their scalar row also takes a dilated 3 x 3
// stride-1 layer, like the general scalar row takes any other.
bool s1_3x3(const DepthwiseConv& l) {
    return depthwise(l) && l.kernel_w == 3 && l.kernel_h == 3 && l.stride_w == 1 && l.stride_h == 1;
}
bool general(const DepthwiseConv& l) { return depthwise(l); }
bool vector_s1_3x3(const DepthwiseConv& l) { return s1_3x3(l) && undilated(l); }
bool vector_general(const DepthwiseConv& l) { return general(l) && undilated(l); }
int32_t multiplier(const DepthwiseConv& l) { return l.group > 0 ? oc(l) / l.group : 0; }

bool s1_x16(const DepthwiseConv& l) { return vector_s1_3x3(l) && oc(l) % 16 == 0; }
bool s1_x8(const DepthwiseConv& l) { return vector_s1_3x3(l) && oc(l) % 8 == 0; }
bool s1_x4(const DepthwiseConv& l) { return vector_s1_3x3(l) && oc(l) % 4 == 0; }
bool general_x16(const DepthwiseConv& l) { return vector_general(l) && oc(l) % 16 == 0; }
bool general_x8(const DepthwiseConv& l) { return vector_general(l) && oc(l) % 8 == 0; }
bool general_x4(const DepthwiseConv& l) { return vector_general(l) && oc(l) % 4 == 0; }
bool grouped_x16(const DepthwiseConv& l) { return !depthwise(l) && multiplier(l) % 16 == 0 && multiplier(l) > 0; }
bool grouped_x8(const DepthwiseConv& l) { return !depthwise(l) && multiplier(l) % 8 == 0 && multiplier(l) > 0; }
bool grouped_x4(const DepthwiseConv& l) { return !depthwise(l) && multiplier(l) % 4 == 0 && multiplier(l) > 0; }

const Row kSseTable[] = {
    {"depthwise3x3_s1_x8_sse", s1_x8, &DepthwiseConv::depthwise3x3_s1_x8_sse},
    {"depthwise3x3_s1_x4_sse", s1_x4, &DepthwiseConv::depthwise3x3_s1_x4_sse},
    {"depthwise_conv_scalar", s1_3x3, &DepthwiseConv::forward_depthwise_scalar},
    {"depthwise_x8_sse", general_x8, &DepthwiseConv::depthwise_x8_sse},
    {"depthwise_x4_sse", general_x4, &DepthwiseConv::depthwise_x4_sse},
    {"depthwise_conv_scalar", general, &DepthwiseConv::forward_depthwise_scalar},
    {"grouped_x8_sse", grouped_x8, &DepthwiseConv::grouped_x8_sse},
    {"grouped_x4_sse", grouped_x4, &DepthwiseConv::grouped_x4_sse},
    {"grouped_refused", nullptr, &DepthwiseConv::grouped_refused},
};

const Row kAvx2Table[] = {
    {"depthwise3x3_s1_x16_avx2", s1_x16, &DepthwiseConv::depthwise3x3_s1_x16_avx2},
    {"depthwise3x3_s1_x8_avx2", s1_x8, &DepthwiseConv::depthwise3x3_s1_x8_avx2},
    {"depthwise3x3_s1_x4_sse", s1_x4, &DepthwiseConv::depthwise3x3_s1_x4_sse},
    {"depthwise_conv_scalar", s1_3x3, &DepthwiseConv::forward_depthwise_scalar},
    {"depthwise_x16_avx2", general_x16, &DepthwiseConv::depthwise_x16_avx2},
    {"depthwise_x8_avx2", general_x8, &DepthwiseConv::depthwise_x8_avx2},
    {"depthwise_x4_sse", general_x4, &DepthwiseConv::depthwise_x4_sse},
    {"depthwise_conv_scalar", general, &DepthwiseConv::forward_depthwise_scalar},
    {"grouped_x16_avx2", grouped_x16, &DepthwiseConv::grouped_x16_avx2},
    {"grouped_x8_avx2", grouped_x8, &DepthwiseConv::grouped_x8_avx2},
    {"grouped_x4_sse", grouped_x4, &DepthwiseConv::grouped_x4_sse},
    {"grouped_refused", nullptr, &DepthwiseConv::grouped_refused},
};

// The same instruction-set choice as Conv's: fp16 forces the SSE table.
const Row& select(const DepthwiseConv& layer, const core::RunEnv* env) {
    return Conv::use_avx2_table(env) ? select_kernel_row(layer, kAvx2Table) : select_kernel_row(layer, kSseTable);
}

}  // namespace

const char* DepthwiseConv::selected_kernel(const core::RunEnv* env) const {
    if (quant_mode != 0) return kConvQuantisedRefused;
    if (inputs.empty() || outputs.empty()) return "depthwise_conv_scalar";
    return select(*this, env).name;
}

bool DepthwiseConv::forward(core::RunEnv* env) {
    if (inputs.empty() || outputs.empty() || weights == nullptr) return false;
    return run_kernel_row(*this, select(*this, env));
}

bool DepthwiseConv::grouped_refused() { return false; }

namespace {

using Body = void (*)(const ConvKernelArgs&);

// The shapes the vector bodies index by: channel counts that split into
// whole groups (one input channel per output channel when depthwise),
// weights of the layer's window, strides of at least 1, and whole blocks.
// reshape refuses the layers that fail here; this keeps a layer whose
// reshape failed from reading outside its tensors.
bool shapes_fit(const DepthwiseConv& l, int32_t block) {
    const Tensor& in = *l.inputs[0];
    const Tensor& out = *l.outputs[0];
    const Tensor& w = *l.weights;
    if (l.group < 1 || in.c % l.group != 0 || out.c % l.group != 0) return false;
    if (w.n != out.c || w.c != in.c / l.group || w.h != l.kernel_h || w.w != l.kernel_w) return false;
    if (l.stride_w < 1 || l.stride_h < 1 || l.dilation_w < 1 || l.dilation_h < 1) return false;
    if (depthwise(l)) return in.c == out.c && out.c % block == 0;
    return (out.c / l.group) % block == 0;
}

bool run_body(DepthwiseConv& l, int32_t layout, int32_t block, Body body) {
    if (!shapes_fit(l, block)) return false;
    ConvKernelArgs a;
    if (!conv_kernel_prologue(l, ConvPrologue{layout, block, kFuseRectifiers, false}, &a)) return false;
    body(a);
    return true;
}

}  // namespace

bool DepthwiseConv::depthwise3x3_s1_x4_sse() { return run_body(*this, NHWC_M4, 4, depthwise_conv_3x3s1_x4_sse); }
bool DepthwiseConv::depthwise3x3_s1_x8_sse() { return run_body(*this, NHWC_M8, 8, depthwise_conv_3x3s1_x8_sse); }
bool DepthwiseConv::depthwise3x3_s1_x8_avx2() { return run_body(*this, NHWC_M8, 8, depthwise_conv_3x3s1_x8_avx2); }
bool DepthwiseConv::depthwise3x3_s1_x16_avx2() {
    return run_body(*this, NHWC_M16, 16, depthwise_conv_3x3s1_x16_avx2);
}
bool DepthwiseConv::depthwise_x4_sse() { return run_body(*this, NHWC_M4, 4, depthwise_conv_general_x4_sse); }
bool DepthwiseConv::depthwise_x8_sse() { return run_body(*this, NHWC_M8, 8, depthwise_conv_general_x8_sse); }
bool DepthwiseConv::depthwise_x8_avx2() { return run_body(*this, NHWC_M8, 8, depthwise_conv_general_x8_avx2); }
bool DepthwiseConv::depthwise_x16_avx2() { return run_body(*this, NHWC_M16, 16, depthwise_conv_general_x16_avx2); }
bool DepthwiseConv::grouped_x4_sse() { return run_body(*this, NHWC_M4, 4, depthwise_conv_grouped_x4_sse); }
bool DepthwiseConv::grouped_x8_sse() { return run_body(*this, NHWC_M8, 8, depthwise_conv_grouped_x8_sse); }
bool DepthwiseConv::grouped_x8_avx2() { return run_body(*this, NHWC_M8, 8, depthwise_conv_grouped_x8_avx2); }
bool DepthwiseConv::grouped_x16_avx2() { return run_body(*this, NHWC_M16, 16, depthwise_conv_grouped_x16_avx2); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
