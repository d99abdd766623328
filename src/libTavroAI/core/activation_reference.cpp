// Reference activation: every kind one element at a time, with the exact
// library formulas for the transcendental kinds. This is the oracle of the
// vector kernels (their scalar remainders use the same formulas).
#include <cmath>
#include <cstring>

#include "libTavroAI/core/activation.h"
#include "libTavroAI/core/kernel_geometry.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

namespace {

constexpr float kHardSlope = 0.2f;  // 0x3E4CCCCD
constexpr float kHardOffset = 0.5f;

// max(min(x * 0.2 + 0.5, 1), 0) with the multiply and the add rounded
// separately; NaN clamps like the vector min/max sequence.
inline float hard_sigmoid(float x) {
    float t = x * kHardSlope;
    t = t + kHardOffset;
    if (!(t < 1.f)) return 1.f;
    if (!(t > 0.f)) return 0.f;
    return t;
}

}  // namespace

bool Activation::forward_reference() {
    if (inputs.empty() || outputs.empty()) return false;
    Tensor& in = *inputs[0];
    Tensor& out = *outputs[0];
    // A producer kernel already applied this activation in place.
    if (&in == &out && skip_once) {
        skip_once = false;
        return true;
    }
    last_kernel = "activation_reference";

    const int64_t n = in.element_count();
    const float* x = in.ensure_data();
    float* y = out.ensure_data();
    if (x == nullptr || y == nullptr) return false;

    switch (kind) {
        case kActRelu:
            for (int64_t i = 0; i < n; ++i) y[i] = rectify(x[i]);
            break;
        case kActClippedRelu:
            for (int64_t i = 0; i < n; ++i) y[i] = clip_below_then_rectify(x[i], clip_max);
            break;
        case kActPRelu: {
            if (slopes == nullptr) return true;
            const float* s = slopes->float_data(NHWC);
            if (s == nullptr) return false;
            const int64_t pixels = int64_t(in.n) * in.h * in.w;
            const int32_t c = in.c;
            for (int64_t p = 0; p < pixels; ++p) {
                for (int32_t j = 0; j < c; ++j) {
                    const float v = x[p * c + j];
                    y[p * c + j] = v < 0.f ? v * s[j] : v;
                }
            }
            break;
        }
        case kActTanh:
            for (int64_t i = 0; i < n; ++i) y[i] = tanhf(x[i]);
            break;
        case kActSigmoid:
            for (int64_t i = 0; i < n; ++i) y[i] = 1.0f / (expf(-x[i]) + 1.0f);
            break;
        case kActLeakyRelu:
            for (int64_t i = 0; i < n; ++i) y[i] = leaky_rectify(x[i], alpha);
            break;
        case kActSwish:
            for (int64_t i = 0; i < n; ++i) y[i] = x[i] / (expf(-x[i]) + 1.0f);
            break;
        case kActHardSigmoid:
            for (int64_t i = 0; i < n; ++i) y[i] = hard_sigmoid(x[i]);
            break;
        case kActHardSwish:
            for (int64_t i = 0; i < n; ++i) y[i] = x[i] * hard_sigmoid(x[i]);
            break;
        default:  // identity: copy the input
            if (y != x && n > 0) std::memcpy(y, x, size_t(n) * sizeof(float));
            break;
    }
    return true;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
