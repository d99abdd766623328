// The convolution case of the portable-SIMD and the hand-tuned kernel and
// selection tests: the layer's geometry, the rows that must take it (the
// SSE and AVX2 + FMA rows of the simd tables, the hand-tuned row), the rules
// that give those row names, the layer builder (random input, weights
// uniform within 1 / sqrt(fan-in), optional bias, optional 8-bit pixels) and
// a gtest-legal name printing every field.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/cpu_levels.h"
#include "support/layer_fixture.h"

namespace tavro_test {

struct ConvCase {
    // The simd tests' name for the case's kind ("pw", "direct", or a
    // selection row's own name). Empty for a hand-tuned case, which is named
    // after its row instead.
    std::string family;
    int in_h, in_w, ic, oc;
    int kh, kw, sh, sw;
    int pt, pl, pb, pr;
    int dh, dw;
    bool bias;
    const char* sse = nullptr;   // the row the simd SSE table picks
    const char* avx2 = nullptr;  // the row the simd AVX2 + FMA table picks
    const char* fast = nullptr;  // the hand-tuned row below AVX-512 (null: handed to the simd level)
    bool u8 = false;             // the tested copy holds 8-bit pixels only
};

// ---- The names of the rows, by the kernels' block arithmetic ----

// The simd tables.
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

// The simd table in force at `level`: the AVX2 + FMA one from that level
// up, unless the half-precision flag forces the SSE one.
inline bool simd_avx2_table(CpuLevel level, bool fp16 = false) {
    return level_at_least(level, CpuLevel::kAvx2Fma) && !fp16;
}
inline const char* simd_row(const ConvCase& c, CpuLevel level, bool fp16 = false) {
    return simd_avx2_table(level, fp16) ? c.avx2 : c.sse;
}
inline const char* first_layer_row(int ic, int oc, CpuLevel level) {
    return simd_avx2_table(level) ? first_layer_avx2(ic, oc) : first_layer_sse(ic);
}

// An unpadded 1 x 1 stride-1 case, whatever its channel count.
inline bool is_pointwise(const ConvCase& c) {
    return c.kh == 1 && c.kw == 1 && c.sh == 1 && c.sw == 1 && c.pl == 0 && c.pr == 0 && c.pt == 0 && c.pb == 0;
}

// The hand-tuned row that takes a layer at `level`, given the row it takes
// below AVX-512 (or none): at the AVX-512 level every pointwise layer goes
// to the AVX-512 row, and the first layer's kernel has a 16-lane row above
// its own.
inline const char* hand_tuned_row(const char* row, bool pointwise, CpuLevel level) {
    if (level_at_least(level, CpuLevel::kAvx512)) {
        if (pointwise) return "fast1x1_avx512";
        if (row != nullptr && std::string(row) == "fast3x3_s2_first") return "fast3x3_s2_first_avx512";
    }
    return row;
}
inline const char* hand_tuned_row(const ConvCase& c, CpuLevel level) {
    return hand_tuned_row(c.fast, is_pointwise(c), level);
}

// ---- Hand-tuned cases ----

// A 3 x 3 case: {row, ic, oc, h, w, strides, pads (left, right, top,
// bottom), dilations}.
inline ConvCase conv3x3_case(const char* row, int ic, int oc, int h, int w, int sh, int sw, int pl, int pr, int pt,
                             int pb, int dh = 1, int dw = 1, bool bias = true, bool u8 = false) {
    ConvCase c{"", h, w, ic, oc, 3, 3, sh, sw, pt, pl, pb, pr, dh, dw, bias};
    c.fast = row;
    c.u8 = u8;
    return c;
}

// A 1 x 1 stride-1 unpadded case.
inline ConvCase pointwise_case(const char* row, int ic, int oc, int h, int w, bool bias = true) {
    ConvCase c{"", h, w, ic, oc, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, bias};
    c.fast = row;
    return c;
}

// ---- Names ----

// A simd case: its family and every field.
inline std::string simd_case_name(const ConvCase& s) {
    std::string n = s.family + "_oc" + std::to_string(s.oc) + "_ic" + std::to_string(s.ic) + "_in" +
                    std::to_string(s.in_h) + "x" + std::to_string(s.in_w) + "_k" + std::to_string(s.kh) + "x" +
                    std::to_string(s.kw) + "_s" + std::to_string(s.sh) + "x" + std::to_string(s.sw) + "_p" +
                    std::to_string(s.pt) + std::to_string(s.pl) + std::to_string(s.pb) + std::to_string(s.pr);
    if (s.dh > 1 || s.dw > 1) n += "_d" + std::to_string(s.dh) + "x" + std::to_string(s.dw);
    return n + (s.bias ? "_bias" : "_nobias");
}

// A hand-tuned case: its row (or "declined") and every field.
inline std::string hand_tuned_case_name(const ConvCase& c) {
    std::string s = std::string(c.fast ? c.fast : "declined") + "_ic" + std::to_string(c.ic) + "_oc" +
                    std::to_string(c.oc) + "_" + std::to_string(c.in_h) + "x" + std::to_string(c.in_w) + "_k" +
                    std::to_string(c.kh) + "_s" + std::to_string(c.sh) + std::to_string(c.sw) + "_p" +
                    std::to_string(c.pl) + std::to_string(c.pr) + std::to_string(c.pt) + std::to_string(c.pb) +
                    "_d" + std::to_string(c.dh) + std::to_string(c.dw);
    if (!c.bias) s += "_nobias";
    if (c.u8) s += "_u8";
    return s;
}

inline std::string conv_case_name(const ConvCase& c) {
    return c.family.empty() ? hand_tuned_case_name(c) : simd_case_name(c);
}

inline void PrintTo(const ConvCase& c, std::ostream* os) { *os << conv_case_name(c); }

// ---- The layer ----

// Mean and scale of the 8-bit cases (the network's input normalisation).
constexpr float kU8Mean = 127.5f;
constexpr float kU8Scale = 1.f / 127.5f;

// Builds the case's layer of class L (simd::Conv or x86::Conv). With
// `u8_pixels` set the input of a u8 case holds only its 8-bit pixels (with
// kU8Mean / kU8Scale); otherwise it holds floats, which for a u8 case are
// the same pixels normalised.
template <class L>
std::unique_ptr<L> build_conv(LayerFixture& f, const ConvCase& c, bool u8_pixels = false) {
    using namespace TAVRO_ZOVUVIDE;
    const size_t in_count = size_t(c.in_h) * c.in_w * c.ic;
    if (c.u8) {
        std::vector<float> px = f.random(in_count, 0.f, 255.99f);
        Tensor& in = f.input("in", 1, c.in_h, c.in_w, c.ic, {});
        in.mean[0] = in.mean[1] = in.mean[2] = kU8Mean;
        in.scale[0] = in.scale[1] = in.scale[2] = kU8Scale;
        if (u8_pixels) {
            tensor_buffer_free(in.data);
            in.data = nullptr;
            in.u8_data = static_cast<uint8_t*>(tensor_buffer_alloc(in_count));
            for (size_t i = 0; i < in_count; ++i) in.u8_data[i] = uint8_t(px[i]);
        } else {
            for (size_t i = 0; i < in_count; ++i) in.data[i] = (float(uint8_t(px[i])) - kU8Mean) * kU8Scale;
        }
    } else {
        f.input("in", 1, c.in_h, c.in_w, c.ic, f.random(in_count));
    }
    const int fan_in = c.ic * c.kh * c.kw;
    const float s = 1.f / std::sqrt(float(fan_in));
    f.weight("w", c.oc, c.kh, c.kw, c.ic, f.random(size_t(c.oc) * fan_in, -s, s));
    if (c.bias) f.weight("b", 1, 1, 1, c.oc, f.random(size_t(c.oc)), NHWC);
    return f.make<L>("Conv", {"in", "out"},
                     c.bias ? std::initializer_list<const char*>{"w", "b"} : std::initializer_list<const char*>{"w"},
                     {c.kw, c.kh, c.pl, c.pr, c.pt, c.pb, c.sw, c.sh, c.dw, c.dh});
}

}  // namespace tavro_test
