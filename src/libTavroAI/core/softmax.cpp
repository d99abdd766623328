/*
 * Builds a softmax layer from its record, leaving the weights map unused, and shapes the output
 * like the input.
 */
#include "libTavroAI/core/softmax.h"

#include "libTavroAI/model_records.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

Softmax::Softmax(const LayerRecord& record, TensorMap& activations, TensorMap& /*weights*/) {
    set_identity(record);
    wire_tensors(record, activations, 1);
}

bool Softmax::reshape() { return reshape_as_input(); }

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
