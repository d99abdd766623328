#include "libTavroAI/impl_x86/activation.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

bool Activation::forward(core::RunEnv* env) { return simd::Activation::forward(env); }

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
