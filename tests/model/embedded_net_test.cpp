// The embedded model built into a Net: shape inference over the table, the
// weight map, the graph pass result and the independence of two nets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "libTavroAI/core/activation.h"
#include "libTavroAI/net.h"
#include "model/embedded_model.h"
#include "model/model_test_support.h"

namespace {

using namespace TAVRO_ZOVUVIDE;
using model_test::expected_layers;
using model_test::full_name;

// FNV-1a over every static half array.
uint64_t hash_static_arrays() {
    uint64_t h = 1469598103934665603ull;
    for (const WeightRecord& r : kEmbeddedModel.weights) {
        const auto* p = static_cast<const unsigned char*>(r.data);
        // Each element is a half of two bytes, hence the factor 2. Widening n first makes the
        // whole product 64-bit. The result depends on the order of the bytes as well as on their
        // values.
        for (int64_t i = 0; i < 2 * int64_t(r.n) * r.h * r.w * r.c; ++i) h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

std::unique_ptr<Net> build() { return std::unique_ptr<Net>(create_embedded_net()); }

TEST(EmbeddedNet, BuildsAllLayersAndWeights) {
    // Capturing has to start before the net is built, because the lines checked below are printed
    // during the build.
    testing::internal::CaptureStdout();
    auto net = build();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(net, nullptr);
    // Feature lines, then the builder's timing line, and nothing unresolved.
    EXPECT_NE(out.find("AVX2!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("F16C!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("init cost:   "), std::string::npos) << out;
    EXPECT_EQ(out.find("Implementation not exists"), std::string::npos) << out;

    // The count includes the dummy tensor looked up next, which leaves 70 other entries.
    EXPECT_EQ(net->weights.size(), 71u);
    EXPECT_EQ(net->weights.count("__dummy_zero_tensor__"), 1u);
    // A mismatch ends the test here, since the loop also indexes the table with i. Layers dropped
    // by the graph pass keep their slot, so layer i still belongs to record i.
    ASSERT_EQ(net->layers.size(), 85u);
    for (size_t i = 0; i < net->layers.size(); ++i) {
        EXPECT_EQ(net->layers[i]->index, int(i));
        EXPECT_EQ(net->layers[i]->name, kEmbeddedModel.layers[i].name);
    }
    ASSERT_EQ(net->input_names.size(), 1u);
    EXPECT_EQ(net->input_names[0], "input_1");
    ASSERT_EQ(net->output_names.size(), 1u);
    EXPECT_EQ(net->output_names[0], "output");
    EXPECT_FALSE(net->prepared);
}

TEST(EmbeddedNet, ShapeInferenceReproducesTheTable) {
    auto net = build();
    const auto& rows = expected_layers();
    ASSERT_EQ(net->layers.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // Looks the tensor up by its table name rather than through the layer, whose output
        // pointer the graph pass may have redirected. A missing name makes at() throw, which fails
        // the test.
        const Tensor& t = net->activations.at(full_name(rows[i].output));
        SCOPED_TRACE("record " + std::to_string(i) + " " + rows[i].output);
        EXPECT_EQ(t.n, 1);
        EXPECT_EQ(t.h, rows[i].h);
        EXPECT_EQ(t.w, rows[i].w);
        EXPECT_EQ(t.c, rows[i].c);
        EXPECT_EQ(t.layout, 0);
        // The layer's current output (after in-place rewiring) has the same extents.
        const Tensor* o = net->layers[i]->outputs.at(0);
        // Compares the products only: 7 x 7 x 2 and 1 x 1 x 98 both give 98.
        EXPECT_EQ(o->h * o->w * o->c, rows[i].h * rows[i].w * rows[i].c);
    }
}

TEST(EmbeddedNet, GraphPassFusesActivationsAndMakesAdditionsInPlace) {
    auto net = build();
    auto& L = net->layers;
    int hard_swish = 0, removed_mul = 0, relu = 0, add = 0;
    for (size_t i = 0; i < L.size(); ++i) {
        Layer* l = L[i];
        SCOPED_TRACE(std::to_string(i) + " " + l->name);
        EXPECT_FALSE(l->visited);
        // The branches go by the record's type because the graph pass changes the layer's own: a
        // HardSigmoid record ends up as a HardSwish layer.
        const std::string record_type = kEmbeddedModel.layers[i].type;
        if (record_type == "HardSigmoid") {
            // x * hard_sigmoid(x): one in-place HardSwish on the producer's output.
            EXPECT_EQ(l->type, "HardSwish");
            auto* a = dynamic_cast<core::Activation*>(l);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->kind, 9);
            // With the next check, this puts the producer's output and the activation's input and
            // output in one tensor. Reading L[i - 1] relies on such a record not being the first,
            // as i is unsigned and would wrap at 0.
            EXPECT_EQ(l->inputs[0], l->outputs[0]);
            EXPECT_EQ(l->inputs[0], L[i - 1]->outputs[0]);
            EXPECT_FALSE(l->removed);
            // The next live layer reads the hard-swish result.
            ASSERT_LT(i + 2, L.size());
            // With the HardSigmoid at 10, record 11 is the Mul folded into it and 12 is the
            // reader.
            EXPECT_EQ(L[i + 2]->inputs[0], l->outputs[0]);
            ++hard_swish;
        } else if (record_type == "Mul") {
            EXPECT_TRUE(l->removed);
            ++removed_mul;
        } else if (record_type == "Relu") {
            Layer* producer = L[i - 1];
            // A fused Relu keeps its place in the list and is also entered in its producer's fused
            // list, which must not be empty before its first entry is read.
            ASSERT_FALSE(producer->fused.empty());
            EXPECT_EQ(producer->fused[0], l);
            EXPECT_EQ(l->inputs[0], l->outputs[0]);
            EXPECT_EQ(producer->outputs[0], l->outputs[0]);
            EXPECT_EQ(L[i + 1]->inputs[0], l->outputs[0]);
            ++relu;
        } else if (record_type == "Add") {
            // Overwriting the first operand is sound only if no later layer still needs its old
            // value.
            EXPECT_EQ(l->outputs[0], l->inputs[0]) << "writes into its first input";
            EXPECT_EQ(L[i + 1]->inputs[0], l->outputs[0]) << "the next layer reads it";
            EXPECT_FALSE(l->removed);
            ++add;
        } else {
            EXPECT_FALSE(l->removed);
        }
    }
    // The totals keep the loop from passing without entering a branch. They cover 18 + 18 + 5 + 7
    // = 48 of the 85 records, so 37 take the last branch.
    EXPECT_EQ(hard_swish, 18);
    EXPECT_EQ(removed_mul, 18);
    EXPECT_EQ(relu, 5);
    EXPECT_EQ(add, 7);  // six residual additions and the bias addition
}

TEST(EmbeddedNet, WeightsAreTheStaticArraysUntilPrepared) {
    auto net = build();
    for (const WeightRecord& r : kEmbeddedModel.weights) {
        const Tensor& t = net->weights.at(r.name);
        SCOPED_TRACE(r.name);
        EXPECT_EQ(t.n, r.n);
        EXPECT_EQ(t.h, r.h);
        EXPECT_EQ(t.w, r.w);
        EXPECT_EQ(t.c, r.c);
        EXPECT_EQ(t.layout, 1);
        // Equal addresses show that the net uses the static array in place, without a copy.
        EXPECT_EQ(static_cast<void*>(t.half_data), r.data);
        EXPECT_TRUE(t.half_external);
        // No float array exists yet; TwoNetsAreIndependent finds one after classify_image has run.
        EXPECT_EQ(t.data, nullptr);
    }
}

// Two nets share the static half arrays and the process's one set of weights
// converted from them, and nothing else; running one does not disturb the
// other.
TEST(EmbeddedNet, TwoNetsAreIndependent) {
    const auto images = model_test::synthetic_images();
    // The indices follow the order of the image list: five solid colours at 0 to 4, two gradients
    // at 5 and 6, then noise at 7 and the photo at 8.
    const auto& photo = images[8].rgb;
    const auto& noise = images[7].rgb;
    // Taken before either net exists, so that a write during building, preparing or running
    // changes the final hash.
    const uint64_t static_hash = hash_static_arrays();
    auto a = build();
    auto b = build();
    float sa[3], sb[3], sa2[3], sb2[3];
    // The order matters: b runs on noise between a's two photo runs, so sa equal to sa2 shows that
    // b left a undisturbed. Then b takes the photo, and sb2 equal to sa shows that nothing of the
    // noise stayed in b. The scores are compared exactly, without a tolerance.
    a->classify_image(photo.data(), sa);
    b->classify_image(noise.data(), sb);
    a->classify_image(photo.data(), sa2);
    b->classify_image(photo.data(), sb2);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(sa[k], sa2[k]);
        EXPECT_EQ(sa[k], sb2[k]);
    }
    for (const WeightRecord& r : kEmbeddedModel.weights) {
        const Tensor& ta = a->weights.at(r.name);
        const Tensor& tb = b->weights.at(r.name);
        EXPECT_EQ(ta.half_data, tb.half_data) << r.name;
        EXPECT_EQ(static_cast<void*>(ta.half_data), r.data) << r.name;
        // Checked first because two null pointers would also compare equal in the next line.
        ASSERT_NE(ta.data, nullptr) << r.name;
        EXPECT_EQ(ta.data, tb.data) << r.name;
        EXPECT_NE(ta.data_shared, nullptr) << r.name;
        EXPECT_TRUE(ta.data_external) << r.name;
    }
    EXPECT_NE(a->env, b->env);
    for (size_t i = 0; i < a->layers.size(); ++i) {
        EXPECT_NE(a->layers[i], b->layers[i]);
        for (size_t k = 0; k < a->layers[i]->outputs.size(); ++k)
            EXPECT_NE(a->layers[i]->outputs[k], b->layers[i]->outputs[k]);
    }
    // Preparing and running never writes the static arrays.
    EXPECT_EQ(hash_static_arrays(), static_hash);
}

}  // namespace
