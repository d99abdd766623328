/*
 * Decodes a convolution record into tensors and window geometry, then derives the output shape
 * from them. The constructor must settle weights and geometry first, because reshape reads both;
 * prepare simply reruns reshape.
 */
#include "libTavroAI/core/conv.h"

#include "libTavroAI/model_records.h"
#include "libTavroAI/net.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

Conv::Conv(const LayerRecord& record, TensorMap& activations, TensorMap& weight_map) {
    set_identity(record);

    // Weight names: optional quantisation tensors (6 or 3), then the weights,
    // then the bias. A weight without a bias gets the net's shared zeros.
    int remaining = record_weight_count(record, weight_map);
    int next = 0;
    // Larger counts are tested first, since 7 would also pass the second test. For example, 8
    // names mean six quantisation tensors, weights and bias; 4 mean three and weights without a
    // bias.
    if (remaining >= 7) {
        quant_mode = 2;
        for (int i = 0; i < 6; ++i) quant_tensors[i] = lookup_tensor(weight_map, record.weight_names[i]);
        next = 6;
    } else if (remaining >= 4) {
        quant_mode = 1;
        for (int i = 0; i < 3; ++i) quant_tensors[i] = lookup_tensor(weight_map, record.weight_names[i]);
        next = 3;
    }
    remaining -= next;
    if (remaining >= 1) weights = lookup_tensor(weight_map, record.weight_names[next]);
    // The bias stays null when the map has no shared zero tensor.
    if (remaining == 1) {
        auto zero = weight_map.find(kDummyZeroTensorName);
        bias = zero != weight_map.end() ? &zero->second : nullptr;
    } else if (remaining >= 2) {
        bias = lookup_tensor(weight_map, record.weight_names[next + 1]);
    }

    // One input with two names, two inputs with three or more.
    wire_tensors(record, activations, record_tensor_count(record) >= 3 ? 2 : 1);

    assign_window_geometry(*this, record_window_geometry(record));
    if (!outputs.empty()) outputs[0]->aux_param = aux_param;
}

bool Conv::reshape() {
    if (inputs.empty() || outputs.empty() || weights == nullptr) return false;
    const Tensor* in = inputs[0];
    Tensor* out = outputs[0];
    int32_t out_h, out_w;
    // Both extents are computed before the output is written, so a refusal leaves it untouched.
    if (!window_output_extent(in->h, pad_top, pad_bottom, kernel_h, dilation_h, stride_h, &out_h) ||
        !window_output_extent(in->w, pad_left, pad_right, kernel_w, dilation_w, stride_w, &out_w))
        return false;
    out->n = 1;
    out->h = out_h;
    out->w = out_w;
    out->c = weights->n;
    out->layout = in->layout;
    // One multiply and one add per weight and output pixel: 16 filters of 3 x 3 x 8 over 10 x 10
    // give 230400. The early cast keeps the product in 64 bits.
    flops = 2 * int64_t(weights->n) * weights->h * weights->w * weights->c * out_h * out_w;
    return true;
}

bool Conv::prepare(RunEnv* /*env*/) {
    // Virtual call, so a DepthwiseConv applies its group checks here too.
    reshape();
    return true;
}

std::string Conv::describe() const {
    return window_description(kernel_h, kernel_w, stride_h, stride_w, outputs.empty() ? nullptr : outputs[0],
                              inputs.empty() ? nullptr : inputs[0]);
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
