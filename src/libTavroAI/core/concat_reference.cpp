#include "libTavroAI/core/concat.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

bool Concat::forward_reference() { return false; }

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
