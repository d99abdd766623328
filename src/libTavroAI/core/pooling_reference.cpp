#include "libTavroAI/core/pooling.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

bool Pooling::forward_reference() { return false; }

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
