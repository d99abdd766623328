// Selection tables of the portable-SIMD concatenation and its kernel members.
#include "libTavroAI/simd/concat.h"

#include "cpu/cpu_info.h"
#include "libTavroAI/core/kernel_select.h"
#include "libTavroAI/run_env.h"
#include "libTavroAI/simd/concat_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

using Row = KernelRow<Concat>;

// A single row without a condition, so the choice between the two copies rests on use_avx_table
// alone.
const Row kSseTable[] = {
    {"concat_copy4_sse", nullptr, &Concat::concat_copy4_sse},
};
const Row kAvxTable[] = {
    {"concat_copy8_avx", nullptr, &Concat::concat_copy8_avx},
};

}  // namespace

// Depends on the environment and processor only, not on shapes, unlike the 8-lane test of
// BinaryOp.
bool Concat::use_avx_table(const core::RunEnv* env) { return float_table_usable(env, cpu_has_avx); }

const char* Concat::selected_kernel(const core::RunEnv* env) const {
    return use_avx_table(env) ? select_kernel_row(*this, kAvxTable).name : select_kernel_row(*this, kSseTable).name;
}

// Tests the same condition as selected_kernel, which keeps the reported name in step with the
// kernel run.
bool Concat::forward(core::RunEnv* env) {
    return run_kernel_row(*this,
                          use_avx_table(env) ? select_kernel_row(*this, kAvxTable) : select_kernel_row(*this, kSseTable));
}

bool Concat::run_body(void (*body)(const ConcatArgs&)) {
    // The record names at most 7 inputs; more cannot be described.
    if (inputs.empty() || outputs.empty() || inputs.size() > size_t(ConcatArgs::kMaxInputs)) return false;
    Tensor& out = *outputs[0];
    ConcatArgs a;
    // At least 1 and at most kMaxInputs after the check above, so the narrowing loses nothing and
    // the loop stays inside the argument arrays.
    a.count = int32_t(inputs.size());
    for (int32_t i = 0; i < a.count; ++i) {
        a.src[i] = inputs[i]->float_data(NHWC);
        a.channels[i] = inputs[i]->c;
        // One missing input refuses the whole layer, before the output buffer is even requested.
        if (a.src[i] == nullptr) return false;
    }
    a.dst = out.float_data(NHWC);
    if (a.dst == nullptr) return false;
    // Pixels come from the output and are multiplied in 64 bits; a 20 x 10 output gives 200.
    a.pixels = int64_t(out.w) * out.h;
    body(a);
    return true;
}

bool Concat::concat_copy4_sse() { return run_body(&simd::concat_copy4_sse); }
bool Concat::concat_copy8_avx() { return run_body(&simd::concat_copy8_avx); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
