#include "libTavroAI/impl_x86/depthwise_conv.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

bool DepthwiseConv::forward(core::RunEnv* env) { return simd::DepthwiseConv::forward(env); }

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
