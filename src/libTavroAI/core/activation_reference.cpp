#include "libTavroAI/core/activation.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

bool Activation::forward_reference() { return false; }

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
