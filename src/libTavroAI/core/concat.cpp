#include "libTavroAI/core/concat.h"

#include "model/model_records.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

Concat::Concat(const LayerRecord& record, TensorMap& activations, TensorMap& /*weights*/) {
    set_identity(record);
    wire_tensors(record, activations, record_tensor_count(record) - 1);
}

bool Concat::reshape() {
    if (inputs.empty() || outputs.empty()) return false;
    const Tensor* first = inputs[0];
    Tensor* out = outputs[0];
    int32_t channels = 0;
    for (const Tensor* t : inputs) channels += t->c;
    out->n = first->n;
    out->h = first->h;
    out->w = first->w;
    out->c = channels;
    out->layout = first->layout;
    return true;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
