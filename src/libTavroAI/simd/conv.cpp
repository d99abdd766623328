#include "libTavroAI/simd/conv.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

bool Conv::forward(core::RunEnv* /*env*/) { return forward_reference(); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
