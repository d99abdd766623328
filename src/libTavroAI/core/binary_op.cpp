#include "libTavroAI/core/binary_op.h"

#include <algorithm>
#include <cstring>

#include "model/model_records.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

BinaryOp::BinaryOp(const LayerRecord& record, TensorMap& activations, TensorMap& weights) {
    set_identity(record);
    const int weight_count = record_weight_count(record, weights);
    wire_tensors(record, activations, record_tensor_count(record) - 1);
    // Constant operands follow the named inputs; they are nobody's output and
    // get no consumer entry.
    for (int i = 0; i < weight_count; ++i) inputs.push_back(lookup_tensor(weights, record.weight_names[i]));

    op = (record.type != nullptr && std::strcmp(record.type, "Mul") == 0) ? 2 : record.params[0];
    relu_after = record.params[1];
}

bool BinaryOp::reshape() {
    if (inputs.empty() || outputs.empty()) return false;
    const Tensor* a = inputs[0];
    const Tensor* b = inputs.size() > 1 ? inputs[1] : inputs[0];
    Tensor* out = outputs[0];
    out->n = a->n;
    out->h = std::max(a->h, b->h);
    out->w = std::max(a->w, b->w);
    out->c = std::max(a->c, b->c);
    out->layout = a->layout;
    return true;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
