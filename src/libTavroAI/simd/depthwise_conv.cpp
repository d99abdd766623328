// Selection tables of the portable-SIMD depthwise and grouped convolution, in
// priority order. A layer is depthwise when group == out.c and grouped
// otherwise; "3 x 3 stride 1" does not look at the dilation.
#include "libTavroAI/simd/depthwise_conv.h"

#include "libTavroAI/core/kernel_select.h"
#include "libTavroAI/simd/conv.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

using Row = KernelRow<DepthwiseConv>;

int32_t oc(const DepthwiseConv& l) { return l.outputs[0]->c; }
bool depthwise(const DepthwiseConv& l) { return l.group == oc(l); }
bool s1_3x3(const DepthwiseConv& l) {
    return depthwise(l) && l.kernel_w == 3 && l.kernel_h == 3 && l.stride_w == 1 && l.stride_h == 1;
}
bool general(const DepthwiseConv& l) { return depthwise(l); }
int32_t multiplier(const DepthwiseConv& l) { return l.group > 0 ? oc(l) / l.group : 0; }

bool s1_x16(const DepthwiseConv& l) { return s1_3x3(l) && oc(l) % 16 == 0; }
bool s1_x8(const DepthwiseConv& l) { return s1_3x3(l) && oc(l) % 8 == 0; }
bool s1_x4(const DepthwiseConv& l) { return s1_3x3(l) && oc(l) % 4 == 0; }
bool general_x16(const DepthwiseConv& l) { return general(l) && oc(l) % 16 == 0; }
bool general_x8(const DepthwiseConv& l) { return general(l) && oc(l) % 8 == 0; }
bool general_x4(const DepthwiseConv& l) { return general(l) && oc(l) % 4 == 0; }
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
    if (inputs.empty() || outputs.empty()) return "depthwise_conv_scalar";
    return select(*this, env).name;
}

bool DepthwiseConv::forward(core::RunEnv* env) {
    if (inputs.empty() || outputs.empty() || weights == nullptr) return false;
    return run_kernel_row(*this, select(*this, env));
}

bool DepthwiseConv::grouped_refused() { return false; }


// Vector bodies not written yet: these run the reference computation, which
// names itself in last_kernel.
bool DepthwiseConv::depthwise3x3_s1_x4_sse() { return forward_reference(); }
bool DepthwiseConv::depthwise3x3_s1_x8_sse() { return forward_reference(); }
bool DepthwiseConv::depthwise3x3_s1_x8_avx2() { return forward_reference(); }
bool DepthwiseConv::depthwise3x3_s1_x16_avx2() { return forward_reference(); }
bool DepthwiseConv::depthwise_x4_sse() { return forward_reference(); }
bool DepthwiseConv::depthwise_x8_sse() { return forward_reference(); }
bool DepthwiseConv::depthwise_x8_avx2() { return forward_reference(); }
bool DepthwiseConv::depthwise_x16_avx2() { return forward_reference(); }
bool DepthwiseConv::grouped_x4_sse() { return forward_reference(); }
bool DepthwiseConv::grouped_x8_sse() { return forward_reference(); }
bool DepthwiseConv::grouped_x8_avx2() { return forward_reference(); }
bool DepthwiseConv::grouped_x16_avx2() { return forward_reference(); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
