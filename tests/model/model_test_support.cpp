/*
 * Supplies the model tests with an expected layer table, a fixed set of images, and a slow
 * double-precision forward pass to compare the real kernels with. The forward pass follows the
 * layer records in order, decodes half-precision weights by name and keeps each activation in a
 * map under its tensor name, so a later layer can read any earlier result. It uses none of the
 * library's kernels, only the record tables, so an error in a kernel does not show up on both
 * sides of a comparison. Images are computed from formulas and a fixed seed, which makes runs
 * repeatable.
 */
#include "model/model_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

namespace model_test {

using TAVRO_ZOVUVIDE::EmbeddedModelTables;
using TAVRO_ZOVUVIDE::LayerRecord;
using TAVRO_ZOVUVIDE::WeightRecord;

const char* const kPrefix = "StatefulPartitionedCall/functional_1/";

// Turns the short names of the expected table into the tensor names of the model. The two end
// tensors, "dense" and names starting with "Max__" are returned unchanged: "Max__17_0" stays as it
// is, while "dense/MatMul_0" is not equal to "dense" and gets the prefix. The argument must not be
// null.
std::string full_name(const char* short_name) {
    const std::string s = short_name;
    if (s == "input_1" || s == "output" || s == "dense" || s.compare(0, 5, "Max__") == 0) return s;
    return kPrefix + s;
}

// Built on the first call and returned by reference, so callers may hold on to it for the whole
// run. A row's position is its record number, and the input columns refer to these positions;
// inserting a row means renumbering the inputs after it.
const std::vector<ExpectedLayer>& expected_layers() {
    // Columns are type, output name, first and second input, kernel, stride, padding, group, code,
    // then output h, w, c. Inputs use -1 for the image, -2 for a weight operand and -3 for none.
    // The extents follow from the geometry: row 3 takes 112 with kernel 3, stride 2 and one pixel
    // of padding after, giving (112 + 1 - 3) / 2 + 1 = 56.
    static const std::vector<ExpectedLayer> rows = {
    {"Conv", "Conv/BatchNorm/FusedBatchNormV3_0", -1, -3, 3, 2, P_AFTER, 0, 0, 112, 112, 16},  // 0
    {"HardSigmoid", "Max__17_0", 0, -3, 0, 0, P_NONE, 0, 8, 112, 112, 16},  // 1
    {"Mul", "activation/mul_1_0", 0, 1, 0, 0, P_NONE, 0, 2, 112, 112, 16},  // 2
    {"DepthwiseConv", "expanded_conv/depthwise/BatchNorm/FusedBatchNormV3_0", 2, -3, 3, 2, P_AFTER, 16, 0, 56, 56, 16},  // 3
    {"Relu", "activation_1/Relu_0", 3, -3, 0, 0, P_NONE, 0, 1, 56, 56, 16},  // 4
    {"Conv", "expanded_conv/project/BatchNorm/FusedBatchNormV3_0", 4, -3, 1, 1, P_NONE, 0, 0, 56, 56, 16},  // 5
    {"Conv", "expanded_conv_1/expand/Conv2D_0", 5, -3, 1, 1, P_NONE, 0, 0, 56, 56, 72},  // 6
    {"Relu", "activation_2/Relu_0", 6, -3, 0, 0, P_NONE, 0, 1, 56, 56, 72},  // 7
    {"DepthwiseConv", "expanded_conv_1/depthwise/BatchNorm/FusedBatchNormV3_0", 7, -3, 3, 2, P_AFTER, 72, 0, 28, 28, 72},  // 8
    {"Relu", "activation_3/Relu_0", 8, -3, 0, 0, P_NONE, 0, 1, 28, 28, 72},  // 9
    {"Conv", "expanded_conv_1/project/BatchNorm/FusedBatchNormV3_0", 9, -3, 1, 1, P_NONE, 0, 0, 28, 28, 24},  // 10
    {"Conv", "expanded_conv_2/expand/Conv2D_0", 10, -3, 1, 1, P_NONE, 0, 0, 28, 28, 88},  // 11
    {"Relu", "activation_4/Relu_0", 11, -3, 0, 0, P_NONE, 0, 1, 28, 28, 88},  // 12
    {"DepthwiseConv", "expanded_conv_2/depthwise/BatchNorm/FusedBatchNormV3_0", 12, -3, 3, 1, P_ALL, 88, 0, 28, 28, 88},  // 13
    {"Relu", "activation_5/Relu_0", 13, -3, 0, 0, P_NONE, 0, 1, 28, 28, 88},  // 14
    {"Conv", "expanded_conv_2/project/BatchNorm/FusedBatchNormV3_0", 14, -3, 1, 1, P_NONE, 0, 0, 28, 28, 24},  // 15
    {"Add", "expanded_conv_2/Add/add_0", 10, 15, 0, 0, P_NONE, 0, 0, 28, 28, 24},  // 16
    {"Conv", "expanded_conv_3/expand/BatchNorm/FusedBatchNormV3_0", 16, -3, 1, 1, P_NONE, 0, 0, 28, 28, 96},  // 17
    {"HardSigmoid", "Max__104_0", 17, -3, 0, 0, P_NONE, 0, 8, 28, 28, 96},  // 18
    {"Mul", "activation_6/mul_1_0", 17, 18, 0, 0, P_NONE, 0, 2, 28, 28, 96},  // 19
    {"DepthwiseConv", "expanded_conv_3/depthwise/BatchNorm/FusedBatchNormV3_0", 19, -3, 3, 2, P_AFTER, 96, 0, 14, 14, 96},  // 20
    {"HardSigmoid", "Max__121_0", 20, -3, 0, 0, P_NONE, 0, 8, 14, 14, 96},  // 21
    {"Mul", "activation_7/mul_1_0", 20, 21, 0, 0, P_NONE, 0, 2, 14, 14, 96},  // 22
    {"Conv", "expanded_conv_3/project/BatchNorm/FusedBatchNormV3_0", 22, -3, 1, 1, P_NONE, 0, 0, 14, 14, 40},  // 23
    {"Conv", "expanded_conv_4/expand/Conv2D_0", 23, -3, 1, 1, P_NONE, 0, 0, 14, 14, 240},  // 24
    {"HardSigmoid", "Max__143_0", 24, -3, 0, 0, P_NONE, 0, 8, 14, 14, 240},  // 25
    {"Mul", "activation_8/mul_1_0", 24, 25, 0, 0, P_NONE, 0, 2, 14, 14, 240},  // 26
    {"DepthwiseConv", "expanded_conv_4/depthwise/BatchNorm/FusedBatchNormV3_0", 26, -3, 3, 1, P_ALL, 240, 0, 14, 14, 240},  // 27
    {"HardSigmoid", "Max__160_0", 27, -3, 0, 0, P_NONE, 0, 8, 14, 14, 240},  // 28
    {"Mul", "activation_9/mul_1_0", 27, 28, 0, 0, P_NONE, 0, 2, 14, 14, 240},  // 29
    {"Conv", "expanded_conv_4/project/BatchNorm/FusedBatchNormV3_0", 29, -3, 1, 1, P_NONE, 0, 0, 14, 14, 40},  // 30
    {"Add", "expanded_conv_4/Add/add_0", 23, 30, 0, 0, P_NONE, 0, 0, 14, 14, 40},  // 31
    {"Conv", "expanded_conv_5/expand/BatchNorm/FusedBatchNormV3_0", 31, -3, 1, 1, P_NONE, 0, 0, 14, 14, 240},  // 32
    {"HardSigmoid", "Max__182_0", 32, -3, 0, 0, P_NONE, 0, 8, 14, 14, 240},  // 33
    {"Mul", "activation_10/mul_1_0", 32, 33, 0, 0, P_NONE, 0, 2, 14, 14, 240},  // 34
    {"DepthwiseConv", "expanded_conv_5/depthwise/BatchNorm/FusedBatchNormV3_0", 34, -3, 3, 1, P_ALL, 240, 0, 14, 14, 240},  // 35
    {"HardSigmoid", "Max__199_0", 35, -3, 0, 0, P_NONE, 0, 8, 14, 14, 240},  // 36
    {"Mul", "activation_11/mul_1_0", 35, 36, 0, 0, P_NONE, 0, 2, 14, 14, 240},  // 37
    {"Conv", "expanded_conv_5/project/BatchNorm/FusedBatchNormV3_0", 37, -3, 1, 1, P_NONE, 0, 0, 14, 14, 40},  // 38
    {"Add", "expanded_conv_5/Add/add_0", 31, 38, 0, 0, P_NONE, 0, 0, 14, 14, 40},  // 39
    {"Conv", "expanded_conv_6/expand/BatchNorm/FusedBatchNormV3_0", 39, -3, 1, 1, P_NONE, 0, 0, 14, 14, 120},  // 40
    {"HardSigmoid", "Max__221_0", 40, -3, 0, 0, P_NONE, 0, 8, 14, 14, 120},  // 41
    {"Mul", "activation_12/mul_1_0", 40, 41, 0, 0, P_NONE, 0, 2, 14, 14, 120},  // 42
    {"DepthwiseConv", "expanded_conv_6/depthwise/BatchNorm/FusedBatchNormV3_0", 42, -3, 3, 1, P_ALL, 120, 0, 14, 14, 120},  // 43
    {"HardSigmoid", "Max__238_0", 43, -3, 0, 0, P_NONE, 0, 8, 14, 14, 120},  // 44
    {"Mul", "activation_13/mul_1_0", 43, 44, 0, 0, P_NONE, 0, 2, 14, 14, 120},  // 45
    {"Conv", "expanded_conv_6/project/BatchNorm/FusedBatchNormV3_0", 45, -3, 1, 1, P_NONE, 0, 0, 14, 14, 48},  // 46
    {"Conv", "expanded_conv_7/expand/Conv2D_0", 46, -3, 1, 1, P_NONE, 0, 0, 14, 14, 144},  // 47
    {"HardSigmoid", "Max__260_0", 47, -3, 0, 0, P_NONE, 0, 8, 14, 14, 144},  // 48
    {"Mul", "activation_14/mul_1_0", 47, 48, 0, 0, P_NONE, 0, 2, 14, 14, 144},  // 49
    {"DepthwiseConv", "expanded_conv_7/depthwise/BatchNorm/FusedBatchNormV3_0", 49, -3, 3, 1, P_ALL, 144, 0, 14, 14, 144},  // 50
    {"HardSigmoid", "Max__277_0", 50, -3, 0, 0, P_NONE, 0, 8, 14, 14, 144},  // 51
    {"Mul", "activation_15/mul_1_0", 50, 51, 0, 0, P_NONE, 0, 2, 14, 14, 144},  // 52
    {"Conv", "expanded_conv_7/project/BatchNorm/FusedBatchNormV3_0", 52, -3, 1, 1, P_NONE, 0, 0, 14, 14, 48},  // 53
    {"Add", "expanded_conv_7/Add/add_0", 46, 53, 0, 0, P_NONE, 0, 0, 14, 14, 48},  // 54
    {"Conv", "expanded_conv_8/expand/BatchNorm/FusedBatchNormV3_0", 54, -3, 1, 1, P_NONE, 0, 0, 14, 14, 288},  // 55
    {"HardSigmoid", "Max__299_0", 55, -3, 0, 0, P_NONE, 0, 8, 14, 14, 288},  // 56
    {"Mul", "activation_16/mul_1_0", 55, 56, 0, 0, P_NONE, 0, 2, 14, 14, 288},  // 57
    {"DepthwiseConv", "expanded_conv_8/depthwise/BatchNorm/FusedBatchNormV3_0", 57, -3, 3, 2, P_AFTER, 288, 0, 7, 7, 288},  // 58
    {"HardSigmoid", "Max__316_0", 58, -3, 0, 0, P_NONE, 0, 8, 7, 7, 288},  // 59
    {"Mul", "activation_17/mul_1_0", 58, 59, 0, 0, P_NONE, 0, 2, 7, 7, 288},  // 60
    {"Conv", "expanded_conv_8/project/BatchNorm/FusedBatchNormV3_0", 60, -3, 1, 1, P_NONE, 0, 0, 7, 7, 96},  // 61
    {"Conv", "expanded_conv_9/expand/Conv2D_0", 61, -3, 1, 1, P_NONE, 0, 0, 7, 7, 576},  // 62
    {"HardSigmoid", "Max__338_0", 62, -3, 0, 0, P_NONE, 0, 8, 7, 7, 576},  // 63
    {"Mul", "activation_18/mul_1_0", 62, 63, 0, 0, P_NONE, 0, 2, 7, 7, 576},  // 64
    {"DepthwiseConv", "expanded_conv_9/depthwise/BatchNorm/FusedBatchNormV3_0", 64, -3, 3, 1, P_ALL, 576, 0, 7, 7, 576},  // 65
    {"HardSigmoid", "Max__355_0", 65, -3, 0, 0, P_NONE, 0, 8, 7, 7, 576},  // 66
    {"Mul", "activation_19/mul_1_0", 65, 66, 0, 0, P_NONE, 0, 2, 7, 7, 576},  // 67
    {"Conv", "expanded_conv_9/project/BatchNorm/FusedBatchNormV3_0", 67, -3, 1, 1, P_NONE, 0, 0, 7, 7, 96},  // 68
    {"Add", "expanded_conv_9/Add/add_0", 61, 68, 0, 0, P_NONE, 0, 0, 7, 7, 96},  // 69
    {"Conv", "expanded_conv_10/expand/BatchNorm/FusedBatchNormV3_0", 69, -3, 1, 1, P_NONE, 0, 0, 7, 7, 576},  // 70
    {"HardSigmoid", "Max__377_0", 70, -3, 0, 0, P_NONE, 0, 8, 7, 7, 576},  // 71
    {"Mul", "activation_20/mul_1_0", 70, 71, 0, 0, P_NONE, 0, 2, 7, 7, 576},  // 72
    {"DepthwiseConv", "expanded_conv_10/depthwise/BatchNorm/FusedBatchNormV3_0", 72, -3, 3, 1, P_ALL, 576, 0, 7, 7, 576},  // 73
    {"HardSigmoid", "Max__394_0", 73, -3, 0, 0, P_NONE, 0, 8, 7, 7, 576},  // 74
    {"Mul", "activation_21/mul_1_0", 73, 74, 0, 0, P_NONE, 0, 2, 7, 7, 576},  // 75
    {"Conv", "expanded_conv_10/project/BatchNorm/FusedBatchNormV3_0", 75, -3, 1, 1, P_NONE, 0, 0, 7, 7, 96},  // 76
    {"Add", "expanded_conv_10/Add/add_0", 69, 76, 0, 0, P_NONE, 0, 0, 7, 7, 96},  // 77
    {"Conv", "Conv_1_reduce/BatchNorm/FusedBatchNormV3_0", 77, -3, 1, 1, P_NONE, 0, 0, 7, 7, 576},  // 78
    {"HardSigmoid", "Max__416_0", 78, -3, 0, 0, P_NONE, 0, 8, 7, 7, 576},  // 79
    {"Mul", "activation_22/mul_1_0", 78, 79, 0, 0, P_NONE, 0, 2, 7, 7, 576},  // 80
    {"GlobalAveragePool", "global_average_pooling2d/Mean_0", 80, -3, 0, 0, P_NONE, 0, 0, 1, 1, 576},  // 81
    {"MatMul", "dense/MatMul_0", 81, -3, 0, 0, P_NONE, 0, 0, 1, 1, 3},  // 82
    {"Add", "dense", 82, -2, 0, 0, P_NONE, 0, 0, 1, 1, 3},  // 83
    {"Softmax", "output", 83, -3, 0, 0, P_NONE, 0, 0, 1, 1, 3},  // 84

    };
    return rows;
}

namespace {

// Fills an interleaved RGB image by calling pixel for each channel of each position. The parameter
// is a plain function pointer, so only lambdas without captures can be passed. With a side of 224,
// x = 2, y = 1 starts at byte (224 + 2) * 3 = 678.
SyntheticImage make(const std::string& name, uint8_t (*pixel)(int x, int y, int ch)) {
    SyntheticImage im{name, std::vector<uint8_t>(kImageBytes)};
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            for (int ch = 0; ch < 3; ++ch) im.rgb[(y * kSide + x) * 3 + ch] = pixel(x, y, ch);
    return im;
}

SyntheticImage solid(const std::string& name, uint8_t r, uint8_t g, uint8_t b) {
    SyntheticImage im{name, std::vector<uint8_t>(kImageBytes)};
    for (int i = 0; i < kSide * kSide; ++i) {
        im.rgb[i * 3 + 0] = r;
        im.rgb[i * 3 + 1] = g;
        im.rgb[i * 3 + 2] = b;
    }
    return im;
}

}  // namespace

// The order is part of the contract: one test picks noise and photo by positions 7 and 8, and
// another runs the last image. The forward test also expects the scores of any two images to
// differ, so a near copy of an existing image would fail there.
std::vector<SyntheticImage> synthetic_images() {
    std::vector<SyntheticImage> v;
    v.push_back(solid("grey", 128, 128, 128));
    v.push_back(solid("black", 0, 0, 0));
    v.push_back(solid("white", 255, 255, 255));
    v.push_back(solid("red", 220, 30, 40));
    v.push_back(solid("blue", 20, 60, 200));
    v.push_back(make("gradient", [](int x, int y, int ch) -> uint8_t {
        // Column 223 reaches exactly 255. The cast truncates, so column 111, at 126.9, becomes
        // 126.
        const double vals[3] = {x * 255.0 / 223, y * 255.0 / 223, 128};
        return static_cast<uint8_t>(vals[ch]);
    }));
    v.push_back(make("diagonal", [](int x, int y, int ch) -> uint8_t {
        // The sum x + y runs from 0 to 446, which maps to 0 to 255. Red rises along the diagonal
        // while green falls by the same amount.
        const double t = (x + y) * 255.0 / 446;
        const double vals[3] = {t, 255 - t, 64};
        return static_cast<uint8_t>(vals[ch]);
    }));
    SyntheticImage noise{"noise", std::vector<uint8_t>(kImageBytes)};
    // A fixed seed gives the same noise on every platform, because the 32-bit unsigned arithmetic
    // wraps the same way everywhere.
    uint32_t state = 12345;
    for (auto& b : noise.rgb) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods. The first state is 87628868, which gives the byte 5.
        b = static_cast<uint8_t>(state >> 24);
    }
    v.push_back(noise);
    v.push_back(make("photo", [](int x, int y, int ch) -> uint8_t {
        // Offsets and amplitudes keep the channels within 28 to 228, 38 to 218 and 20 to 180.
        // Converting a double outside the range of uint8_t would be undefined, so changed values
        // must stay within 0 to 255.
        double r = 128 + 100 * std::sin(x / 17.0) * std::cos(y / 23.0);
        double g = 128 + 90 * std::sin((x + y) / 31.0);
        double b = 100 + 80 * std::cos(x / 11.0 - y / 29.0);
        // A flat yellowish disc of radius 40 around (150, 90) adds a hard edge to the smooth
        // waves.
        if ((x - 150) * (x - 150) + (y - 90) * (y - 90) < 40 * 40) r = 240, g = 200, b = 60;
        const double vals[3] = {r, g, b};
        return static_cast<uint8_t>(vals[ch]);
    }));
    v.push_back(make("checker", [](int x, int y, int) -> uint8_t {
        // Squares of 16 pixels: (0, 0) is black, (16, 0) is white and (16, 16) is black again.
        return static_cast<uint8_t>(((x / 16 + y / 16) % 2) * 255);
    }));
    v.push_back(make("stripes", [](int x, int, int ch) -> uint8_t {
        // Bands 8 pixels wide repeat every 24 columns, with the colours (230, 20, 0), (0, 220, 0)
        // and (0, 20, 180).
        const int s = (x / 8) % 3;
        const int vals[3] = {s == 0 ? 230 : 0, s == 1 ? 220 : 20, s == 2 ? 180 : 0};
        return static_cast<uint8_t>(vals[ch]);
    }));
    return v;
}

// Decodes an IEEE half without loss, since a double can hold each finite half exactly. A normal
// value is (1024 + mantissa) * 2^(exponent - 25): 0x3C00 has exponent 15 and mantissa 0, so 1024 *
// 2^-10 = 1, and 0xC000 gives -2.
double half_to_double(uint16_t bits) {
    const int sign = bits >> 15;
    const int exponent = (bits >> 10) & 0x1F;
    const int mantissa = bits & 0x3FF;
    double v;
    // Exponent 0 has no implicit leading bit, so the mantissa counts steps of 2^-24; this covers
    // zero as well as the subnormals.
    if (exponent == 0)
        v = std::ldexp(mantissa, -24);
    else if (exponent == 31)
        v = mantissa ? NAN : INFINITY;
    else
        v = std::ldexp(1024 + mantissa, exponent - 25);
    // Negating also keeps the sign of a zero.
    return sign ? -v : v;
}

namespace {

// NHWC activation with batch 1.
struct Act {
    int h = 0, w = 0, c = 0;
    std::vector<double> v;
    // Channels vary fastest, then x, then y. Bounds are not checked, so callers keep the
    // coordinates in range.
    double& at(int y, int x, int ch) { return v[(size_t(y) * w + x) * c + ch]; }
    double at(int y, int x, int ch) const { return v[(size_t(y) * w + x) * c + ch]; }
};

struct Weight {
    int n, h, w, c;
    std::vector<double> v;  // NCHW as stored
};

// Finds a weight by name and decodes its whole array into doubles. Nothing is cached, so each use
// by a layer converts the array again. A missing name or another storage format throws, which ends
// the forward pass instead of producing wrong reference numbers.
Weight load_weight(const EmbeddedModelTables& t, const char* name) {
    for (const WeightRecord& r : t.weights) {
        if (std::strcmp(r.name, name) != 0) continue;
        if (r.elem_type != 1 || r.layout != 1) throw std::runtime_error("weight not half NCHW");
        Weight wt{r.n, r.h, r.w, r.c, {}};
        const size_t count = size_t(r.n) * r.h * r.w * r.c;
        const auto* half = static_cast<const uint16_t*>(r.data);
        wt.v.resize(count);
        for (size_t i = 0; i < count; ++i) wt.v[i] = half_to_double(half[i]);
        return wt;
    }
    throw std::runtime_error(std::string("no weight ") + name);
}

// Plain direct convolution; depthwise when `group` equals the channel count.
Act convolution(const Act& in, const LayerRecord& r, const Weight& wt, const Weight& bias, bool depthwise) {
    // Width comes before height in each pair of slots. The model's kernels are square, so swapping
    // the two would go unnoticed with these tables.
    const int kw = r.params[0], kh = r.params[1];
    const int pl = r.params[2], pr = r.params[3], pt = r.params[4], pb = r.params[5];
    const int sw = r.params[6], sh = r.params[7];
    // A dilation of 0 is taken as 1, meaning adjacent samples.
    const int dw = std::max(r.params[8], 1), dh = std::max(r.params[9], 1);
    Act out;
    // A dilated kernel covers (kh - 1) * dh + 1 rows, and the division drops a last step that does
    // not fit. With input 112, padding 0 and 1, kernel 3 and stride 2, the result is (113 - 2 - 1)
    // / 2 + 1 = 56.
    out.h = (pt + in.h + pb - (kh - 1) * dh - 1) / sh + 1;
    out.w = (pl + in.w + pr - (kw - 1) * dw - 1) / sw + 1;
    out.c = wt.n;
    out.v.assign(size_t(out.h) * out.w * out.c, 0.0);
    // This is 1 for a depthwise weight. In the ordinary case it must equal the input's channel
    // count, because the inner loop uses it to walk the input channels.
    const int ic = wt.c;
    for (int oy = 0; oy < out.h; ++oy)
        for (int ox = 0; ox < out.w; ++ox)
            for (int o = 0; o < out.c; ++o) {
                double s = bias.v[o];
                for (int ky = 0; ky < kh; ++ky) {
                    // Input row under kernel row ky. With padding 1, output row 0 and kernel row 0
                    // land on -1, which is outside the image; skipping such samples has the same
                    // effect as padding with zeros.
                    const int iy = oy * sh - pt + ky * dh;
                    if (iy < 0 || iy >= in.h) continue;
                    for (int kx = 0; kx < kw; ++kx) {
                        const int ix = ox * sw - pl + kx * dw;
                        if (ix < 0 || ix >= in.w) continue;
                        if (depthwise) {
                            // Output channel o reads input channel o alone. The weight index has
                            // no input-channel term because that extent is 1.
                            s += in.at(iy, ix, o) * wt.v[(size_t(o) * kh + ky) * kw + kx];
                        } else {
                            for (int i = 0; i < ic; ++i)
                                s += in.at(iy, ix, i) * wt.v[((size_t(o) * ic + i) * kh + ky) * kw + kx];
                        }
                    }
                }
                out.at(oy, ox, o) = s;
            }
    return out;
}

// A line of slope 0.2 through 0.5, clamped to 0 at x = -2.5 and to 1 at x = 2.5; x = 1 gives 0.7.
double hard_sigmoid(double x) { return std::min(std::max(x * 0.2 + 0.5, 0.0), 1.0); }

}  // namespace

// Runs the records in table order on one RGB image and returns the logits and scores. A record
// must come after the ones that produce its inputs, because looking up an activation that does not
// exist yet throws.
OracleResult oracle_forward(const EmbeddedModelTables& tables, const uint8_t* rgb) {
    std::map<std::string, Act> acts;
    Act& input = acts["input_1"];
    input.h = kSide;
    input.w = kSide;
    input.c = 3;
    input.v.resize(kImageBytes);
    // Maps bytes to about -1 to 1: 0 becomes roughly -1, 127 roughly -0.004 and 255 roughly 1.
    for (int i = 0; i < kImageBytes; ++i) input.v[i] = (rgb[i] - 127.5) * 0.007843137718737125;

    OracleResult result{};
    for (const LayerRecord& r : tables.layers) {
        const std::string type = r.type;
        // Counts the leading tensor names, stopping at a null, an empty name or the eighth slot.
        // The last one counted is the output and those before it are inputs.
        int names = 0;
        while (names < 8 && r.tensors[names] && r.tensors[names][0]) ++names;
        // A reference into the map, which stays valid when other entries are inserted. The result
        // is built in y, so the input remains intact while it is read.
        const Act& x = acts.at(r.tensors[0]);
        Act y;
        if (type == "Conv" || type == "DepthwiseConv") {
            y = convolution(x, r, load_weight(tables, r.weight_names[0]), load_weight(tables, r.weight_names[1]),
                            type == "DepthwiseConv");
        } else if (type == "Relu" || type == "HardSigmoid") {
            y = x;
            for (double& e : y.v) e = type == "Relu" ? std::max(e, 0.0) : hard_sigmoid(e);
        } else if (type == "Mul" || type == "Add") {
            y = x;
            // Three names mean two activations and an output. The bias addition has just two, and
            // its other operand is a weight.
            if (names == 3) {
                const Act& b = acts.at(r.tensors[1]);
                // Operands are combined element by element without broadcasting, so unequal sizes
                // throw.
                if (b.v.size() != y.v.size()) throw std::runtime_error("operand sizes differ");
                for (size_t i = 0; i < y.v.size(); ++i) y.v[i] = type == "Mul" ? y.v[i] * b.v[i] : y.v[i] + b.v[i];
            } else {
                // Bias addition: the weight is 1 x 1 x 1 x c.
                const Weight b = load_weight(tables, r.weight_names[0]);
                // Channels vary fastest, so i % y.c is the channel of element i and the same bias
                // is added at each position.
                for (size_t i = 0; i < y.v.size(); ++i) y.v[i] += b.v[i % y.c];
            }
        } else if (type == "GlobalAveragePool") {
            y.h = y.w = 1;
            y.c = x.c;
            y.v.assign(x.c, 0.0);
            for (int ch = 0; ch < x.c; ++ch) {
                double s = 0;
                for (int i = 0; i < x.h * x.w; ++i) s += x.v[size_t(i) * x.c + ch];
                // Divides by the number of positions, 7 * 7 = 49 in this model.
                y.v[ch] = s / (x.h * x.w);
            }
        } else if (type == "MatMul") {
            // Weight 1 x K x M x 1 in NCHW: a K x M matrix, row k holds the M
            // outputs of input feature k.
            const Weight m = load_weight(tables, r.weight_names[0]);
            y.h = y.w = 1;
            y.c = m.w;
            y.v.assign(m.w, 0.0);
            // Feature k adds its share to all outputs through row k, so the input must hold at
            // least m.h values. That is the case for the 576 values of the 1 x 1 pooled
            // activation.
            for (int k = 0; k < m.h; ++k)
                for (int j = 0; j < m.w; ++j) y.v[j] += x.v[k] * m.v[size_t(k) * m.w + j];
        } else if (type == "Softmax") {
            y = x;
            // The softmax input is saved before it is normalised, so a test can compare logits as
            // well as scores. The fixed count of 3 matches the classes.
            for (int j = 0; j < 3; ++j) result.logits[j] = x.v[j];
            // Subtracting the largest logit makes the largest exponential exactly 1, so none can
            // overflow. The common factor cancels in the division below, leaving the scores
            // unchanged.
            const double peak = *std::max_element(x.v.begin(), x.v.end());
            double sum = 0;
            for (double& e : y.v) sum += (e = std::exp(e - peak));
            for (double& e : y.v) e /= sum;
        } else {
            // A new layer type in the tables has to be added here too, otherwise the pass stops.
            throw std::runtime_error("oracle lacks type " + type);
        }
        // Activations are kept until the end because residual additions reach back: record 16
        // still needs the output of record 10.
        acts[r.tensors[names - 1]] = std::move(y);
    }
    const Act& out = acts.at("output");
    for (int j = 0; j < 3; ++j) result.scores[j] = out.v[j];
    return result;
}

}  // namespace model_test
