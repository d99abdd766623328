#include "libTavroAI/impl_x86/gemm.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

Gemm::~Gemm() { tensor_buffer_free(packed_weights); }

bool Gemm::forward(core::RunEnv* env) { return simd::Gemm::forward(env); }

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
