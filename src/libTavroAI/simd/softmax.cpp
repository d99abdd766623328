// Selection table of the softmax: the same scalar computation whatever the
// processor and the fp16 flag.
#include "libTavroAI/simd/softmax.h"

#include "libTavroAI/core/kernel_select.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {
const KernelRow<Softmax> kTable[] = {
    {"softmax_reference", nullptr, &Softmax::forward_reference},
};
}  // namespace

const char* Softmax::selected_kernel(const core::RunEnv* /*env*/) const {
    return select_kernel_row(*this, kTable).name;
}

bool Softmax::forward(core::RunEnv* /*env*/) { return run_kernel_row(*this, select_kernel_row(*this, kTable)); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
