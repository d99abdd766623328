// The x86 graph pass on small hand-built graphs: one test per rule with the
// neighbours that must not match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "libTavroAI/core/activation.h"
#include "libTavroAI/impl_x86/activation.h"
#include "libTavroAI/impl_x86/conv.h"
#include "libTavroAI/layer_registry.h"
#include "libTavroAI/model_records.h"
#include "libTavroAI/net.h"
#include "libTavroAI/run_env.h"
#include "support/records.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::ModelTables;

// Tests add weights and layer records to tables_, call build() once, then inspect the rewired
// graph through layer() and act(). Both lookups go through net_, so they are valid only after
// build(). Nothing is prepared or run here: the pass has already done its work when build_net
// returns, and the checks compare pointers, flags and extents only.
class GraphPass : public ::testing::Test {
protected:
    // Both weights belong to 1 x 1 convolutions over 4 input channels: 4 x 1 x 1 x 4 = 16 values
    // keep the channel count at 4, and 8 x 1 x 1 x 4 = 32 values raise it to 8.
    GraphPass() {
        tables_.weight("w4", 4, 1, 1, 4, std::vector<float>(16, 0.5f));
        tables_.weight("w8", 8, 1, 1, 4, std::vector<float>(32, 0.5f));
    }

    // Turns the collected records into a net whose input "in" is 1 x 5 x 5 x 4 and whose network
    // output is "out". With no environment given, the plain x86 one supplies the pass.
    Net& build(core::RunEnv* env = nullptr) {
        ::testing::internal::CaptureStdout();
        if (env == nullptr) env = new x86::RunEnv();
        net_.reset(build_net(tables_.description("in", 1, 5, 5, 4, "out"), env));
        ::testing::internal::GetCapturedStdout();
        // The visited mark has to be clear again on every layer once the build is over.
        for (const Layer* l : net_->layers) EXPECT_FALSE(l->visited) << l->name;
        return *net_;
    }
    // Finds removed layers too: a fold sets their removed flag and leaves them in net_->layers,
    // which is why tests can look up a folded Mul by name.
    Layer* layer(const std::string& name) {
        for (Layer* l : net_->layers)
            if (l->name == name) return l;
        ADD_FAILURE() << "no layer " << name;
        return nullptr;
    }
    // Returns the address of the map's own tensor, so comparing it with a layer's input or output
    // pointer tells which tensor the layer is wired to, not merely whether the contents agree.
    Tensor* act(const std::string& name) {
        auto it = net_->activations.find(name);
        return it == net_->activations.end() ? nullptr : &it->second;
    }
    // The parameters are kernel 1 x 1, four zero pads and strides 1 x 1, so height and width stay
    // 5 x 5 and only the weight decides the output channels.
    void conv(const char* name, const char* in, const char* out, const char* w = "w4") {
        tables_.layer(name, "Conv", {in, out}, {w}, {1, 1, 0, 0, 0, 0, 1, 1});
    }

    ModelTables tables_;
    std::unique_ptr<Net> net_;
};

// Extents must flow through the graph: "w8" gives "a" 8 channels, and the Softmax hands 5 x 5 x 8
// on to "out". The index is the position among the layers that were built, so "sm" gets 1 although
// its record is the third.
TEST_F(GraphPass, ShapesAndIndicesFirst) {
    conv("c0", "in", "a", "w8");
    tables_.layer("skipped", "NoSuchType", {"a", "b"});
    tables_.layer("sm", "Softmax", {"a", "out"});
    Net& net = build();  // the unknown type is reported and left out
    ASSERT_EQ(net.layers.size(), 2u);
    EXPECT_EQ(net.layers[1]->index, 1);
    EXPECT_EQ(act("out")->c, 8);
    EXPECT_EQ(act("out")->h, 5);
}

// The convolution is redirected from "a" to "r" and the ReLU then reads and writes "r". Readers of
// "r" such as c1 therefore need no change. The ReLU is listed in c0->fused but not marked removed,
// since its function still has to be applied.
TEST_F(GraphPass, ActivationRunsInPlaceOnItsProducer) {
    conv("c0", "in", "a");
    tables_.layer("relu", "Relu", {"a", "r"}, {}, {1});
    conv("c1", "r", "out");
    Net& net = build();
    Layer* c0 = layer("c0");
    Layer* relu = layer("relu");
    EXPECT_EQ(c0->fused, std::vector<Layer*>{relu});
    EXPECT_EQ(c0->outputs[0], act("r"));
    EXPECT_EQ(relu->inputs[0], act("r"));
    EXPECT_EQ(relu->outputs[0], act("r"));
    EXPECT_EQ(act("r")->producer, c0);
    EXPECT_EQ(layer("c1")->inputs[0], act("r"));
    EXPECT_FALSE(relu->removed);
    (void)net;
}

TEST_F(GraphPass, ActivationsThatStayAsTheyAre) {
    // On the network input: no producer to fuse into.
    tables_.layer("relu_in", "Relu", {"in", "r0"}, {}, {1});
    // Input read by two layers.
    conv("c0", "r0", "a");
    tables_.layer("relu2", "Relu", {"a", "r2"}, {}, {1});
    // This second reader of "a" blocks the fusion: the sum needs the values from before the ReLU
    // as well as those after it.
    tables_.layer("sum", "Add", {"a", "r2", "out"});
    // Written in place by the record itself: already a follower, stays once.
    conv("c1", "out", "b");
    tables_.layer("relu3", "Relu", {"b", "b"}, {}, {1});
    build();
    Layer* relu_in = layer("relu_in");
    EXPECT_EQ(relu_in->inputs[0], act("in"));
    EXPECT_EQ(relu_in->outputs[0], act("r0"));
    EXPECT_EQ(act("r0")->producer, relu_in);
    EXPECT_TRUE(layer("c0")->fused.empty());
    EXPECT_EQ(layer("relu2")->inputs[0], act("a"));
    EXPECT_EQ(layer("relu2")->outputs[0], act("r2"));
    EXPECT_EQ(layer("c1")->fused, std::vector<Layer*>{layer("relu3")});
}

// With s = hardsigmoid(x), the product x * s is hard swish of x. One layer can thus do the work of
// two: the activation changes its kind and overwrites "x", the Mul is dropped, and readers of "y"
// are pointed at "x".
TEST_F(GraphPass, HardSigmoidTimesInputBecomesHardSwish) {
    conv("c0", "in", "x");
    tables_.layer("hs", "HardSigmoid", {"x", "s"}, {}, {8});
    tables_.layer("mul", "Mul", {"x", "s", "y"});
    conv("c1", "y", "out");
    build();
    auto* hs = dynamic_cast<core::Activation*>(layer("hs"));
    ASSERT_NE(hs, nullptr);
    Layer* mul = layer("mul");
    EXPECT_EQ(hs->type, "HardSwish");
    EXPECT_EQ(hs->kind, core::kActHardSwish);
    EXPECT_EQ(hs->inputs[0], act("x"));
    EXPECT_EQ(hs->outputs[0], act("x"));
    EXPECT_TRUE(mul->removed);
    EXPECT_FALSE(hs->removed);
    EXPECT_EQ(layer("c1")->inputs[0], act("x"));
    // Working in place on "x" does not make the new HardSwish a follower of c0; it stays a layer
    // of its own.
    EXPECT_TRUE(layer("c0")->fused.empty());
}

TEST_F(GraphPass, SigmoidTimesInputBecomesSwish) {
    conv("c0", "in", "x");
    tables_.layer("sg", "Sigmoid", {"x", "s"}, {}, {5});
    // The sigmoid is the first operand here and the second one in the hard swish test, so the
    // match must accept either order.
    tables_.layer("mul", "Mul", {"s", "x", "y"});
    tables_.layer("sm", "Softmax", {"y", "out"});
    build();
    auto* sg = dynamic_cast<core::Activation*>(layer("sg"));
    ASSERT_NE(sg, nullptr);
    EXPECT_EQ(sg->type, "Swish");
    EXPECT_EQ(sg->kind, core::kActSwish);
    EXPECT_EQ(sg->outputs[0], act("x"));
    EXPECT_TRUE(layer("mul")->removed);
    EXPECT_EQ(layer("sm")->inputs[0], act("x"));
}

// "x" has the same two readers as in the folding case, a sigmoid and a Mul. What differs is that
// the Mul never takes "s", so replacing the pair by a swish would change the result.
TEST_F(GraphPass, SigmoidWhoseMulDoesNotReadItStays) {
    conv("c0", "in", "x");
    conv("c1", "in", "z");
    tables_.layer("sg", "Sigmoid", {"x", "s"}, {}, {5});
    tables_.layer("mul", "Mul", {"x", "z", "y"});  // reads x, not the sigmoid
    tables_.layer("sum", "Add", {"s", "y", "out"});
    build();
    Layer* sg = layer("sg");
    EXPECT_EQ(sg->type, "Sigmoid");
    EXPECT_EQ(dynamic_cast<core::Activation*>(sg)->kind, core::kActSigmoid);
    EXPECT_EQ(sg->outputs[0], act("s"));
    EXPECT_FALSE(layer("mul")->removed);
    // Not fused in place either: when the pattern fails no other rule runs.
    EXPECT_TRUE(layer("c0")->fused.empty());
}

// Only a product makes a hard swish; x + s has the same wiring but is a different function.
TEST_F(GraphPass, HardSigmoidFeedingAnAddStays) {
    conv("c0", "in", "x");
    tables_.layer("hs", "HardSigmoid", {"x", "s"}, {}, {8});
    tables_.layer("add", "Add", {"x", "s", "out"});
    build();
    EXPECT_EQ(layer("hs")->type, "HardSigmoid");
    EXPECT_EQ(layer("hs")->outputs[0], act("s"));
    EXPECT_FALSE(layer("add")->removed);
}

TEST_F(GraphPass, NetworkOutputsKeepTheirWriters) {
    conv("c0", "in", "x");
    conv("c1", "x", "y");
    tables_.layer("add", "Add", {"x", "y", "sum"});
    tables_.layer("sg", "Sigmoid", {"sum", "g"}, {}, {5});
    // The operands match the swish pattern completely. The only obstacle is that the product is
    // the network output, while a fold would leave the result in the sigmoid's input tensor.
    tables_.layer("mul", "Mul", {"g", "sum", "out"});
    build();
    // Folding either would leave "out" unwritten.
    EXPECT_EQ(layer("sg")->type, "Sigmoid");
    EXPECT_FALSE(layer("mul")->removed);
    EXPECT_EQ(layer("mul")->outputs[0], act("out"));
    // The addition is no output and still works in place.
    EXPECT_EQ(layer("add")->outputs[0], act("x"));
}

TEST_F(GraphPass, ActivationOnANetworkOutputDoesNotMoveIt) {
    conv("c0", "in", "out");
    tables_.layer("relu", "Relu", {"out", "r"}, {}, {1});  // fusing would move c0's result to "r"
    conv("c1", "r", "z");
    build();
    EXPECT_EQ(layer("c0")->outputs[0], act("out"));
    EXPECT_TRUE(layer("c0")->fused.empty());
    EXPECT_EQ(layer("relu")->inputs[0], act("out"));
    EXPECT_EQ(layer("relu")->outputs[0], act("r"));
}

// "out" comes first and has the right extents, but the caller reads it after the run, so it must
// still hold c0's result then. The addition has to move on to "y".
TEST_F(GraphPass, InPlaceAddDoesNotOverwriteANetworkOutput) {
    conv("c0", "in", "out");
    conv("c1", "in", "y");
    tables_.layer("add", "Add", {"out", "y", "sum"});
    tables_.layer("sm", "Softmax", {"sum", "z"});
    build();
    EXPECT_EQ(layer("add")->outputs[0], act("y")) << "the second input qualifies";
    EXPECT_EQ(act("out")->producer, layer("c0"));
}

// c1 also reads "x", but it runs before the addition, so the old values are no longer needed by
// then. The producer of "x" becomes the addition, its last writer, and c2 reads the sum from "x".
TEST_F(GraphPass, ResidualAddWritesIntoItsFirstInput) {
    conv("c0", "in", "x");
    conv("c1", "x", "y");
    tables_.layer("add", "Add", {"x", "y", "sum"});
    conv("c2", "sum", "out");
    build();
    Layer* add = layer("add");
    EXPECT_EQ(add->outputs[0], act("x"));
    EXPECT_EQ(act("x")->producer, add);
    EXPECT_EQ(layer("c2")->inputs[0], act("x"));
    EXPECT_EQ(add->inputs[0], act("x"));
    EXPECT_EQ(add->inputs[1], act("y"));
}

TEST_F(GraphPass, AddWhoseFirstInputIsReadLaterUsesItsSecond) {
    conv("c0", "in", "x");
    conv("c1", "x", "y");
    tables_.layer("add", "Add", {"x", "y", "sum"});
    conv("c2", "x", "late");  // x is read after the addition
    tables_.layer("mul", "Mul", {"sum", "late", "m"});
    tables_.layer("sm", "Softmax", {"m", "out"});
    build();
    Layer* add = layer("add");
    EXPECT_EQ(add->outputs[0], act("y"));
    EXPECT_EQ(act("x")->producer, layer("c0"));
    // The Mul (not part of a gating pattern) then writes in place into "sum"'s
    // replacement, which nobody reads after it.
    Layer* mul = layer("mul");
    // The addition's readers were redirected from "sum" to "y", so the Mul sees "y" as its first
    // input and the in-place rule applies a second time to the same tensor.
    EXPECT_EQ(mul->inputs[0], act("y"));
    EXPECT_EQ(mul->outputs[0], act("y"));
    EXPECT_EQ(act("y")->producer, mul);
}

TEST_F(GraphPass, AddWithoutQualifyingInputKeepsItsOutput) {
    tables_.weight("k", 1, 1, 1, 8, std::vector<float>(8, 1.f), NHWC);
    conv("c0", "in", "x");  // 4 channels
    // "x" is 5 x 5 x 4 and "k" is 1 x 1 x 8, while the sum is 5 x 5 x 8. Writing its 200 values
    // into the 100 of "x" would overrun it.
    tables_.layer("add", "Add", {"x", "sum"}, {"k"});  // broadcast to 8 channels
    conv("c1", "in", "y");
    tables_.layer("add2", "Add", {"in", "y", "s2"});  // "in" has no producer
    tables_.layer("sm", "Softmax", {"s2", "out"});
    build();
    Layer* add = layer("add");
    EXPECT_EQ(act("sum")->c, 8);
    EXPECT_EQ(add->outputs[0], act("sum")) << "no input has the output's extents";
    // The record names one activation and one weight; the constant is wired in as the second
    // input.
    EXPECT_EQ(add->inputs.size(), 2u);
    EXPECT_EQ(layer("add2")->outputs[0], act("y")) << "the network input is skipped, y qualifies";
}

// Dequantize folding, on a test back end that knows a "Dequantize" type.
class DequantizeLayer : public Layer {
public:
    DequantizeLayer(const LayerRecord& r, TensorMap& a, TensorMap& /*w*/) {
        set_identity(r);
        wire_tensors(r, a, 1);
    }
    // The layer exists only to be matched by the pass. The test stops after the build, so forward
    // is not reached and neither method needs to touch a tensor.
    bool reshape() override { return true; }
    bool forward(core::RunEnv*) override { return true; }
};

// Ties TestEnv to the factories registered under the same id in the test below.
constexpr int32_t kTestBackend = 6;

// Only the id changes; the graph pass itself is inherited, so the rules under test are the x86
// ones.
class TestEnv : public x86::RunEnv {
public:
    int32_t backend_id() const override { return kTestBackend; }
};

Layer* make_dequantize(const LayerRecord& r, TensorMap& a, TensorMap& w) { return new DequantizeLayer(r, a, w); }
Layer* make_conv(const LayerRecord& r, TensorMap& a, TensorMap& w) { return new x86::Conv(r, a, w); }
Layer* make_relu(const LayerRecord& r, TensorMap& a, TensorMap& w) { return new x86::Activation(r, a, w); }

// The factories must be registered before build(), which creates the layers from their type names.
TEST_F(GraphPass, DequantizeFoldsIntoConvolution) {
    register_layer(kTestBackend, "Conv", &make_conv);
    register_layer(kTestBackend, "Dequantize", &make_dequantize);
    register_layer(kTestBackend, "Relu", &make_relu);
    conv("c0", "in", "q");
    tables_.layer("dq", "Dequantize", {"q", "f"});
    tables_.layer("relu", "Relu", {"in", "r"}, {}, {1});
    tables_.layer("dq2", "Dequantize", {"r", "g"});  // after a non-convolution: left alone
    ::testing::internal::CaptureStdout();
    // The capture around this constructor has to end before build() starts its own, because
    // GoogleTest allows one stdout capturer at a time.
    TestEnv* env = new TestEnv();
    ::testing::internal::GetCapturedStdout();
    build(env);
    auto* c0 = dynamic_cast<core::Conv*>(layer("c0"));
    Layer* dq = layer("dq");
    ASSERT_NE(c0, nullptr);
    // The convolution takes over the conversion and writes "f" directly, so readers of "f" stay as
    // they are. The two layers trade outputs: the removed Dequantize is left holding "q".
    EXPECT_TRUE(c0->dequantize_output);
    EXPECT_EQ(c0->outputs[0], act("f"));
    EXPECT_EQ(act("f")->producer, c0);
    EXPECT_EQ(dq->outputs[0], act("q"));
    EXPECT_TRUE(dq->removed);
    EXPECT_FALSE(layer("dq2")->removed);
    EXPECT_EQ(layer("dq2")->outputs[0], act("g"));
}

}  // namespace

namespace {

// Shape inference only: the same graph without any rewiring.
class NoFusionEnv : public x86::RunEnv {
public:
    // Replaces the whole pass, so it must itself do the two things later steps expect from it:
    // infer extents and number the layers. Going in layer order matters, since a layer's input
    // extents come from the layers before it.
    bool optimize(Net& net) override {
        for (size_t i = 0; i < net.layers.size(); ++i) {
            net.layers[i]->reshape();
            net.layers[i]->index = int32_t(i);
        }
        return true;
    }
};

// Builds a fresh net from the tables, fills "in", and returns the values of "out". The input must
// hold exactly 1 x 5 x 5 x 4 = 100 values, as the copy below has no bound of its own.
std::vector<float> run_once(ModelTables& t, core::RunEnv* env, const std::vector<float>& input) {
    ::testing::internal::CaptureStdout();
    std::unique_ptr<Net> net(build_net(t.description("in", 1, 5, 5, 4, "out"), env));
    Tensor* in = lookup_tensor(net->activations, "in");
    float* d = in->float_data(NHWC);
    std::copy(input.begin(), input.end(), d);
    // Both results are kept and checked only after the capture has ended, so that a failure
    // message is not swallowed with the captured output.
    const bool prepared = net->prepare();
    const bool ran = net->run();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(prepared);
    EXPECT_TRUE(ran);
    const Tensor& out = net->activations.at("out");
    const float* o = const_cast<Tensor&>(out).float_data(NHWC);
    // The values are copied because the net, and the tensor with it, is destroyed on return.
    return std::vector<float>(o, o + out.element_count());
}

void outputs_match(ModelTables& t);

TEST(GraphPassOutput, MatchesTheUnfusedGraph) {
    ModelTables t;
    std::vector<float> w(16), b(4);
    // Residues 0 to 10 become weights from -0.5 to 0.5: i = 0 gives -0.5, i = 1 gives 0.2. Mixed
    // signs make the activations matter. The cast to int comes before the subtraction, which would
    // wrap around in size_t.
    for (size_t i = 0; i < w.size(); ++i) w[i] = float(int(i * 7 % 11) - 5) * 0.1f;
    for (size_t i = 0; i < b.size(); ++i) b[i] = 0.05f * float(i);
    t.weight("w", 4, 1, 1, 4, w);
    t.weight("b", 1, 1, 1, 4, b, NHWC);
    // conv -> relu, conv -> hardsigmoid * input, residual add, sigmoid * input
    // as the network output.
    t.layer("c0", "Conv", {"in", "a"}, {"w", "b"}, {1, 1, 0, 0, 0, 0, 1, 1});
    t.layer("relu", "Relu", {"a", "r"}, {}, {1});
    t.layer("c1", "Conv", {"r", "x"}, {"w"}, {1, 1, 0, 0, 0, 0, 1, 1});
    t.layer("hs", "HardSigmoid", {"x", "s"}, {}, {8});
    t.layer("mul", "Mul", {"x", "s", "y"});
    t.layer("c2", "Conv", {"y", "z"}, {"w", "b"}, {1, 1, 0, 0, 0, 0, 1, 1});
    // A residual over the gated branch: "r" was read by c1 earlier and is not read again, so the
    // addition may overwrite it.
    t.layer("add", "Add", {"r", "z", "sum"});
    t.layer("sg", "Sigmoid", {"sum", "g"}, {}, {5});
    t.layer("mul2", "Mul", {"g", "sum", "out"});
    outputs_match(t);
}

TEST(GraphPassOutput, FoldedLayersFeedingTheOutput) {
    ModelTables t;
    std::vector<float> w(16);
    for (size_t i = 0; i < w.size(); ++i) w[i] = float(int(i * 5 % 9) - 4) * 0.2f;
    t.weight("w", 4, 1, 1, 4, w);
    t.layer("c0", "Conv", {"in", "x"}, {"w"}, {1, 1, 0, 0, 0, 0, 1, 1});
    t.layer("hs", "HardSigmoid", {"x", "s"}, {}, {8});
    t.layer("mul", "Mul", {"x", "s", "y"});
    t.layer("c1", "Conv", {"y", "z"}, {"w"}, {1, 1, 0, 0, 0, 0, 1, 1});
    // The first operand is the product that was folded away, so by now it stands for "x", and the
    // in-place rule has to work on a tensor that an earlier fold has already redirected.
    t.layer("add", "Add", {"y", "z", "sum"});
    t.layer("sm", "Softmax", {"sum", "out"});
    outputs_match(t);
}

// Folds redirect readers of a tensor without updating its consumer list, so
// a later rule must not trust that list alone: here the first addition hands
// its readers "x", and the second one must not overwrite "x" while c3 still
// reads it.
TEST(GraphPassOutput, InPlaceAddKeepsATensorThatIsReadLater) {
    ModelTables t;
    std::vector<float> w(16);
    for (size_t i = 0; i < w.size(); ++i) w[i] = float(int(i * 3 % 7) - 3) * 0.25f;
    t.weight("w", 4, 1, 1, 4, w);
    t.layer("c0", "Conv", {"in", "x"}, {"w"}, {1, 1, 0, 0, 0, 0, 1, 1});
    t.layer("c1", "Conv", {"x", "y"}, {"w"}, {1, 1, 0, 0, 0, 0, 1, 1});
    t.layer("add", "Add", {"x", "y", "sum"});
    t.layer("c2", "Conv", {"sum", "z"}, {"w"}, {1, 1, 0, 0, 0, 0, 1, 1});
    // Were this written over "sum", c3 would convolve the wrong tensor: with sum = 1 and z = 2 at
    // some position it would read 3 instead of 1.
    t.layer("add2", "Add", {"sum", "z", "s2"});
    t.layer("c3", "Conv", {"sum", "v"}, {"w"}, {1, 1, 0, 0, 0, 0, 1, 1});
    t.layer("add3", "Add", {"s2", "v", "out"});
    outputs_match(t);
}

// The same for an activation: "x" is read by c2 after the addition folded
// into it, so the ReLU on it cannot move the addition's result elsewhere.
TEST(GraphPassOutput, InPlaceActivationKeepsATensorThatIsReadLater) {
    ModelTables t;
    std::vector<float> w(16);
    for (size_t i = 0; i < w.size(); ++i) w[i] = float(int(i * 5 % 11) - 5) * 0.2f;
    t.weight("w", 4, 1, 1, 4, w);
    t.layer("c0", "Conv", {"in", "x"}, {"w"}, {1, 1, 0, 0, 0, 0, 1, 1});
    t.layer("c1", "Conv", {"in", "y"}, {"w"}, {1, 1, 0, 0, 0, 0, 1, 1});
    t.layer("add", "Add", {"x", "y", "sum"});
    // Fusing would send the addition's result to "r", and c2, whose "sum" now means "x", would
    // convolve c0's bare output instead of the sum.
    t.layer("relu", "Relu", {"sum", "r"}, {}, {1});
    t.layer("c2", "Conv", {"sum", "z"}, {"w"}, {1, 1, 0, 0, 0, 0, 1, 1});
    t.layer("add2", "Add", {"r", "z", "out"});
    outputs_match(t);
}

// Runs the same tables and input with the pass and without it; the unfused result is the
// reference. It returns void because the fatal ASSERT checks return from the function they stand
// in.
void outputs_match(ModelTables& t) {
    std::vector<float> input(100);
    // Values run from -2 to 2 in steps of 0.25, starting with -2 and 1.25, so the activations see
    // both signs.
    for (size_t i = 0; i < input.size(); ++i) input[i] = float(int(i * 13 % 17) - 8) * 0.25f;

    ::testing::internal::CaptureStdout();
    auto* fused_env = new x86::RunEnv();
    auto* plain_env = new NoFusionEnv();
    ::testing::internal::GetCapturedStdout();
    const std::vector<float> fused = run_once(t, fused_env, input);
    const std::vector<float> plain = run_once(t, plain_env, input);
    // Sizes are settled first because the loop indexes both vectors by the length of one.
    ASSERT_EQ(fused.size(), 100u);
    ASSERT_EQ(plain.size(), 100u);
    // The tolerance grows with the reference value but never drops below 1e-5: a value of 3 allows
    // a difference of 4e-5. Exact equality is not required, since a fused kernel may round
    // differently.
    for (size_t i = 0; i < fused.size(); ++i)
        EXPECT_NEAR(fused[i], plain[i], 1e-5f * (1.f + std::fabs(plain[i]))) << "index " << i;
}

}  // namespace
