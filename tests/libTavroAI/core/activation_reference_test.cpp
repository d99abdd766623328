// Reference activation: every kind against its formula in double precision,
// in place and out of place, plus PReLU, N = 0 and the skip_once contract.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/layer_fixture.h"
#include "libTavroAI/simd/activation.h"
#include "support/compare.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::LayerFixture;

// Checks Activation::forward_reference against values computed in the test. A table row supplies a
// kind code, its parameter and a double-precision formula; the parameterised test builds the layer
// through LayerFixture, runs it and compares the output tensor with that formula applied to the
// local input vector. The remaining tests pin what a tolerance over the table can't show:
// bit-exact sigmoid and swish, PReLU with and without slopes, an input of height zero, and the
// skip_once flag, which BinaryOp sets when it has already applied the activation itself.
double hard_sigmoid(double x) { return std::max(std::min(x * 0.2 + 0.5, 1.0), 0.0); }

struct KindCase {
    int kind;
    // Kept as float so that the formula widens the very value the layer receives: 0.1f, not the
    // double 0.1.
    float param;  // clip_max / alpha
    double (*f)(double x, double param);
    // Ends up in the gtest name, so it must be unique and hold only letters, digits and
    // underscores; hence "IdentityNegative" for -3.
    const char* name;
};

// Kind 3 is absent because PReLU needs a slope tensor and has its own tests below. Codes 0, -3 and
// 10 lie outside 1..9 and must copy the input through.
static const KindCase kKinds[] = {
    {1, 0.f, [](double x, double) { return x > 0 ? x : 0.0; }, "Relu"},
    {2, 6.f, [](double x, double p) { return std::min(std::max(x, 0.0), p); }, "ClippedRelu"},
    {4, 0.f, [](double x, double) { return std::tanh(x); }, "Tanh"},
    {5, 0.f, [](double x, double) { return 1.0 / (1.0 + std::exp(-x)); }, "Sigmoid"},
    {6, 0.1f, [](double x, double p) { return x < 0 ? x * p : x; }, "LeakyRelu"},
    {7, 0.f, [](double x, double) { return x / (1.0 + std::exp(-x)); }, "Swish"},
    {8, 0.f, [](double x, double) { return hard_sigmoid(x); }, "HardSigmoid"},
    {9, 0.f, [](double x, double) { return x * hard_sigmoid(x); }, "HardSwish"},
    {0, 0.f, [](double x, double) { return x; }, "Identity0"},
    {-3, 0.f, [](double x, double) { return x; }, "IdentityNegative"},
    {10, 0.f, [](double x, double) { return x; }, "Identity10"},
};

class ActivationReference : public ::testing::TestWithParam<std::tuple<KindCase, bool>> {};

TEST_P(ActivationReference, MatchesFormula) {
    const KindCase& k = std::get<0>(GetParam());
    const bool in_place = std::get<1>(GetParam());
    LayerFixture f;
    // Random values plus the break points of the piecewise kinds.
    std::vector<float> x = f.random(37, -9.f, 9.f);
    // Hard sigmoid bends where x * 0.2 + 0.5 reaches 0 and 1, at -2.5 and 2.5; 6 and 7 sit on and
    // above the clip. At -100, expf(100) overflows to infinity in float, so sigmoid must come out
    // near 0 and not NaN. These 8 values and the 37 random ones fill the 5 x 9 tensor.
    for (float v : {-2.5f, 2.5f, 0.f, -0.f, 6.f, 7.f, -100.f, 100.f}) x.push_back(v);
    f.input("x", 1, 1, 5, 9, x);
    auto act = in_place ? f.make<simd::Activation>("Activation", {"x", "x"}, {}, {k.kind}, k.param)
                        : f.make<simd::Activation>("Activation", {"x", "y"}, {}, {k.kind}, k.param);
    ASSERT_TRUE(act->forward_reference());
    EXPECT_STREQ(act->last_kernel, "activation_reference");
    // Computed from the local vector, since after an in-place run tensor "x" holds the results and
    // no longer the inputs.
    std::vector<float> expected;
    for (float v : x) expected.push_back(float(k.f(v, k.param)));
    const std::vector<float> got = tavro_test::values_of(f.tensor(in_place ? "x" : "y"));
    EXPECT_TRUE(tavro_test::floats_close(k.name, expected.data(), got.data(), got.size(), 2e-6f, 1e-6f));
}

// Combine crosses 11 kinds with both placements, giving 22 tests with names such as Relu_InPlace.
INSTANTIATE_TEST_SUITE_P(Kinds, ActivationReference, ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<KindCase, bool>>& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "_InPlace" : "_OutOfPlace");
                         });

// Sigmoid and swish use the exact library formulas (the vector kernels'
// scalar remainder): 1 / (expf(-x) + 1) and x / (expf(-x) + 1), bit for bit.
TEST(ActivationReferenceExact, SigmoidAndSwishUseLibraryFormula) {
    LayerFixture f;
    const std::vector<float> x = {-3.f, -0.5f, 0.f, 0.75f, 4.f};
    f.input("x", 1, 1, 1, 5, x);
    // Separate outputs "s" and "w" let both layers read the same untouched "x".
    auto sig = f.make<simd::Activation>("Sigmoid", {"x", "s"}, {}, {5});
    auto swi = f.make<simd::Activation>("Swish", {"x", "w"}, {}, {7});
    ASSERT_TRUE(sig->forward_reference());
    ASSERT_TRUE(swi->forward_reference());
    for (size_t i = 0; i < x.size(); ++i) {
        EXPECT_EQ(f.tensor("s").data[i], 1.0f / (expf(-x[i]) + 1.0f)) << i;
        EXPECT_EQ(f.tensor("w").data[i], x[i] / (expf(-x[i]) + 1.0f)) << i;
    }
    // At x = 0 the formula is 1 / (1 + 1), which float represents exactly.
    EXPECT_EQ(f.tensor("s").data[2], 0.5f);
}

TEST(ActivationReferencePRelu, PerChannelSlopes) {
    LayerFixture f;
    // Two pixels of three channels, channels last. The first pixel has -2 everywhere, so its
    // outputs -1, -2, -4 show which slope each channel used; in the second, 4 passes unscaled
    // although its slope is 0.5.
    f.input("x", 1, 1, 2, 3, {-2.f, -2.f, -2.f, 4.f, -1.f, 0.f});
    f.weight("slope", 1, 1, 1, 3, {0.5f, 1.f, 2.f});
    auto act = f.make<simd::Activation>("PRelu", {"x", "y"}, {"slope"}, {3});
    ASSERT_TRUE(act->forward_reference());
    EXPECT_EQ(tavro_test::values_of(f.tensor("y")), (std::vector<float>{-1.f, -2.f, -4.f, 4.f, -1.f, 0.f}));
}

TEST(ActivationReferencePRelu, NoSlopesWritesNothing) {
    LayerFixture f;
    f.input("x", 1, 1, 1, 3, {-1.f, -2.f, 3.f});
    // "y" is filled with 7 beforehand, a value absent from "x", so a copy or any other write would
    // show.
    f.input("y", 1, 1, 1, 3, {7.f, 7.f, 7.f});
    auto act = f.make<simd::Activation>("PRelu", {"x", "y"}, {}, {3});
    ASSERT_EQ(act->slopes, nullptr);
    EXPECT_TRUE(act->forward_reference());
    EXPECT_EQ(tavro_test::values_of(f.tensor("y")), (std::vector<float>{7.f, 7.f, 7.f}));
}

TEST(ActivationReferenceEdges, EmptyTensorReturnsTrue) {
    // Kind 3 runs here without slopes, so the empty input and the missing slopes meet in one call.
    for (int kind : {1, 3, 4, 5, 0}) {
        LayerFixture f;
        f.input("x", 1, 0, 4, 3, {});
        auto act = f.make<simd::Activation>("Activation", {"x", "y"}, {}, {kind});
        EXPECT_TRUE(act->forward_reference()) << kind;
    }
}

// In place with skip_once set: the flag is cleared and the data untouched;
// the next call computes.
TEST(ActivationReferenceEdges, SkipOnceInPlace) {
    LayerFixture f;
    f.input("x", 1, 1, 1, 4, {-1.f, 2.f, -3.f, 4.f});
    auto relu = f.make<simd::Activation>("Relu", {"x", "x"}, {}, {1});
    // Set by hand here; in a graph the layer that fused this activation sets it. A flag that
    // stayed set would also suppress the second call below.
    relu->skip_once = true;
    EXPECT_TRUE(relu->forward_reference());
    EXPECT_FALSE(relu->skip_once);
    EXPECT_EQ(tavro_test::values_of(f.tensor("x")), (std::vector<float>{-1.f, 2.f, -3.f, 4.f}));
    EXPECT_TRUE(relu->forward_reference());
    EXPECT_EQ(tavro_test::values_of(f.tensor("x")), (std::vector<float>{0.f, 2.f, 0.f, 4.f}));
}

// The flag only short-circuits an in-place activation.
TEST(ActivationReferenceEdges, SkipOnceIgnoredOutOfPlace) {
    LayerFixture f;
    f.input("x", 1, 1, 1, 2, {-1.f, 2.f});
    auto relu = f.make<simd::Activation>("Relu", {"x", "y"}, {}, {1});
    // Skipping here would leave "y" without a result, because the input lives in another buffer.
    relu->skip_once = true;
    EXPECT_TRUE(relu->forward_reference());
    EXPECT_EQ(tavro_test::values_of(f.tensor("y")), (std::vector<float>{0.f, 2.f}));
}

}  // namespace
