#include "libTavroAI/core/depthwise_conv.h"

#include "model/model_records.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

DepthwiseConv::DepthwiseConv(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
    : Conv(record, activations, weights) {
    group = record.params[10] != 0 ? record.params[10] : 1;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
