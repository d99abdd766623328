#include "libTavroAI/core/gemm.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

bool Gemm::forward_reference() { return false; }

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
