#include "libTavroAI/core/softmax.h"

#include "model/model_records.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

Softmax::Softmax(const LayerRecord& record, TensorMap& activations, TensorMap& /*weights*/) {
    set_identity(record);
    wire_tensors(record, activations, 1);
}

bool Softmax::reshape() {
    if (inputs.empty() || outputs.empty()) return false;
    const Tensor* in = inputs[0];
    Tensor* out = outputs[0];
    out->n = in->n;
    out->h = in->h;
    out->w = in->w;
    out->c = in->c;
    out->layout = in->layout;
    return true;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
