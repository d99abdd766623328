#include "libTavroAI/simd/softmax.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

bool Softmax::forward(core::RunEnv* /*env*/) { return forward_reference(); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
