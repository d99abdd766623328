// Selection table of the x86 concatenation.
#include "libTavroAI/impl_x86/concat.h"

#include "libTavroAI/core/kernel_select.h"
#include "libTavroAI/simd/concat_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

using Row = KernelRow<Concat>;

// The count is tested first, so the indexing below stays in range. The match is by position:
// channels 2, 8, 2 go to the simd row.
bool eight_two_two(const Concat& l) {
    return l.inputs.size() == 3 && l.inputs[0]->c == 8 && l.inputs[1]->c == 2 && l.inputs[2]->c == 2;
}

const Row kTable[] = {
    {"concat_8_2_2_sse", eight_two_two, &Concat::concat_8_2_2_sse},
    {"simd", nullptr, nullptr},
};

}  // namespace

const char* Concat::selected_kernel(const core::RunEnv* env) const {
    return kernel_or_hand_off<simd::Concat>(*this, kTable, env);
}

bool Concat::forward(core::RunEnv* env) {
    return run_or_hand_off<simd::Concat>(*this, kTable, env);
}

bool Concat::concat_8_2_2_sse() { return run_body(&x86::concat_8_2_2_sse); }

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
