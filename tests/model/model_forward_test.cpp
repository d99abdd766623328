// The embedded model computed end to end: degenerate weights, the input
// normalisation, the spread of the default weights' scores, and agreement
// with an independent double-precision forward on every CPU level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libTavroAI/net.h"
#include "libTavroAI/run_env.h"
#include "model/embedded_model.h"
#include "model/model_test_support.h"
#include "support/cpu_levels.h"

namespace {

using namespace TAVRO_ZOVUVIDE;
using model_test::SyntheticImage;
using tavro_test::CpuLevel;

const std::vector<SyntheticImage>& images() {
    static const std::vector<SyntheticImage> v = model_test::synthetic_images();
    return v;
}

const SyntheticImage& image(const std::string& name) {
    for (const auto& im : images())
        if (im.name == name) return im;
    ADD_FAILURE() << "no image " << name;
    return images()[0];
}

std::unique_ptr<Net> quiet(Net* net) { return std::unique_ptr<Net>(net); }

// The logits: the input of the final softmax (the bias addition writes in place).
const float* logits_of(Net& net) { return net.layers.back()->inputs.at(0)->data; }

TEST(ModelForward, ZeroWeightsGiveUniformScores) {
    // The tables' records with every array pointing at zeros.
    size_t largest = 0;
    for (const WeightRecord& r : kEmbeddedModel.weights) largest = std::max(largest, size_t(r.n) * r.h * r.w * r.c);
    std::vector<uint16_t> zeros(largest, 0);
    std::vector<WeightRecord> records(kEmbeddedModel.weights, kEmbeddedModel.weights + kEmbeddedWeightCount);
    for (WeightRecord& r : records) r.data = zeros.data();
    NetDescription d = embedded_model_description();
    d.weights_begin = records.data();
    d.weights_end = records.data() + records.size();

    auto net = quiet(build_net(d, new x86::RunEnv()));
    for (const char* name : {"photo", "noise", "white"}) {
        float scores[3] = {-1, -1, -1};
        EXPECT_EQ(net->classify_image(image(name).rgb.data(), scores), 0);
        for (float s : scores) EXPECT_NEAR(s, 1.0 / 3.0, 1e-6) << name;
    }
}

TEST(ModelForward, UniformGreyGivesInputsNearZero) {
    auto net = quiet(create_embedded_net());
    std::vector<uint8_t> grey(model_test::kImageBytes);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = (i / 3 + i / 672) % 2 ? 128 : 127;
    float scores[3];
    net->classify_image(grey.data(), scores);
    const Tensor& in = net->activations.at("input_1");
    ASSERT_NE(in.data, nullptr);
    EXPECT_EQ(in.element_count(), model_test::kImageBytes);
    float lo = 1, hi = -1;
    for (int i = 0; i < model_test::kImageBytes; ++i) {
        lo = std::min(lo, in.data[i]);
        hi = std::max(hi, in.data[i]);
    }
    EXPECT_GE(lo, -0.004f);
    EXPECT_LE(hi, 0.004f);
    EXPECT_LT(lo, 0.f);  // 127 is below the mean, 128 above
    EXPECT_GT(hi, 0.f);
    EXPECT_NEAR(scores[0] + scores[1] + scores[2], 1.0, 1e-6);
}

// The default weights are not trained, but they must behave like trained ones
// numerically: logits of a few units that vary with the image.
TEST(ModelForward, DefaultWeightsDoNotSaturate) {
    auto net = quiet(create_embedded_net());
    std::vector<std::vector<float>> all;
    float lo = 1e9f, hi = -1e9f, top = 0.f;
    for (const auto& im : images()) {
        std::vector<float> s(3);
        net->classify_image(im.rgb.data(), s.data());
        const float* z = logits_of(*net);
        std::printf("%-9s logits % .3f % .3f % .3f  scores %.4f %.4f %.4f\n", im.name.c_str(), z[0], z[1], z[2],
                    s[0], s[1], s[2]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_LE(std::fabs(z[k]), 4.0f) << im.name;
            EXPECT_LE(s[k], 0.98f) << im.name;
            lo = std::min(lo, z[k]);
            hi = std::max(hi, z[k]);
            top = std::max(top, s[k]);
        }
        EXPECT_NEAR(s[0] + s[1] + s[2], 1.0, 1e-5) << im.name;
        for (size_t j = 0; j < all.size(); ++j) {
            float d = 0;
            for (int k = 0; k < 3; ++k) d = std::max(d, std::fabs(all[j][k] - s[k]));
            EXPECT_GT(d, 1e-3f) << im.name << " scores like " << images()[j].name;
        }
        all.push_back(s);
    }
    std::printf("logit range [%.3f, %.3f], max score %.4f\n", lo, hi, top);
    // Every class wins on some image or at least moves substantially.
    for (int k = 0; k < 3; ++k) {
        float mn = 1, mx = 0;
        for (const auto& s : all) mn = std::min(mn, s[k]), mx = std::max(mx, s[k]);
        EXPECT_GT(mx - mn, 0.1f) << "class " << k;
    }
}

// --- Agreement with the double-precision forward, on every CPU level. ---

const model_test::OracleResult& oracle(const std::string& name) {
    static std::map<std::string, model_test::OracleResult> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, model_test::oracle_forward(kEmbeddedModel, image(name).rgb.data())).first;
    return it->second;
}

class ModelOracle : public testing::TestWithParam<CpuLevel> {};

TEST_P(ModelOracle, ScoresAgreeWithDoublePrecisionForward) {
    TAVRO_REQUIRE_CPU_LEVEL(GetParam());
    tavro_test::ScopedCpuLevel level(GetParam());
    // A fresh net per level: weights are packed for the kernels that run.
    auto net = quiet(create_embedded_net());
    double worst_score = 0, worst_logit = 0;
    for (const char* name : {"photo", "noise", "gradient", "white"}) {
        const auto& want = oracle(name);
        float scores[3];
        net->classify_image(image(name).rgb.data(), scores);
        const float* z = logits_of(*net);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(scores[k], want.scores[k], 1e-5) << name << " class " << k;
            EXPECT_NEAR(z[k], want.logits[k], 1e-4) << name << " class " << k;
            worst_score = std::max(worst_score, std::fabs(scores[k] - want.scores[k]));
            worst_logit = std::max(worst_logit, std::fabs(z[k] - want.logits[k]));
        }
    }
    std::printf("%s: largest deviation from the double forward: score %.3g, logit %.3g\n",
                tavro_test::cpu_level_name(GetParam()), worst_score, worst_logit);
}

// With the environment's half-precision flag set the net computes with the
// weights in half precision (the embedded ones are half already) and the 4-lane
// kernels: the same scores within rounding, not the uniform thirds of kernels
// that read zeros.
TEST_P(ModelOracle, HalfPrecisionModeScoresLikeTheFloatForward) {
    TAVRO_REQUIRE_CPU_LEVEL(GetParam());
    tavro_test::ScopedCpuLevel level(GetParam());
    auto net = quiet(create_embedded_net());
    net->env->fp16 = true;
    for (const char* name : {"photo", "noise", "gradient", "white"}) {
        const auto& want = oracle(name);
        float scores[3];
        net->classify_image(image(name).rgb.data(), scores);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(scores[k], want.scores[k], 1e-5) << name << " class " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, ModelOracle, testing::ValuesIn(tavro_test::all_cpu_levels()),
                         [](const testing::TestParamInfo<CpuLevel>& info) {
                             return std::string(tavro_test::cpu_level_name(info.param));
                         });

}  // namespace

// --- Which kernels the model runs. ---

// The reference computations name themselves "<layer>_reference"; the scalar
// depthwise kernel is the reference of the depthwise layers too.
bool is_reference_kernel(const char* name) {
    const std::string n = name != nullptr ? name : "";
    return n == "depthwise_conv_scalar" ||
           (n.size() > 10 && n.compare(n.size() - 10, 10, "_reference") == 0);
}

// At the processor's own level, every convolution takes a vector or
// hand-tuned kernel, and every ReLU is applied by its producer.
TEST(ModelKernels, NativeLevelRunsNoReferenceConvolution) {
    auto net = quiet(create_embedded_net());
    float scores[3];
    net->classify_image(image("photo").rgb.data(), scores);
    int relus = 0, relus_fused = 0;
    for (Layer* l : net->layers) {
        if (l->removed) continue;
        if (l->type == "Relu") {
            ++relus;
            relus_fused += l->skip_once;
        }
        if (l->skip_once || (l->type != "Conv" && l->type != "DepthwiseConv")) continue;
        EXPECT_FALSE(is_reference_kernel(l->last_kernel))
            << l->type << " " << l->name << " ran " << (l->last_kernel ? l->last_kernel : "nothing");
    }
    EXPECT_EQ(5, relus);
    EXPECT_EQ(relus, relus_fused);
}
