// Pooling: "MaxPool", "AveragePool" or "GlobalAveragePool" (mode from the type).
#pragma once

#include "libTavroAI/layer.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

class Pooling : public virtual Layer {
public:
    Pooling(const LayerRecord& record, TensorMap& activations, TensorMap& weights);

    // For GlobalAveragePool, reshape overwrites the window fields from here to dilation_h, with
    // the kernel set to the input's size. forward_reference reads them as they stand, so reshape
    // has to run first.
    int32_t kernel_w = 0;
    int32_t kernel_h = 0;
    int32_t pad_left = 0;
    int32_t pad_right = 0;
    int32_t pad_top = 0;
    int32_t pad_bottom = 0;
    int32_t stride_w = 1;
    int32_t stride_h = 1;
    int32_t dilation_w = 1;
    int32_t dilation_h = 1;
    int32_t aux_param = 0;

    bool reshape() override;
    std::string describe() const override;

    bool forward_reference();
};

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
