// Reference convolution: the plain computation every convolution kernel is
// checked against. Weights in NHWC ([o][y][x][i]); taps outside the input are
// skipped (padding is never materialised). Fuses nothing: a following
// activation runs as its own layer.
#include "libTavroAI/core/conv.h"
#include "libTavroAI/core/kernel_prologue.h"
#include "libTavroAI/core/kernel_geometry.h"

namespace TAVRO_ZOVUVIDE {
namespace core {

bool Conv::forward_reference() {
    last_kernel = "conv_reference";
    ConvKernelArgs a;
    if (!conv_kernel_prologue(*this, ConvPrologue{NHWC, 1, kFuseNone, false}, &a)) return false;
    const ConvGeometry& g = a.g;
    const float* src = a.src;
    float* dst = a.dst;
    const float* wts = a.weights;
    const float* b = a.bias;

    const int32_t ic = g.in_c;
    const int32_t oc = g.out_c;
    for (int32_t oy = 0; oy < g.out_h; ++oy) {
        const int32_t r0 = oy * stride_h - pad_top;
        int32_t y0, y1;
        valid_taps(r0, dilation_h, g.in_h, kernel_h, &y0, &y1);
        for (int32_t ox = 0; ox < g.out_w; ++ox) {
            const int32_t c0 = ox * stride_w - pad_left;
            int32_t x0, x1;
            valid_taps(c0, dilation_w, g.in_w, kernel_w, &x0, &x1);
            float* o_pixel = dst + (int64_t(oy) * g.out_w + ox) * oc;
            for (int32_t o = 0; o < oc; ++o) {
                float sum = b[o];
                for (int32_t y = y0; y < y1; ++y) {
                    const int32_t iy = r0 + y * dilation_h;
                    for (int32_t x = x0; x < x1; ++x) {
                        const int32_t ix = c0 + x * dilation_w;
                        const float* p = src + (int64_t(iy) * g.in_w + ix) * ic;
                        const float* f = wts + ((int64_t(o) * kernel_h + y) * kernel_w + x) * ic;
                        // Dot product over the input channels: four at a time,
                        // then the remainder singly.
                        float dot = 0.f;
                        int32_t i = 0;
                        for (; i + 4 <= ic; i += 4)
                            dot += p[i] * f[i] + p[i + 1] * f[i + 1] + p[i + 2] * f[i + 2] + p[i + 3] * f[i + 3];
                        for (; i < ic; ++i) dot += p[i] * f[i];
                        sum += dot;
                    }
                }
                o_pixel[o] = sum;
            }
        }
    }
    return true;
}

}  // namespace core
}  // namespace TAVRO_ZOVUVIDE
