// Conv: 2-D convolution over NHWC activations with a per-channel bias.
#pragma once

#include "libTavroAI/core/kernel_prologue.h"
#include "libTavroAI/layer.h"
#include "libTavroAI/weight_cache.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

class Conv : public virtual Layer {
public:
    Conv(const LayerRecord& record, TensorMap& activations, TensorMap& weights);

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
    Tensor* weights = nullptr;  // (oc, kh, kw, ic), stored NCHW
    Tensor* bias = nullptr;     // (1, 1, 1, oc), the shared zero tensor, or null
    int32_t quant_mode = 0;
    Tensor* quant_tensors[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    bool dequantize_output = false;  // set by the graph pass's Dequantize folding
    // The bias padded with zeros to whole blocks, as the last kernel read it
    // (conv_kernel_prologue); kept so that a frame allocates nothing for it.
    KernelScratch kernel_bias;
    // Instead of kernel_bias when the bias comes from the weight cache: the
    // padded copy every net shares, made once, and what it was made for.
    SharedWeightRef shared_kernel_bias;
    const SharedWeight* shared_kernel_bias_source = nullptr;
    int64_t shared_kernel_bias_floats = 0;
    // Zeroed working memory of the kernels that need some (rows, a zero
    // column), zeroed again on every call and kept like kernel_bias.
    KernelScratch kernel_scratch;

    bool is_pointwise_op() const override { return kernel_w == 1 && kernel_h == 1; }
    bool reshape() override;
    bool prepare(RunEnv* env) override;
    std::string describe() const override;

    // Reference kernel: weights in NHWC, taps outside the input skipped, dot
    // products four channels at a time then singly. Fuses nothing.
    bool forward_reference();
};

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
