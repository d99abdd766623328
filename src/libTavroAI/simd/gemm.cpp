#include "libTavroAI/simd/gemm.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

bool Gemm::forward(core::RunEnv* /*env*/) { return forward_reference(); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
