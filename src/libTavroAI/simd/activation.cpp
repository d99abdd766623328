// Selection tables of the portable-SIMD activation, and its kernel members.
#include "libTavroAI/simd/activation.h"

#include "cpu/cpu_info.h"
#include "libTavroAI/core/kernel_select.h"
#include "libTavroAI/run_env.h"
#include "libTavroAI/simd/activation_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

using Row = KernelRow<Activation>;

// One kernel per table: each covers every kind with its own block splits.
const Row kSseTable[] = {
    {"activation4_sse", nullptr, &Activation::activation4_sse},
};
// Above the AVX2 table: the element-wise kinds the 16-lane kernel covers.
bool avx512_kind(const Activation& l) {
    // Kinds missing from this list, PReLU among them, are left to the AVX2 row of the table below.
    return l.kind == core::kActRelu || l.kind == core::kActClippedRelu || l.kind == core::kActLeakyRelu ||
           l.kind == core::kActHardSigmoid || l.kind == core::kActHardSwish;
}
const Row kAvx512Table[] = {
    {"activation16_avx512", avx512_kind, &Activation::activation16_avx512},
    {"activation8_avx2", nullptr, &Activation::activation8_avx2},
};
const Row kAvx2Table[] = {
    {"activation8_avx2", nullptr, &Activation::activation8_avx2},
};

// The AVX2 gate comes first, so AVX-512 is considered only once use_avx2_table has accepted the
// environment; otherwise the SSE table serves even on a wider processor.
const Row& select(const Activation& layer, const core::RunEnv* env) {
    if (!Activation::use_avx2_table(env)) return select_kernel_row(layer, kSseTable);
    return cpu_has_avx512() ? select_kernel_row(layer, kAvx512Table) : select_kernel_row(layer, kAvx2Table);
}

}  // namespace

bool Activation::use_avx2_table(const core::RunEnv* env) {
    return float_table_usable(env, cpu_has_avx2_fma);
}

// Goes through the same select as forward, so the name matches the kernel forward would run for
// this env.
const char* Activation::selected_kernel(const core::RunEnv* env) const { return select(*this, env).name; }

bool Activation::forward(core::RunEnv* env) {
    if (consume_skip_once()) return true;
    return run_kernel_row(*this, select(*this, env));
}

// The skip counts only for an in-place layer, whose single tensor already holds the result. It is
// one-shot: the flag is cleared here, so the next forward computes again. With distinct tensors
// the flag stays set and the kernel runs.
bool Activation::consume_skip_once() {
    if (inputs.empty() || outputs.empty() || inputs[0] != outputs[0] || !skip_once) return false;
    skip_once = false;
    return true;
}

bool Activation::run_body(void (*body)(const ActivationArgs&)) {
    if (inputs.empty() || outputs.empty()) return false;
    Tensor& in = *inputs[0];
    Tensor& out = *outputs[0];
    ActivationArgs a;
    a.kind = kind;
    a.clip_max = clip_max;
    a.alpha = alpha;
    a.count = in.element_count();
    if (a.count < 0) return false;
    // For an in-place layer src and dst are the same buffer, so a body must tolerate full overlap.
    a.src = in.ensure_data();
    a.dst = out.ensure_data();
    if (a.src == nullptr || a.dst == nullptr) return false;
    if (kind == core::kActPRelu) {
        if (slopes == nullptr) return true;  // nothing to apply, nothing written
        a.slopes = slopes->float_data(NHWC);
        if (a.slopes == nullptr) return false;
        // The cast makes the whole product 64-bit. For n=1, h=w=56, c=64 this gives 3136 pixels of
        // 64 channels, 200704 elements.
        a.pixels = int64_t(in.n) * in.h * in.w;
        a.channels = in.c;
    }
    body(a);
    return true;
}

// The simd:: qualifier is needed: inside the member the bare name would find the member itself,
// not the free kernel.
bool Activation::activation4_sse() { return run_body(&simd::activation4_sse); }
bool Activation::activation8_avx2() { return run_body(&simd::activation8_avx2); }
bool Activation::activation16_avx512() { return run_body(&simd::activation16_avx512); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
