#include "libTavroAI/core/softmax.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

bool Softmax::forward_reference() { return false; }

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
