// The convolution case of the portable-SIMD kernel and selection tests: the
// layer's geometry and the rows of the SSE and the AVX2 + FMA tables that
// must take it, the expected row names by block arithmetic, the layer
// builder (random input, weights scaled by 1 / sqrt(fan-in), optional bias)
// and a gtest-legal name printing every field.
#pragma once

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "libTavroAI/simd/conv.h"
#include "support/layer_fixture.h"

namespace conv_test {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::LayerFixture;

struct ConvShape {
    std::string family;
    int in_h, in_w, ic, oc;
    int kh, kw, sh, sw;
    int pt, pl, pb, pr;
    int dh, dw;
    bool bias;
    const char* sse;   // kernel the SSE table picks
    const char* avx2;  // kernel the AVX2 table picks
};

inline std::string shape_name(const ConvShape& s) {
    std::string n = s.family + "_oc" + std::to_string(s.oc) + "_ic" + std::to_string(s.ic) + "_in" +
                    std::to_string(s.in_h) + "x" + std::to_string(s.in_w) + "_k" + std::to_string(s.kh) + "x" +
                    std::to_string(s.kw) + "_s" + std::to_string(s.sh) + "x" + std::to_string(s.sw) + "_p" +
                    std::to_string(s.pt) + std::to_string(s.pl) + std::to_string(s.pb) + std::to_string(s.pr);
    if (s.dh > 1 || s.dw > 1) n += "_d" + std::to_string(s.dh) + "x" + std::to_string(s.dw);
    return n + (s.bias ? "_bias" : "_nobias");
}

inline void PrintTo(const ConvShape& s, std::ostream* os) { *os << shape_name(s); }

inline const char* pointwise_sse(int oc) { return oc >= 8 ? "pointwise8_sse" : "pointwise4_sse"; }
inline const char* pointwise_avx2(int oc) {
    return oc >= 16 ? "pointwise16_avx2" : oc >= 8 ? "pointwise8_avx2" : "pointwise4_sse";
}
inline const char* direct_sse(int oc) { return oc % 8 == 0 ? "direct8_sse" : "direct4_sse"; }
inline const char* direct_avx2(int oc) {
    return oc % 16 == 0 ? "direct16_avx2" : oc >= 8 ? "direct8_avx2" : "direct4_sse";
}
inline const char* dilated_sse(int oc) {
    return oc % 8 == 0 ? "dilated8_sse" : oc % 4 == 0 ? "dilated4_sse" : "conv_reference";
}
inline const char* dilated_avx2(int oc) {
    return oc % 16 == 0 ? "dilated16_avx2"
           : oc % 8 == 0 ? "dilated8_avx2"
           : oc % 4 == 0 ? "dilated4_sse"
                         : "conv_reference";
}

// The first-layer kernels (3 x 3, stride 2, on 3 or 1 input channels): the
// AVX2 rows take whole blocks of 8 output channels.
inline const char* first_layer_sse(int ic) { return ic == 3 ? "first_layer3x3_s2_sse" : "first_layer3x3_s2_c1_sse"; }
inline const char* first_layer_avx2(int ic, int oc) {
    if (oc % 8 != 0) return first_layer_sse(ic);
    return ic == 3 ? "first_layer3x3_s2_avx2" : "first_layer3x3_s2_c1_avx2";
}
// One output channel: the AVX2 row needs 8 input channels.
inline const char* single_output_avx2(int ic) { return ic >= 8 ? "single_output_avx2" : "single_output_sse"; }

inline std::unique_ptr<simd::Conv> build_conv(LayerFixture& f, const ConvShape& s) {
    f.input("in", 1, s.in_h, s.in_w, s.ic, f.random(size_t(s.in_h) * s.in_w * s.ic));
    const size_t taps = size_t(s.kh) * s.kw * s.ic;
    std::vector<float> w = f.random(size_t(s.oc) * taps);
    const float k = 1.f / std::sqrt(float(taps));
    for (float& x : w) x *= k;
    f.weight("w", s.oc, s.kh, s.kw, s.ic, w);
    if (s.bias) f.weight("b", 1, 1, 1, s.oc, f.random(size_t(s.oc)), NHWC);
    return f.make<simd::Conv>("Conv", {"in", "out"}, s.bias ? std::initializer_list<const char*>{"w", "b"}
                                                            : std::initializer_list<const char*>{"w"},
                              {s.kw, s.kh, s.pl, s.pr, s.pt, s.pb, s.sw, s.sh, s.dw, s.dh});
}

}  // namespace conv_test
