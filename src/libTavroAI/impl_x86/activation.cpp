// Selection table of the x86 activation.
#include "libTavroAI/impl_x86/activation.h"

#include "cpu/cpu_info.h"
#include "libTavroAI/core/kernel_select.h"
#include "libTavroAI/simd/activation_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

using Row = KernelRow<Activation>;

bool sigmoid_like(const Activation& l) { return l.kind == core::kActSigmoid || l.kind == core::kActSwish; }
bool sigmoid_avx2(const Activation& l) { return sigmoid_like(l) && cpu_has_avx2_fma(); }
// This also holds on AVX2 machines, so its row must stay below the AVX2 one. A processor with AVX2
// but no FMA lands here.
bool sigmoid_avx(const Activation& l) { return sigmoid_like(l) && cpu_has_avx(); }

// The fp16 flag is not consulted for the x86 kernels.
const Row kTable[] = {
    {"sigmoid_swish_avx2", sigmoid_avx2, &Activation::sigmoid_swish_avx2},
    {"sigmoid_swish_avx", sigmoid_avx, &Activation::sigmoid_swish_avx},
    {"sigmoid_swish_sse", sigmoid_like, &Activation::sigmoid_swish_sse},
    {"simd", nullptr, nullptr},
};

}  // namespace

const char* Activation::selected_kernel(const core::RunEnv* env) const {
    return kernel_or_hand_off<simd::Activation>(*this, kTable, env);
}

bool Activation::forward(core::RunEnv* env) {
    if (consume_skip_once()) return true;
    return run_or_hand_off<simd::Activation>(*this, kTable, env);
}

bool Activation::sigmoid_swish_avx2() { return run_body(&x86::sigmoid_swish_avx2); }
bool Activation::sigmoid_swish_avx() { return run_body(&x86::sigmoid_swish_avx); }
bool Activation::sigmoid_swish_sse() { return run_body(&x86::sigmoid_swish_sse); }

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
