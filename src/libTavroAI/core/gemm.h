// Gemm / MatMul: out = A * B (+ C) for a row vector times a matrix or a matrix
// times a column vector.
#pragma once

#include "libTavroAI/layer.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

class Gemm : public virtual Layer {
public:
    Gemm(const LayerRecord& record, TensorMap& activations, TensorMap& weights);

    float alpha = 1.f;
    float beta = 1.f;
    int32_t trans_a = 0;
    int32_t trans_b = 0;
    Tensor* weights = nullptr;
    Tensor* bias = nullptr;
    int32_t quant_mode = 0;
    Tensor* quant_scales[3] = {nullptr, nullptr, nullptr};

    bool reshape() override;

    // The dot-product and column routines in plain scalar arithmetic.
    bool forward_reference();
};

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
