#include "libTavroAI/simd/concat.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

bool Concat::forward(core::RunEnv* /*env*/) { return forward_reference(); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
