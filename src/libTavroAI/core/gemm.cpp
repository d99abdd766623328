#include "libTavroAI/core/gemm.h"

#include "libTavroAI/model_records.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

Gemm::Gemm(const LayerRecord& record, TensorMap& activations, TensorMap& weight_map) {
    set_identity(record);
    wire_tensors(record, activations, 1);

    // (weights, bias), optionally preceded by three quantisation tensors.
    const int count = record_weight_count(record, weight_map);
    int next = 0;
    if (count >= 4) {
        quant_mode = 1;
        for (int i = 0; i < 3; ++i) quant_scales[i] = lookup_tensor(weight_map, record.weight_names[i]);
        next = 3;
    }
    if (count > next) weights = lookup_tensor(weight_map, record.weight_names[next]);
    if (count > next + 1) bias = lookup_tensor(weight_map, record.weight_names[next + 1]);

    trans_a = record.params[0];
    trans_b = record.params[1];
    alpha = record_param_float(record, 16);
    beta = record_param_float(record, 17);
}

bool Gemm::reshape() {
    if (inputs.empty() || outputs.empty() || weights == nullptr) return false;
    const Tensor* in = inputs[0];
    Tensor* out = outputs[0];
    // F: the weight's output dimension; G: the input's feature dimension, both
    // read through the tensors' current layout codes.
    const bool w_planar = weights->layout == NCHW;
    const bool in_planar = in->layout == NCHW;
    const int32_t f = trans_b ? (w_planar ? weights->h : weights->w) : (w_planar ? weights->w : weights->c);
    int32_t g = trans_a ? (in_planar ? in->w : in->c) : (in_planar ? in->h : in->w);
    if (f != 1 && g != 1) return false;  // not a vector product
    if (f != 1) g = f;
    out->n = 1;
    out->h = 1;
    if (in->layout != 0) {
        out->w = g;
        out->c = 1;
    } else {
        out->w = 1;
        out->c = g;
    }
    out->layout = in->layout;
    return true;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
