// Helpers of the embedded-model tests: the synthetic images the default
// weights were calibrated on (same formulas as tools/model/make_default_weights.py),
// an exact binary16 decoder and a double-precision forward of the layer
// records written independently of the engine's kernels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/embedded_model.h"

namespace model_test {

constexpr int kSide = 224;
constexpr int kImageBytes = kSide * kSide * 3;

struct SyntheticImage {
    std::string name;
    std::vector<uint8_t> rgb;  // 224 x 224 x 3, R G B
};

// Solid colours (grey, black, white, red, blue), two gradients, LCG noise,
// a photo-like pattern, a checkerboard and colour stripes.
std::vector<SyntheticImage> synthetic_images();

// One row of the model's layer table as documented: type, output tensor
// (without the common prefix), producing records of the inputs (-1 the network
// input, -2 the layer's weight, -3 none), convolution kernel, stride, padding
// and groups, activation kind or binary operation, output extents.
enum Padding { P_NONE, P_AFTER, P_ALL };  // 0,0,0,0 / 0,1,0,1 / 1,1,1,1
struct ExpectedLayer {
    const char* type;
    const char* output;
    int input0, input1;
    int kernel, stride;
    Padding padding;
    int group;
    int code;  // activation kind or binary operation
    int h, w, c;
};
const std::vector<ExpectedLayer>& expected_layers();

extern const char* const kPrefix;  // "StatefulPartitionedCall/functional_1/"
// Full name of a tensor of the table (the prefix unless the name is exempt).
std::string full_name(const char* short_name);

// IEEE 754 binary16 bit pattern to double, exactly (subnormals, infinities).
double half_to_double(uint16_t bits);

// The three softmax scores and the three logits of the model given by
// `tables` on one image, in double precision: input (b - 127.5) * 0.007843137718737125,
// NHWC activations, weights read from the records' half arrays.
struct OracleResult {
    double logits[3];
    double scores[3];
};
OracleResult oracle_forward(const TAVRO_ZOVUVIDE::EmbeddedModelTables& tables, const uint8_t* rgb);

}  // namespace model_test
