// Selection tables of the portable-SIMD convolution, in priority order.
#include "libTavroAI/simd/conv.h"

#include "cpu/cpu_info.h"
#include "libTavroAI/core/kernel_prologue.h"
#include "libTavroAI/core/kernel_select.h"
#include "libTavroAI/run_env.h"
#include "libTavroAI/simd/conv_kernels.h"
#include "libTavroAI/tensor.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

using Row = KernelRow<Conv>;

// Both helpers read element 0 unchecked, so the predicates below may run only once inputs and
// outputs are known to be non-empty; forward and selected_kernel test that before they call
// select.
int32_t oc(const Conv& l) { return l.outputs[0]->c; }
int32_t ic(const Conv& l) { return l.inputs[0]->c; }
bool undilated(const Conv& l) { return l.dilation_w == 1 && l.dilation_h == 1; }
bool dilated(const Conv& l) { return !undilated(l); }

// The first-layer kernels: 3 x 3, stride 2, one column of left padding, on
// one or three channels. Their column group is 4 wide, so a narrower output
// goes to the next row instead of being written past.
bool first_layer(const Conv& l, int32_t channels) {
    // Of the paddings only pad_left is tested, because first_layer_body starts each window at
    // input column 2 * ox0 - 1. Rows outside the input and columns past its right edge read as
    // zeros there, so the other three may have any value.
    return undilated(l) && l.kernel_h == 3 && l.kernel_w == 3 && l.stride_h == 2 && l.stride_w == 2 &&
           l.pad_left == 1 && ic(l) == channels && l.outputs[0]->w >= 4;
}
bool first3(const Conv& l) { return first_layer(l, 3); }
bool first1(const Conv& l) { return first_layer(l, 1); }
bool first3_x8(const Conv& l) { return first3(l) && oc(l) % 8 == 0; }
bool first1_x8(const Conv& l) { return first1(l) && oc(l) % 8 == 0; }

bool single(const Conv& l) { return undilated(l) && oc(l) == 1; }
// An AVX2 row only: with 7 input channels or fewer a single-output layer falls through to the SSE
// row after it.
bool single_ic8(const Conv& l) { return single(l) && ic(l) >= 8; }

// Pointwise kernels map output pixel k to input pixel k, so they take only
// unpadded 1 x 1 stride-1 layers.
bool pointwise(const Conv& l) {
    return undilated(l) && l.kernel_h == 1 && l.kernel_w == 1 && l.stride_h == 1 && l.stride_w == 1 &&
           l.pad_left == 0 && l.pad_right == 0 && l.pad_top == 0 && l.pad_bottom == 0;
}
// A lower bound is enough here, not a multiple, since the last block moves back to end at oc: 20
// channels in blocks of 16 start at 0 and 4, and the shared channels get the same values twice.
bool pointwise_oc16(const Conv& l) { return pointwise(l) && oc(l) >= 16; }
bool pointwise_oc8(const Conv& l) { return pointwise(l) && oc(l) >= 8; }
bool pointwise_oc4(const Conv& l) { return pointwise(l) && oc(l) >= 4; }

bool direct_x16(const Conv& l) { return undilated(l) && oc(l) % 16 == 0; }
bool direct_x8(const Conv& l) { return undilated(l) && oc(l) % 8 == 0; }
// Wider than direct_x8: 20 channels fail direct_x16 but pass here, with blocks of 8 starting at 0,
// 8 and 12.
bool direct_oc8(const Conv& l) { return undilated(l) && oc(l) >= 8; }

bool dilated_x16(const Conv& l) { return dilated(l) && oc(l) % 16 == 0; }
bool dilated_x8(const Conv& l) { return dilated(l) && oc(l) % 8 == 0; }
// The loosest dilated test, so a dilated layer with, say, 6 output channels matches no SIMD row
// and ends at conv_reference.
bool dilated_x4(const Conv& l) { return dilated(l) && oc(l) % 4 == 0; }

// Order decides wherever predicates overlap. direct4_sse accepts every undilated layer, so the
// special cases must stand above it; a 3 x 3 stride-1 layer with 12 outputs fails direct_x8 and
// lands there.
const Row kSseTable[] = {
    {"first_layer3x3_s2_sse", first3, &Conv::first_layer3x3_s2_sse},
    {"first_layer3x3_s2_c1_sse", first1, &Conv::first_layer3x3_s2_c1_sse},
    {"single_output_sse", single, &Conv::single_output_sse},
    {"pointwise8_sse", pointwise_oc8, &Conv::pointwise8_sse},
    {"pointwise4_sse", pointwise_oc4, &Conv::pointwise4_sse},
    {"direct8_sse", direct_x8, &Conv::direct8_sse},
    {"direct4_sse", undilated, &Conv::direct4_sse},
    {"dilated8_sse", dilated_x8, &Conv::dilated8_sse},
    {"dilated4_sse", dilated_x4, &Conv::dilated4_sse},
    {"conv_reference", nullptr, &Conv::forward_reference},
};

// SSE rows sit between the AVX2 ones on purpose: a three-channel first layer with 12 outputs fails
// first3_x8 and takes first_layer3x3_s2_sse. Were that row moved below direct8_avx2, the general
// kernel would catch the layer first.
const Row kAvx2Table[] = {
    {"first_layer3x3_s2_avx2", first3_x8, &Conv::first_layer3x3_s2_avx2},
    {"first_layer3x3_s2_sse", first3, &Conv::first_layer3x3_s2_sse},
    {"first_layer3x3_s2_c1_avx2", first1_x8, &Conv::first_layer3x3_s2_c1_avx2},
    {"first_layer3x3_s2_c1_sse", first1, &Conv::first_layer3x3_s2_c1_sse},
    {"single_output_avx2", single_ic8, &Conv::single_output_avx2},
    {"single_output_sse", single, &Conv::single_output_sse},
    {"pointwise16_avx2", pointwise_oc16, &Conv::pointwise16_avx2},
    {"pointwise8_avx2", pointwise_oc8, &Conv::pointwise8_avx2},
    {"pointwise4_sse", pointwise_oc4, &Conv::pointwise4_sse},
    {"direct16_avx2", direct_x16, &Conv::direct16_avx2},
    {"direct8_avx2", direct_oc8, &Conv::direct8_avx2},
    {"direct4_sse", undilated, &Conv::direct4_sse},
    {"dilated16_avx2", dilated_x16, &Conv::dilated16_avx2},
    {"dilated8_avx2", dilated_x8, &Conv::dilated8_avx2},
    {"dilated4_sse", dilated_x4, &Conv::dilated4_sse},
    {"conv_reference", nullptr, &Conv::forward_reference},
};

// Shared by selected_kernel and forward, so both search the same table for a given env. The
// returned row lives in a static table and stays valid after the call.
const Row& select(const Conv& layer, const core::RunEnv* env) {
    return Conv::use_avx2_table(env) ? select_kernel_row(layer, kAvx2Table) : select_kernel_row(layer, kSseTable);
}

}  // namespace

bool Conv::use_avx2_table(const core::RunEnv* env) {
    return float_table_usable(env, cpu_has_avx2_fma);
}

const char* Conv::selected_kernel(const core::RunEnv* env) const {
    if (quant_mode != 0) return kConvQuantisedRefused;
    // Must come before select, whose predicates dereference the first input and output.
    if (inputs.empty() || outputs.empty()) return "conv_reference";
    return select(*this, env).name;
}

bool Conv::forward(core::RunEnv* env) {
    if (inputs.empty() || outputs.empty() || weights == nullptr) return forward_reference();
    return run_kernel_row(*this, select(*this, env));
}


// ---------------------------------------------------------------------------
// Kernels: the prologue (operands, weights in the block's packing, padded
// bias, claim of a fused ReLU / clipped ReLU / leaky ReLU), then the body
// compiled for its instruction set (simd/conv_<family>_<isa>.cpp).
// ---------------------------------------------------------------------------

namespace {

// The prologue fills `a` and can fail; the body then never runs and the caller gets false. The
// operands live on this stack frame, so a body must not keep a pointer to them.
bool run_body(Conv& layer, const ConvPrologue& need, void (*body)(const ConvKernelArgs&)) {
    ConvKernelArgs a;
    if (!conv_kernel_prologue(layer, need, &a)) return false;
    body(a);
    return true;
}

// First-layer kernels: float or 8-bit input, and a zero row plus three rows
// for the normalised 8-bit input. The selection gives them out.w >= 4 only.
bool run_first_layer(Conv& layer, const ConvPrologue& need, void (*body)(const ConvKernelArgs&, float*)) {
    // Repeated from the selection because the kernel members are public and can be called
    // directly. The body starts its last column group at out_w - 4, which for a width of 3 would
    // be column -1, before the start of the row.
    if (layer.outputs.empty() || layer.outputs[0]->w < 4) return layer.forward_reference();
    ConvKernelArgs a;
    if (!conv_kernel_prologue(layer, need, &a)) return false;
    KernelScratch& rows = layer.kernel_scratch;
    // Needs the geometry the prologue has just filled in. An input 224 wide with 3 channels takes
    // 4 * 672 = 2688 floats. Row 0 must be zero even for float input, as it stands in for rows
    // above and below the image. The layer owns the buffer; the body only borrows it.
    if (!rows.zeroed(size_t(4) * size_t(a.g.in_w) * size_t(a.g.in_c))) return false;
    body(a, rows.data);
    return true;
}

// The packing and the block width must agree with each other and with the body they are paired
// with, which steps through weights and bias by that width.
constexpr ConvPrologue kBlock4{NHWC_M4, 4, kFuseRectifiers, false};
constexpr ConvPrologue kBlock8{NHWC_M8, 8, kFuseRectifiers, false};
constexpr ConvPrologue kBlock16{NHWC_M16, 16, kFuseRectifiers, false};
// The single-output body reads one plain [y][x][i] filter and stores bare sums. It applies no
// activation, so claiming one here would lose it.
constexpr ConvPrologue kSingle{NHWC, 1, kFuseNone, false};
// The last field differs from kBlock4 because the first-layer bodies can also read 8-bit input,
// normalising it row by row.
constexpr ConvPrologue kFirst4{NHWC_M4, 4, kFuseRectifiers, true};
constexpr ConvPrologue kFirst8{NHWC_M8, 8, kFuseRectifiers, true};

}  // namespace

// In each pairing below, the number in the body's name is its output block width and must match
// the constant: pointwise8_sse takes kBlock8, though one SSE register holds only 4 floats.
bool Conv::pointwise4_sse() { return run_body(*this, kBlock4, conv_pointwise4_sse); }
bool Conv::pointwise8_sse() { return run_body(*this, kBlock8, conv_pointwise8_sse); }
bool Conv::pointwise8_avx2() { return run_body(*this, kBlock8, conv_pointwise8_avx2); }
bool Conv::pointwise16_avx2() { return run_body(*this, kBlock16, conv_pointwise16_avx2); }
bool Conv::direct4_sse() { return run_body(*this, kBlock4, conv_direct4_sse); }
bool Conv::direct8_sse() { return run_body(*this, kBlock8, conv_direct8_sse); }
bool Conv::direct8_avx2() { return run_body(*this, kBlock8, conv_direct8_avx2); }
bool Conv::direct16_avx2() { return run_body(*this, kBlock16, conv_direct16_avx2); }
// The dilated members reuse the direct kernels' constants, since dilation changes which inputs a
// tap reads and not how the weights are packed.
bool Conv::dilated4_sse() { return run_body(*this, kBlock4, conv_dilated4_sse); }
bool Conv::dilated8_sse() { return run_body(*this, kBlock8, conv_dilated8_sse); }
bool Conv::dilated8_avx2() { return run_body(*this, kBlock8, conv_dilated8_avx2); }
bool Conv::dilated16_avx2() { return run_body(*this, kBlock16, conv_dilated16_avx2); }
bool Conv::single_output_sse() { return run_body(*this, kSingle, conv_single_output_sse); }
bool Conv::single_output_avx2() { return run_body(*this, kSingle, conv_single_output_avx2); }
// The constant does not carry the input channel count. It is fixed in the body, so first3 or
// first1 must have held for the layer: the body strides rows by its own count, while the scratch
// rows are sized from the layer's.
bool Conv::first_layer3x3_s2_sse() { return run_first_layer(*this, kFirst4, conv_first_layer3x3_s2_sse); }
bool Conv::first_layer3x3_s2_c1_sse() { return run_first_layer(*this, kFirst4, conv_first_layer3x3_s2_c1_sse); }
bool Conv::first_layer3x3_s2_avx2() { return run_first_layer(*this, kFirst8, conv_first_layer3x3_s2_avx2); }
bool Conv::first_layer3x3_s2_c1_avx2() { return run_first_layer(*this, kFirst8, conv_first_layer3x3_s2_c1_avx2); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
