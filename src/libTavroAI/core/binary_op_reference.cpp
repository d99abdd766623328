#include "libTavroAI/core/binary_op.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

bool BinaryOp::forward_reference() { return false; }

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
