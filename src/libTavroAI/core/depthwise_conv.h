// DepthwiseConv: per-channel (group == channels) or grouped convolution.
#pragma once

#include "libTavroAI/core/conv.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

class DepthwiseConv : public Conv {
public:
    DepthwiseConv(const LayerRecord& record, TensorMap& activations, TensorMap& weights);

    int32_t group = 1;

    // The convolution's shape rule, for channel counts the kernels can
    // split: false (output untouched) when group is below 1, when in.c or
    // out.c is not a multiple of group, or, for a depthwise layer
    // (group == out.c), when in.c differs from out.c.
    bool reshape() override;

    // Scalar depthwise kernel (weights in HWCN, clipped taps); fuses nothing.
    bool forward_depthwise_scalar();
    // Plain grouped convolution (group != out.c); false when the multiplier
    // (out.c / group) is not a multiple of 4, as the vector selection refuses it.
    bool forward_grouped_reference();
    // Chooses between the two above the way the vector selection would.
    bool forward_reference();
};

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
