// BinaryOp: element-wise addition (op 0) or multiplication (op 2) with
// broadcasting; additions may apply a fused activation.
#pragma once

#include "libTavroAI/layer.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

class BinaryOp : public virtual Layer {
public:
    BinaryOp(const LayerRecord& record, TensorMap& activations, TensorMap& weights);

    int32_t op = 0;
    int32_t relu_after = 0;

    bool is_pointwise_op() const override { return true; }
    bool reshape() override;

    // False for a channel broadcast (equal height and width, different
    // channel counts) in which neither operand has a single channel: the
    // broadcast operand is read one value per pixel, so it would be read past
    // its end. True otherwise, and with fewer than two operands.
    bool channels_broadcastable() const;
    // Whether forward can compute: op 0 or 2, two operands and an output, and
    // channels_broadcastable().
    bool operands_supported() const;

    bool forward_reference();
};

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
