#include "libTavroAI/core/concat.h"

#include <cstdint>

#include "libTavroAI/model_records.h"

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
    // Summed in 64 bits: a channel total beyond int32 is refused, not wrapped.
    int64_t channels = 0;
    for (const Tensor* t : inputs) channels += t->c;
    if (channels > INT32_MAX || channels < INT32_MIN) return false;
    out->n = first->n;
    out->h = first->h;
    out->w = first->w;
    out->c = int32_t(channels);
    out->layout = first->layout;
    return true;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
