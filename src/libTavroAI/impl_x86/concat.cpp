#include "libTavroAI/impl_x86/concat.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

bool Concat::forward(core::RunEnv* env) { return simd::Concat::forward(env); }

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
