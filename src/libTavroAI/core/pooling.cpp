/*
 * Sets up a pooling layer from its record and sizes its output tensor. The pooling itself is in
 * forward_reference, which loops over the output extents and window fields that reshape leaves, so
 * reshape has to run first.
 */
#include "libTavroAI/core/pooling.h"

#include "libTavroAI/model_records.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

Pooling::Pooling(const LayerRecord& record, TensorMap& activations, TensorMap& /*weights*/) {
    set_identity(record);
    wire_tensors(record, activations, 1);
    assign_window_geometry(*this, record_window_geometry(record));
}

bool Pooling::reshape() {
    if (inputs.empty() || outputs.empty()) return false;
    const Tensor* in = inputs[0];
    Tensor* out = outputs[0];
    int32_t out_h = 1, out_w = 1;
    if (type == "GlobalAveragePool") {
        // One window over the whole input.
        pad_left = pad_right = pad_top = pad_bottom = 0;
        stride_w = stride_h = 1;
        dilation_w = dilation_h = 1;
        // Taken from the current input on every reshape: a 7x7 input gives a 7x7 kernel and one
        // output pixel, which the general loop averages over 49 taps.
        kernel_w = in->w;
        kernel_h = in->h;
    } else if (!window_output_extent(in->h, pad_top, pad_bottom, kernel_h, dilation_h, stride_h, &out_h) ||
               !window_output_extent(in->w, pad_left, pad_right, kernel_w, dilation_w, stride_w, &out_w)) {
        // Returns before the output tensor's shape is touched.
        return false;
    }
    out->n = 1;
    out->h = out_h;
    out->w = out_w;
    out->c = in->c;
    out->layout = in->layout;
    return true;
}

std::string Pooling::describe() const {
    return window_description(kernel_h, kernel_w, stride_h, stride_w, outputs.empty() ? nullptr : outputs[0],
                              inputs.empty() ? nullptr : inputs[0]);
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
