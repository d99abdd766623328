#include "libTavroAI/impl_x86/conv.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

bool Conv::forward(core::RunEnv* env) { return simd::Conv::forward(env); }

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
