// Reference element-wise addition / multiplication with the four operand
// cases of the vector kernels (same shape, spatial broadcast, channel
// broadcast, general broadcast), one element at a time. Additions apply a
// fused ReLU / clipped ReLU / leaky ReLU and set its skip_once.
//
// Every element of A is read before the output element at the same index is
// written, so the output may be A's own buffer (in-place residual additions).
#include "libTavroAI/core/binary_op.h"
#include "libTavroAI/core/kernel_prologue.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

namespace {

enum OpCode : int32_t { kOpAdd = 0, kOpMul = 2 };

struct Combine {
    bool add;
    FusedActivation act;  // additions only
    float operator()(float a, float b) const {
        if (!add) return a * b;
        const float s = a + b;
        return act.kind != 0 ? apply_fused_activation(act, s) : s;
    }
};

}  // namespace

bool BinaryOp::forward_reference() {
    last_kernel = "binary_op_reference";
    if (!operands_supported()) return false;
    Tensor& a = *inputs[0];
    Tensor& b = *inputs[1];
    Tensor& out = *outputs[0];
    const float* pa = a.ensure_data();
    const float* pb = b.ensure_data();
    float* po = out.ensure_data();
    if (pa == nullptr || pb == nullptr || po == nullptr) return false;

    const bool add = op == kOpAdd;
    const Combine f{add, add ? claim_fused_activation(*this, kFuseRectifiers) : FusedActivation()};
    const bool same_hw = a.h == b.h && a.w == b.w;
    const int64_t pixels = int64_t(out.h) * out.w;
    const int32_t oc = out.c;

    if (a.c != b.c && same_hw) {
        // Channel broadcast: the one-channel operand's value per pixel.
        const bool a_single = a.c == 1;
        const float* s = a_single ? pa : pb;
        const float* l = a_single ? pb : pa;
        for (int64_t p = 0; p < pixels; ++p)
            for (int32_t c = 0; c < oc; ++c)
                po[p * oc + c] = a_single ? f(s[p], l[p * oc + c]) : f(l[p * oc + c], s[p]);
    } else if (a.c == b.c && same_hw) {
        // Same shape, flat over A's elements.
        const int64_t n = a.element_count();
        const bool relu = add && relu_after == 1;
        for (int64_t i = 0; i < n; ++i) {
            float v = f(pa[i], pb[i]);
            if (relu) v = v > 0.f ? v : 0.f;
            po[i] = v;
        }
    } else if (a.c == b.c && ((a.h == 1 && a.w == 1) || (b.h == 1 && b.w == 1))) {
        // Spatial broadcast: the 1 x 1 operand's channel vector per pixel.
        const bool a_single = a.h == 1 && a.w == 1;
        const float* s = a_single ? pa : pb;
        const float* l = a_single ? pb : pa;
        for (int64_t p = 0; p < pixels; ++p)
            for (int32_t c = 0; c < oc; ++c)
                po[p * oc + c] = a_single ? f(s[c], l[p * oc + c]) : f(l[p * oc + c], s[c]);
    } else {
        // General broadcast: a shorter extent repeats its last index.
        for (int32_t y = 0; y < out.h; ++y) {
            const int32_t ya = y < a.h ? y : a.h - 1, yb = y < b.h ? y : b.h - 1;
            for (int32_t x = 0; x < out.w; ++x) {
                const int32_t xa = x < a.w ? x : a.w - 1, xb = x < b.w ? x : b.w - 1;
                for (int32_t c = 0; c < oc; ++c) {
                    const int32_t ca = c < a.c ? c : a.c - 1, cb = c < b.c ? c : b.c - 1;
                    const float va = pa[(int64_t(ya) * a.w + xa) * a.c + ca];
                    const float vb = pb[(int64_t(yb) * b.w + xb) * b.c + cb];
                    po[(int64_t(y) * out.w + x) * oc + c] = f(va, vb);
                }
            }
        }
    }
    return true;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
