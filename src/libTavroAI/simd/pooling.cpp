#include "libTavroAI/simd/pooling.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

bool Pooling::forward(core::RunEnv* /*env*/) { return forward_reference(); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
