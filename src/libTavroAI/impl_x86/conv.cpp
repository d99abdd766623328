// Selection of the hand-tuned convolution kernels, in priority order, and
// the kernel members that run the shared prologue and call the bodies
// (impl_x86/conv_<family>_<isa>.cpp). The AVX-512 rows come first and need
// AVX-512 with its register state enabled by the OS; all the others need
// AVX and FMA only.
#include "libTavroAI/impl_x86/conv.h"

#include "cpu/cpu_info.h"
#include "libTavroAI/core/kernel_select.h"
#include "libTavroAI/impl_x86/conv_kernels.h"
#include "libTavroAI/tensor.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

using Row = KernelRow<Conv>;

int32_t oc(const Conv& l) { return l.outputs[0]->c; }
int32_t ic(const Conv& l) { return l.inputs[0]->c; }
int32_t out_w(const Conv& l) { return l.outputs[0]->w; }
bool undilated(const Conv& l) { return l.dilation_w == 1 && l.dilation_h == 1; }
bool filter3x3(const Conv& l) { return l.kernel_h == 3 && l.kernel_w == 3; }
bool strides(const Conv& l, int32_t s) { return l.stride_h == s && l.stride_w == s; }

// Channel counts a block of B serves: whole blocks, or one block narrower
// than B (its extra lanes computed from zero weights and not stored).
bool blocks_of(int32_t c, int32_t b, int32_t narrowest) { return c > 0 && (c % b == 0 || (c >= narrowest && c < b)); }
bool oc_in_blocks_of_32(const Conv& l) { return blocks_of(oc(l), 32, 25); }
bool oc_in_blocks_of_24(const Conv& l) { return blocks_of(oc(l), 24, 17); }
bool oc_in_blocks_of_16(const Conv& l) { return blocks_of(oc(l), 16, 9); }

// Pointwise kernels map output pixel k to input pixel k, so they take only
// unpadded 1 x 1 stride-1 layers.
bool pointwise(const Conv& l) {
    return l.kernel_h == 1 && l.kernel_w == 1 && strides(l, 1) && l.dilation_h == 1 && l.pad_left == 0 &&
           l.pad_right == 0 && l.pad_top == 0 && l.pad_bottom == 0;
}
bool pw32(const Conv& l) { return pointwise(l) && oc_in_blocks_of_32(l); }
bool pw24(const Conv& l) { return pointwise(l) && oc_in_blocks_of_24(l); }
bool pw16(const Conv& l) { return pointwise(l) && oc_in_blocks_of_16(l); }
// Any channel count: 16-lane blocks, the last one moved back or masked.
bool pw_avx512(const Conv& l) { return pointwise(l) && oc(l) > 0 && cpu_has_avx512(); }

// The kernels below work on groups of 4, 3, 6 or 48 output columns whose
// last group moves back to end at the row's end; a row narrower than the
// group is left to the next row of the table.
bool s2_first(const Conv& l) {
    const Tensor& in = *l.inputs[0];
    return filter3x3(l) && oc_in_blocks_of_16(l) && (ic(l) == 1 || ic(l) == 3) && (in.data != nullptr || in.u8_data != nullptr) &&
           strides(l, 2) && undilated(l) && l.pad_right == 1 && l.pad_left >= 0 && l.pad_left <= 1 &&
           out_w(l) >= 4;
}
bool s2_first_avx512(const Conv& l) { return cpu_has_avx512() && s2_first(l); }
bool out3_in4(const Conv& l) {
    return filter3x3(l) && oc(l) == 3 && ic(l) == 4 && strides(l, 1) && undilated(l) && l.pad_left == 1 &&
           l.pad_top == 1 && l.pad_right <= 1 && out_w(l) > 0 && out_w(l) % 32 == 0;
}
// One column of zeros at the left, at most one at the right, stride 1 across.
bool edge_s1(const Conv& l) {
    return filter3x3(l) && l.stride_w == 1 && l.pad_left == 1 && l.pad_right <= 1 && undilated(l);
}
bool s1_b24(const Conv& l) { return edge_s1(l) && oc_in_blocks_of_24(l) && out_w(l) >= 3; }
bool s1_b16(const Conv& l) { return edge_s1(l) && oc_in_blocks_of_16(l) && out_w(l) >= 4; }
bool any_b16(const Conv& l) { return filter3x3(l) && oc_in_blocks_of_16(l) && l.stride_w == 1; }
bool s2_b16(const Conv& l) {
    return filter3x3(l) && oc_in_blocks_of_16(l) && strides(l, 2) && l.inputs[0]->data != nullptr && l.pad_left == 1 &&
           l.pad_right == 1 && undilated(l) && out_w(l) >= 4;
}
bool out1_in3(const Conv& l) {
    return filter3x3(l) && oc(l) == 1 && ic(l) == 3 && strides(l, 1) && undilated(l) && l.pad_left == 1 &&
           l.pad_top == 1 && l.pad_right <= 1 && out_w(l) >= 48;
}
bool single_output(const Conv& l) { return filter3x3(l) && oc(l) == 1; }
bool s1_b4(const Conv& l) { return edge_s1(l) && oc(l) >= 2 && out_w(l) >= 6; }
bool few_outputs(const Conv& l) { return filter3x3(l) && oc(l) >= 2 && oc(l) <= 4; }
bool s2_d2_b4(const Conv& l) {
    return few_outputs(l) && l.stride_w == 2 && l.pad_left == 2 && l.dilation_w == 2 && out_w(l) >= 6;
}

// A row without a kernel hands the layer to the simd selection.
const Row kFastTable[] = {
    {"fast3x3_s2_first_avx512", s2_first_avx512, &Conv::fast3x3_s2_first_avx512},
    {"fast1x1_avx512", pw_avx512, &Conv::fast1x1_avx512},
    {"fast1x1_b32", pw32, &Conv::fast1x1_b32},
    {"fast1x1_b24", pw24, &Conv::fast1x1_b24},
    {"fast1x1_b16", pw16, &Conv::fast1x1_b16},
    {"fast3x3_s2_first", s2_first, &Conv::fast3x3_s2_first},
    {"fast3x3_out3_in4", out3_in4, &Conv::fast3x3_out3_in4},
    {"fast3x3_s1_b24", s1_b24, &Conv::fast3x3_s1_b24},
    {"fast3x3_s1_b16", s1_b16, &Conv::fast3x3_s1_b16},
    {"fast3x3_any_b16", any_b16, &Conv::fast3x3_any_b16},
    {"fast3x3_s2_b16", s2_b16, &Conv::fast3x3_s2_b16},
    {"fast3x3_out1_in3", out1_in3, &Conv::fast3x3_out1_in3},
    {"simd", single_output, nullptr},
    {"fast3x3_s1_b4", s1_b4, &Conv::fast3x3_s1_b4},
    {"fast3x3_s2_d2_b4", s2_d2_b4, &Conv::fast3x3_s2_d2_b4},
    {"fast3x3_any_b4", few_outputs, &Conv::fast3x3_any_b4},
    {"simd", nullptr, nullptr},
};

// Every hand-tuned kernel needs the operands and AVX with FMA.
bool fast_table_applies(const Conv& l) {
    return !l.inputs.empty() && !l.outputs.empty() && l.weights != nullptr && cpu_has_avx_fma();
}

using Body = void (*)(const ConvKernelArgs&, float*);

// Prologue (weights in `layout`, bias padded to `block`, ReLU only), then
// the body with `scratch_floats` of zeroed scratch.
bool run_body(Conv& l, int32_t layout, int32_t block, bool u8_input, int64_t scratch_floats, Body body,
              uint32_t fuse_kinds = kFuseRelu) {
    ConvKernelArgs a;
    KernelScratch& scratch = l.kernel_scratch;
    if (scratch_floats > 0 && !scratch.zeroed(size_t(scratch_floats))) return false;
    if (!conv_kernel_prologue(l, ConvPrologue{layout, block, fuse_kinds, u8_input}, &a)) return false;
    body(a, scratch_floats > 0 ? scratch.data : nullptr);
    return true;
}


// The stand-in column of zeros of the edge-zero 3 x 3 kernels, and the ring
// of planar rows.
int64_t zero_column(const Conv& l) { return ic(l); }
int64_t ring(const Conv& l) { return fast3x3_ring_floats(l.inputs[0]->w, ic(l)); }

}  // namespace

const char* Conv::fast_path_kernel() const {
    if (!fast_table_applies(*this)) return nullptr;
    const Row& row = select_kernel_row(*this, kFastTable);
    return row.run != nullptr ? row.name : nullptr;
}

const char* Conv::selected_kernel(const core::RunEnv* env) const {
    if (quant_mode != 0) return kConvQuantisedRefused;
    if (!fast_table_applies(*this)) return simd::Conv::selected_kernel(env);
    return kernel_or_hand_off<simd::Conv>(*this, kFastTable, env);
}

bool Conv::forward(core::RunEnv* env) {
    if (!fast_table_applies(*this)) return simd::Conv::forward(env);
    return run_or_hand_off<simd::Conv>(*this, kFastTable, env);
}

bool Conv::fast1x1_avx512() { return run_body(*this, NHWC_M16, 16, false, 0, conv_fast1x1_avx512); }
bool Conv::fast1x1_b16() { return run_body(*this, NHWC_M16, 16, false, 0, conv_fast1x1_b16_avx_fma); }
bool Conv::fast1x1_b24() { return run_body(*this, NHWC_M24, 24, false, 0, conv_fast1x1_b24_avx_fma); }
bool Conv::fast1x1_b32() { return run_body(*this, NHWC_M32, 32, false, 0, conv_fast1x1_b32_avx_fma); }
bool Conv::fast3x3_s1_b16() {
    return run_body(*this, NHWC_M16, 16, false, zero_column(*this), conv_fast3x3_s1_b16_avx_fma);
}
bool Conv::fast3x3_s1_b24() {
    return run_body(*this, NHWC_M24, 24, false, zero_column(*this), conv_fast3x3_s1_b24_avx_fma);
}
bool Conv::fast3x3_s1_b4() {
    return run_body(*this, NHWC_M4, 4, false, zero_column(*this), conv_fast3x3_s1_b4_avx_fma);
}
bool Conv::fast3x3_s2_b16() {
    return run_body(*this, NHWC_M16, 16, false, zero_column(*this), conv_fast3x3_s2_b16_avx_fma);
}
bool Conv::fast3x3_s2_d2_b4() {
    return run_body(*this, NHWC_M4, 4, false, zero_column(*this), conv_fast3x3_s2_d2_b4_avx_fma);
}
bool Conv::fast3x3_any_b16() { return run_body(*this, NHWC_M16, 16, false, 0, conv_fast3x3_any_b16_avx_fma); }
bool Conv::fast3x3_any_b4() { return run_body(*this, NHWC_M4, 4, false, 0, conv_fast3x3_any_b4_avx_fma); }
bool Conv::fast3x3_s2_first() {
    return run_body(*this, NHCW_M16, 16, true, ring(*this), conv_fast3x3_s2_first_avx_fma);
}
bool Conv::fast3x3_s2_first_avx512() {
    return run_body(*this, NHCW_M16, 16, true, fast3x3_s2_first_ring_floats_avx512(inputs[0]->w, ic(*this)),
                    conv_fast3x3_s2_first_avx512, kFuseRectifiers);
}
bool Conv::fast3x3_out1_in3() {
    return run_body(*this, NHCW_M1, 1, false, ring(*this), conv_fast3x3_out1_in3_avx_fma);
}
bool Conv::fast3x3_out3_in4() {
    return run_body(*this, HCWN, 3, false, ring(*this), conv_fast3x3_out3_in4_avx_fma);
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
