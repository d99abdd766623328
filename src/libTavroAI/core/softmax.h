// Softmax over the channel axis of every pixel.
#pragma once

#include "libTavroAI/layer.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

class Softmax : public virtual Layer {
public:
    Softmax(const LayerRecord& record, TensorMap& activations, TensorMap& weights);

    bool reshape() override;

    bool forward_reference();
};

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
