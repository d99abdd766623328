#include "libTavroAI/core/activation.h"

#include <algorithm>

#include "libTavroAI/model_records.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

Activation::Activation(const LayerRecord& record, TensorMap& activations, TensorMap& weights) {
    set_identity(record);
    const int weight_count = record_weight_count(record, weights);

    if (record_tensor_count(record) >= 2) {
        Tensor* in = lookup_tensor(activations, record.tensors[0]);
        Tensor* out = lookup_tensor(activations, record.tensors[1]);
        if (in == out) {
            // Written in place on its input: the activation follows the
            // producer of that tensor instead of joining its readers.
            inputs.push_back(in);
            outputs.push_back(out);
            Layer* producer = in->producer;
            if (producer != nullptr &&
                std::find(producer->fused.begin(), producer->fused.end(), this) == producer->fused.end())
                producer->fused.push_back(this);
        } else {
            wire_tensors(record, activations, 1);
        }
    }

    kind = record.params[0];
    clip_max = record_param_float(record, 16);
    alpha = clip_max;  // one record value feeds both the clip bound and the leaky slope
    if (weight_count > 0) slopes = lookup_tensor(weights, record.weight_names[0]);
}

bool Activation::reshape() { return reshape_as_input(); }

bool is_fusable_activation_kind(int32_t kind) {
    return kind == kActRelu || kind == kActClippedRelu || kind == kActLeakyRelu;
}

Activation* fusable_activation(const Layer& layer) {
    if (layer.fused.empty()) return nullptr;
    Activation* a = dynamic_cast<Activation*>(layer.fused[0]);
    if (a == nullptr || !is_fusable_activation_kind(a->kind)) return nullptr;
    return a;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
