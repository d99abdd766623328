// Convolution layers for the x86 kernel and selection tests: one struct per
// case, built in a LayerFixture with weights scaled to the fan-in.
#pragma once

#include <cmath>
#include <memory>
#include <ostream>
#include <string>

#include "libTavroAI/impl_x86/conv.h"
#include "support/cpu_levels.h"
#include "support/layer_fixture.h"

namespace tavro_test {

struct ConvCase {
    const char* kernel;  // the row that must take it below AVX-512 (null: declined)
    int ic, oc, h, w;    // input channels, output channels, input extents
    int k = 3;           // kernel_h = kernel_w
    int sh = 1, sw = 1;  // strides
    int pl = 1, pr = 1, pt = 1, pb = 1;
    int dh = 1, dw = 1;
    bool bias = true;  // false: the record names weights only
    bool u8 = false;   // the tested copy holds 8-bit pixels only
};

// The row a case written for the AVX + FMA table takes at `level`: on
// AVX-512 the first layer's kernel has a 16-lane row above its own.
inline const char* row_at_level(const char* kernel, CpuLevel level) {
    if (kernel != nullptr && level == CpuLevel::kAvx512 && std::string(kernel) == "fast3x3_s2_first")
        return "fast3x3_s2_first_avx512";
    return kernel;
}

inline std::string conv_case_name(const ConvCase& c) {
    std::string s = std::string(c.kernel ? c.kernel : "declined") + "_ic" + std::to_string(c.ic) + "_oc" +
                    std::to_string(c.oc) + "_" + std::to_string(c.h) + "x" + std::to_string(c.w) + "_k" +
                    std::to_string(c.k) + "_s" + std::to_string(c.sh) + std::to_string(c.sw) + "_p" +
                    std::to_string(c.pl) + std::to_string(c.pr) + std::to_string(c.pt) + std::to_string(c.pb) +
                    "_d" + std::to_string(c.dh) + std::to_string(c.dw);
    if (!c.bias) s += "_nobias";
    if (c.u8) s += "_u8";
    return s;
}

inline void PrintTo(const ConvCase& c, std::ostream* os) { *os << conv_case_name(c); }

// Mean and scale of the 8-bit cases (the network's input normalisation).
constexpr float kU8Mean = 127.5f;
constexpr float kU8Scale = 1.f / 127.5f;

// Builds the case's layer. With `u8_pixels` set the input holds only those
// 8-bit pixels (with kU8Mean / kU8Scale); otherwise it holds floats, which
// for a u8 case are the same pixels normalised.
inline std::unique_ptr<TAVRO_ZOVUVIDE::x86::Conv> build_conv(LayerFixture& f, const ConvCase& c,
                                                            bool u8_pixels = false) {
    using namespace TAVRO_ZOVUVIDE;
    const size_t in_count = size_t(c.h) * c.w * c.ic;
    if (c.u8) {
        std::vector<float> px = f.random(in_count, 0.f, 255.99f);
        Tensor& in = f.input("in", 1, c.h, c.w, c.ic, {});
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
        f.input("in", 1, c.h, c.w, c.ic, f.random(in_count));
    }
    const int fan_in = c.ic * c.k * c.k;
    const float s = 1.f / std::sqrt(float(fan_in));
    f.weight("w", c.oc, c.k, c.k, c.ic, f.random(size_t(c.oc) * fan_in, -s, s));
    if (c.bias) {
        f.weight("b", 1, 1, 1, c.oc, f.random(size_t(c.oc)), NHWC);
        return f.make<x86::Conv>("Conv", {"in", "out"}, {"w", "b"},
                                 {c.k, c.k, c.pl, c.pr, c.pt, c.pb, c.sw, c.sh, c.dw, c.dh});
    }
    return f.make<x86::Conv>("Conv", {"in", "out"}, {"w"}, {c.k, c.k, c.pl, c.pr, c.pt, c.pb, c.sw, c.sh, c.dw, c.dh});
}

// A 3 x 3 case: {kernel, ic, oc, h, w, strides, pads (left, right, top,
// bottom), dilations}.
inline ConvCase conv3x3_case(const char* kernel, int ic, int oc, int h, int w, int sh, int sw, int pl, int pr,
                             int pt, int pb, int dh = 1, int dw = 1, bool bias = true, bool u8 = false) {
    ConvCase c{kernel, ic, oc, h, w};
    c.sh = sh;
    c.sw = sw;
    c.pl = pl;
    c.pr = pr;
    c.pt = pt;
    c.pb = pb;
    c.dh = dh;
    c.dw = dw;
    c.bias = bias;
    c.u8 = u8;
    return c;
}

// A 1 x 1 stride-1 unpadded case.
inline ConvCase pointwise_case(const char* kernel, int ic, int oc, int h, int w, bool bias = true) {
    ConvCase c{kernel, ic, oc, h, w};
    c.k = 1;
    c.pl = c.pr = c.pt = c.pb = 0;
    c.bias = bias;
    return c;
}

// An unpadded 1 x 1 stride-1 case, whatever its channel count.
inline bool is_pointwise(const ConvCase& c) {
    return c.k == 1 && c.sh == 1 && c.sw == 1 && c.pl == 0 && c.pr == 0 && c.pt == 0 && c.pb == 0;
}

// The row that takes a case at `level` (one with the fast path): at the
// AVX-512 level every pointwise case goes to the AVX-512 row, whatever row
// it names (or none); the others as row_at_level says.
inline const char* expected_kernel(const ConvCase& c, CpuLevel level) {
    if (level_at_least(level, CpuLevel::kAvx512) && is_pointwise(c)) return "fast1x1_avx512";
    return row_at_level(c.kernel, level);
}

}  // namespace tavro_test
