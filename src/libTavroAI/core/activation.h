// Activation: one element-wise function chosen by `kind`.
#pragma once

#include "libTavroAI/layer.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

enum ActivationKind : int32_t {
    kActIdentity = 0,
    kActRelu = 1,
    kActClippedRelu = 2,
    kActPRelu = 3,
    kActTanh = 4,
    kActSigmoid = 5,
    kActLeakyRelu = 6,
    kActSwish = 7,
    kActHardSigmoid = 8,
    kActHardSwish = 9,
};

class Activation : public virtual Layer {
public:
    Activation(const LayerRecord& record, TensorMap& activations, TensorMap& weights);

    int32_t kind = 0;
    float clip_max = 0.f;
    float alpha = 0.f;
    Tensor* slopes = nullptr;  // PReLU per-channel slopes; owned by the weight map

    bool reshape() override;

    // Plain one-element-at-a-time computation of every kind (the oracle of
    // the vector kernels). Honours the in-place skip_once contract.
    bool forward_reference();
};

// True when a producer kernel may apply `kind` itself (1, 2, 6).
bool is_fusable_activation_kind(int32_t kind);

// The first entry of `layer.fused` when it is an Activation of a fusable kind,
// else null. Does not touch skip_once.
Activation* fusable_activation(const Layer& layer);

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
