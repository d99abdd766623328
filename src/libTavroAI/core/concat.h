// Concat: joins its inputs along the channel axis.
#pragma once

#include "libTavroAI/layer.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

class Concat : public virtual Layer {
public:
    Concat(const LayerRecord& record, TensorMap& activations, TensorMap& weights);

    bool is_pointwise_op() const override { return true; }
    bool reshape() override;

    bool forward_reference();
};

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
