// Shapes of the depthwise and grouped convolution kernel tests: a shape
// record, shorthands for depthwise and grouped shapes, the layer builder
// (random input, weights scaled by 1 / sqrt(fan-in), optional bias) and a
// gtest-legal name printing every field.
#pragma once

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "libTavroAI/simd/depthwise_conv.h"
#include "support/cpu_levels.h"
#include "support/layer_fixture.h"

namespace depthwise_test {
using namespace TAVRO_ZOVUVIDE;

struct Shape {
    int h, w;  // input
    int in_c, out_c, group;
    int kh, kw;
    int pl, pr, pt, pb;
    int sw, sh;
    int dilation;
    bool bias;
};

// Depthwise shape on c channels.
inline Shape dw(int c, int h, int w, int k, int pl, int pr, int pt, int pb, int stride, bool bias = true) {
    return {h, w, c, c, c, k, k, pl, pr, pt, pb, stride, stride, 1, bias};
}
// Grouped shape: g groups of m output channels over cg input channels.
inline Shape gr(int g, int m, int cg, int h, int w, int k, int pad, int stride, int dilation, bool bias = true) {
    return {h, w, g * cg, g * m, g, k, k, pad, pad, pad, pad, stride, stride, dilation, bias};
}

// The layer on seeded random data; without bias the record names only the
// weights, so the layer gets the shared zero tensor.
inline std::unique_ptr<simd::DepthwiseConv> build(tavro_test::LayerFixture& f, const Shape& s) {
    const int cg = s.in_c / s.group;
    const float scale = 1.f / std::sqrt(float(s.kh * s.kw * cg));
    std::vector<float> w = f.random(size_t(s.out_c) * s.kh * s.kw * cg);
    for (float& x : w) x *= scale;
    f.input("in", 1, s.h, s.w, s.in_c, f.random(size_t(s.h) * s.w * s.in_c));
    f.weight("w", s.out_c, s.kh, s.kw, cg, w);
    f.weight("b", 1, 1, 1, s.out_c, f.random(size_t(s.out_c)), NHWC);
    return f.make<simd::DepthwiseConv>(
        "DepthwiseConv", {"in", "out"}, {"w", s.bias ? "b" : nullptr},
        {s.kw, s.kh, s.pl, s.pr, s.pt, s.pb, s.sw, s.sh, s.dilation, s.dilation, s.group});
}

inline std::string shape_name(const Shape& s) {
    auto n = [](int v) { return std::to_string(v); };
    return "IC" + n(s.in_c) + "_OC" + n(s.out_c) + "_G" + n(s.group) + "_H" + n(s.h) + "_W" + n(s.w) + "_K" +
           n(s.kh) + "x" + n(s.kw) + "_P" + n(s.pl) + n(s.pr) + n(s.pt) + n(s.pb) + "_S" + n(s.sw) + "x" +
           n(s.sh) + "_D" + n(s.dilation) + (s.bias ? "_bias" : "_nobias");
}

// A feature level and the environment's fp16 flag.
struct Level {
    tavro_test::CpuLevel level;
    bool fp16;
};
inline std::string level_name(const Level& lv) {
    return std::string(tavro_test::cpu_level_name(lv.level)) + (lv.fp16 ? "_fp16" : "");
}
inline void PrintTo(const Level& lv, std::ostream* os) { *os << level_name(lv); }

// The levels that use the SSE table: every level without AVX2, and the
// levels from AVX2 + FMA up with fp16 set. The AVX2 table is used from AVX2 +
// FMA up without it.
inline std::vector<Level> sse_table_levels() {
    using tavro_test::CpuLevel;
    return {{CpuLevel::kSse2, false},   {CpuLevel::kSsse3, false},  {CpuLevel::kSse41, false},
            {CpuLevel::kAvx, false},    {CpuLevel::kAvxFma, false}, {CpuLevel::kAvx2Fma, true},
            {CpuLevel::kAvx512, true}};
}
inline std::vector<Level> avx2_table_levels() {
    return {{tavro_test::CpuLevel::kAvx2Fma, false}, {tavro_test::CpuLevel::kAvx512, false}};
}

}  // namespace depthwise_test
