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

    bool forward_reference();
};

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
