#include "libTavroAI/simd/activation.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

bool Activation::forward(core::RunEnv* /*env*/) { return forward_reference(); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
