#include "libTavroAI/simd/binary_op.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

bool BinaryOp::forward(core::RunEnv* /*env*/) { return forward_reference(); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
