// Reference pooling for every geometry: maximum, or average over the taps that
// lie inside the input (padding is never read and never counted). The mode is
// read from the type string on every call.
#include "libTavroAI/core/kernel_geometry.h"
#include "libTavroAI/core/pooling.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

namespace {
constexpr float kMostNegative = -3.40282347e38f;  // most negative finite float
}

bool Pooling::forward_reference() {
    last_kernel = "pooling_reference";
    if (inputs.empty() || outputs.empty()) return false;
    Tensor& in = *inputs[0];
    Tensor& out = *outputs[0];
    const float* src = in.float_data(NHWC);
    float* dst = out.float_data(NHWC);
    if (src == nullptr || dst == nullptr) return false;
    const bool is_max = type == "MaxPool";

    for (int32_t i = 0; i < out.h; ++i) {
        const int32_t g = i * stride_h - pad_top;
        int32_t h0, h1;
        valid_taps(g, dilation_h, in.h, kernel_h, &h0, &h1);
        for (int32_t j = 0; j < out.w; ++j) {
            const int32_t o = j * stride_w - pad_left;
            int32_t w0, w1;
            valid_taps(o, dilation_w, in.w, kernel_w, &w0, &w1);
            const int32_t taps = (w1 - w0) * (h1 - h0);
            // One reciprocal per output pixel, as the vector kernels take it.
            const float inv_count = taps > 0 ? 1.0f / float(taps) : 0.f;
            float* o_pixel = dst + (int64_t(i) * out.w + j) * out.c;
            for (int32_t k = 0; k < out.c; ++k) {
                float v = is_max ? kMostNegative : 0.f;
                for (int32_t r = h0; r < h1; ++r) {
                    const float* row = src + int64_t(g + r * dilation_h) * in.w * in.c;
                    for (int32_t c = w0; c < w1; ++c) {
                        const float x = row[int64_t(o + c * dilation_w) * in.c + k];
                        if (is_max) {
                            if (!(v > x)) v = x;
                        } else {
                            v += x;
                        }
                    }
                }
                o_pixel[k] = is_max ? v : v * inv_count;
            }
        }
    }
    return true;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
