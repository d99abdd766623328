/*
 * Adds a group count to the convolution and rejects channel counts it cannot split before
 * delegating the shape to Conv.
 */
#include "libTavroAI/core/depthwise_conv.h"

#include "libTavroAI/model_records.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

DepthwiseConv::DepthwiseConv(const LayerRecord& record, TensorMap& activations, TensorMap& weights)
    : Conv(record, activations, weights) {
    // Zero means one group; a negative value is kept and refused by reshape.
    group = record.params[10] != 0 ? record.params[10] : 1;
}

bool DepthwiseConv::reshape() {
    if (inputs.empty() || outputs.empty() || weights == nullptr) return false;
    const int32_t in_c = inputs[0]->c;
    const int32_t out_c = weights->n;  // the output channels Conv::reshape sets
    if (group < 1 || in_c % group != 0 || out_c % group != 0) return false;
    // Group 4 with 8 inputs and 4 outputs divides evenly, yet depthwise needs one input channel
    // per output.
    if (group == out_c && in_c != out_c) return false;
    return Conv::reshape();
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
