/*
 * Sets up an element-wise layer and sizes its output. The constructor places constant operands
 * after the named inputs, and both reshape and the forward read the first two entries in that
 * order and refuse the same channel mismatches.
 */
#include "libTavroAI/core/binary_op.h"

#include <algorithm>
#include <cstring>

#include "libTavroAI/model_records.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

BinaryOp::BinaryOp(const LayerRecord& record, TensorMap& activations, TensorMap& weights) {
    set_identity(record);
    const int weight_count = record_weight_count(record, weights);
    wire_tensors(record, activations, record_tensor_count(record) - 1);
    // Constant operands follow the named inputs; they are nobody's output and
    // get no consumer entry.
    for (int i = 0; i < weight_count; ++i) inputs.push_back(lookup_tensor(weights, record.weight_names[i]));

    // A "Mul" record forces op 2 whatever params[0] holds; other types take their code from there.
    op = (record.type != nullptr && std::strcmp(record.type, "Mul") == 0) ? 2 : record.params[0];
    relu_after = record.params[1];
}

bool BinaryOp::channels_broadcastable() const {
    if (inputs.size() < 2) return true;
    const Tensor* a = inputs[0];
    const Tensor* b = inputs[1];
    if (a->c != b->c && a->h == b->h && a->w == b->w) return a->c == 1 || b->c == 1;
    return true;
}

bool BinaryOp::operands_supported() const {
    return (op == 0 || op == 2) && inputs.size() >= 2 && !outputs.empty() && channels_broadcastable();
}

bool BinaryOp::reshape() {
    if (inputs.empty() || outputs.empty()) return false;
    if (!channels_broadcastable()) return false;  // forward refuses it too
    const Tensor* a = inputs[0];
    // A lone operand stands in for both, so the output copies its shape, although
    // operands_supported() still refuses to compute it.
    const Tensor* b = inputs.size() > 1 ? inputs[1] : inputs[0];
    Tensor* out = outputs[0];
    out->n = a->n;
    // Per-axis maximum: 1 x 1 x 32 with 20 x 20 x 32 gives 20 x 20 x 32.
    out->h = std::max(a->h, b->h);
    out->w = std::max(a->w, b->w);
    out->c = std::max(a->c, b->c);
    out->layout = a->layout;
    return true;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
