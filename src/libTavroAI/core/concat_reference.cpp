// Reference concatenation along channels: per output pixel, the channel
// values of every input in input order.
#include <cstring>
#include <vector>

#include "libTavroAI/core/concat.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

bool Concat::forward_reference() {
    last_kernel = "concat_reference";
    if (inputs.empty() || outputs.empty()) return false;
    Tensor& out = *outputs[0];
    float* dst = out.float_data(NHWC);
    if (dst == nullptr) return false;
    std::vector<const float*> src(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        src[i] = inputs[i]->float_data(NHWC);
        if (src[i] == nullptr) return false;
    }

    const int64_t pixels = int64_t(out.w) * out.h;
    float* o = dst;
    for (int64_t p = 0; p < pixels; ++p) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            const int32_t c = inputs[i]->c;
            std::memcpy(o, src[i] + p * c, size_t(c) * sizeof(float));
            o += c;
        }
    }
    return true;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
