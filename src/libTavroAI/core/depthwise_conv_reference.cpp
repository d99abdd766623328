#include "libTavroAI/core/depthwise_conv.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

bool DepthwiseConv::forward_depthwise_scalar() { return false; }
bool DepthwiseConv::forward_grouped_reference() { return false; }
bool DepthwiseConv::forward_reference() { return false; }

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
