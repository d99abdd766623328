// Reference softmax over the channel vector of every pixel, with the special
// two- and three-channel forms. Works on the tensors' current float buffers
// (no layout conversion).
#include <cmath>

#include "libTavroAI/core/softmax.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

bool Softmax::forward_reference() {
    last_kernel = "softmax_reference";
    if (inputs.empty() || outputs.empty()) return false;
    Tensor& in = *inputs[0];
    Tensor& out = *outputs[0];
    const float* src = in.ensure_data();
    float* dst = out.ensure_data();
    if (src == nullptr || dst == nullptr) return false;

    const int32_t c = in.c;
    const int64_t pixels = int64_t(in.w) * in.h;
    for (int64_t p = 0; p < pixels; ++p) {
        const float* x = src + p * c;
        // The output steps by its own channel count, which must be at least c, or the writes below
        // run into the next pixel.
        float* y = dst + p * out.c;
        if (c == 3) {
            float m = x[0] > x[1] ? x[0] : x[1];
            if (x[2] > m) m = x[2];
            // Subtracting the maximum makes the largest exponent 0, so finite inputs cannot
            // overflow expf and the sum is at least 1. Inputs 1, 2, 3 give terms 0.135, 0.368, 1
            // and results 0.090, 0.245, 0.665.
            const float e0 = expf(x[0] - m);
            const float e1 = expf(x[1] - m);
            const float e2 = expf(x[2] - m);
            const float r = 1.0f / ((e1 + e0) + e2);
            y[0] = r * e0;
            y[1] = r * e1;
            y[2] = r * e2;
        } else if (c == 2) {
            const float m = x[0] > x[1] ? x[0] : x[1];
            const float e0 = expf(x[0] - m);
            const float e1 = expf(x[1] - m);
            const float r = 1.0f / (e1 + e0);
            y[0] = r * e0;
            y[1] = r * e1;
        } else if (c > 0) {
            float m = x[0];
            for (int32_t j = 1; j < c; ++j)
                if (x[j] > m) m = x[j];
            float sum = 0.f;
            for (int32_t j = 0; j < c; ++j) {
                const float e = expf(x[j] - m);
                // The raw exponential waits in y until the sum is known, so no scratch buffer is
                // needed. x[j] is read before y[j] is written, so sharing one buffer works when
                // the channel counts match.
                y[j] = e;
                sum += e;
            }
            for (int32_t j = 0; j < c; ++j) y[j] = y[j] / sum;
        }
    }
    return true;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
