#include "libTavroAI/core/conv.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

bool Conv::forward_reference() { return false; }

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
