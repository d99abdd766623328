// Gemm / MatMul: out = A * B (+ C) for a row vector times a matrix or a matrix
// times a column vector.
#pragma once

#include "libTavroAI/layer.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

// Extents of the product: M rows of the output, K shared, N columns.
struct GemmDims {
    int32_t m = 0, k = 0, n = 0;
};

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

    // M, K and N with the input viewed in NHWC (rows w, columns c), as the
    // kernels take it, and the weights as stored.
    GemmDims product_dims() const;
    // Whether forward can compute: operands present, not quantised, and a
    // vector product (M is 1 wherever the input is used as one vector).
    bool computable() const;

    // The dot-product and column routines in plain scalar arithmetic.
    bool forward_reference();
};

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
