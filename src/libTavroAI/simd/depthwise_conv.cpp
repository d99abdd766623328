#include "libTavroAI/simd/depthwise_conv.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

bool DepthwiseConv::forward(core::RunEnv* /*env*/) { return forward_reference(); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
