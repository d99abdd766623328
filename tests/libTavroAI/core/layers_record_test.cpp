// Layer creation from records (wiring, parameter slots, weight conventions)
// and shape inference of the eight layer types.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "libTavroAI/core/activation.h"
#include "libTavroAI/core/binary_op.h"
#include "libTavroAI/core/concat.h"
#include "libTavroAI/core/conv.h"
#include "libTavroAI/core/depthwise_conv.h"
#include "libTavroAI/core/gemm.h"
#include "libTavroAI/core/pooling.h"
#include "libTavroAI/core/softmax.h"
#include "libTavroAI/layer_registry.h"
#include "libTavroAI/net.h"
#include "support/records.h"

namespace {
using namespace TAVRO_ZOVUVIDE;

// Creates layers through the x86 registry over a Net's maps (so the shared
// zero bias exists) and owns them.
class RecordFixture : public ::testing::Test {
protected:
    // T is the core class the record's type should produce. A different class is reported with the
    // record type and gives null.
    template <typename T>
    T* make(const LayerRecord& record) {
        Layer* l = create_layer(kX86Backend, record, net_.activations, net_.weights);
        // Ownership is taken before the cast, so the layer is freed even when the cast fails.
        owned_.emplace_back(l);
        T* t = dynamic_cast<T*>(l);
        EXPECT_NE(t, nullptr) << record.type;
        return t;
    }
    // Sets a shape but no values, which is enough because these tests look at wiring and extents
    // and run no kernels. A weight that a record names must be added before its layer is made,
    // otherwise the name counts as unknown.
    void add_weight(const char* name, int n, int h, int w, int c, int layout = NCHW) {
        Tensor* t = lookup_tensor(net_.weights, name);
        t->set_shape(n, h, w, c, layout);
    }
    // Returns the tensor from the same map that make passes to the layers, so addresses can be
    // compared directly.
    Tensor* act(const char* name) { return lookup_tensor(net_.activations, name); }

    Net net_{nullptr};
    tavro_test::ModelTables tables_;
    // Declared last and so destroyed first: the layers go away while the tensors they point to
    // still exist.
    std::vector<std::unique_ptr<Layer>> owned_;
};

TEST_F(RecordFixture, BinaryOpOperationAndConstantInputs) {
    add_weight("k", 1, 1, 1, 4, NHWC);
    // Slot 0 holds the operation and slot 1 the ReLU flag. The type "Mul" overrides slot 0, here
    // 0, with operation 2, while the generic "BinaryOp" records below take slot 0 as given.
    auto* mul = make<core::BinaryOp>(tables_.layer("m", "Mul", {"a", "b", "m"}, {}, {0, 1}));
    EXPECT_EQ(mul->op, 2);  // "Mul" multiplies whatever slot 0 holds
    EXPECT_EQ(mul->relu_after, 1);
    // The last activation name is the output, so "a" is the one named input. The weight "k" exists
    // and becomes the second input; "nope" does not exist and is dropped.
    auto* add = make<core::BinaryOp>(tables_.layer("s", "Add", {"a", "s"}, {"k", "nope"}, {0}));
    EXPECT_EQ(add->op, 0);
    auto* generic = make<core::BinaryOp>(tables_.layer("g", "BinaryOp", {"a", "b", "g"}, {}, {2}));
    EXPECT_EQ(generic->op, 2);
    EXPECT_EQ(make<core::BinaryOp>(tables_.layer("g2", "BinaryOp", {"a", "b", "g2"}, {}, {3}))->op, 3);

    ASSERT_EQ(mul->inputs.size(), 2u);
    EXPECT_EQ(mul->inputs[0], act("a"));
    EXPECT_EQ(mul->inputs[1], act("b"));
    EXPECT_EQ(mul->outputs[0], act("m"));
    EXPECT_EQ(act("m")->producer, mul);
    // The constant joins the inputs after the named ones, without a consumer entry.
    ASSERT_EQ(add->inputs.size(), 2u);
    EXPECT_EQ(add->inputs[1], &net_.weights["k"]);
    EXPECT_TRUE(net_.weights["k"].consumers.empty());
    // Readers are listed in creation order. The fourth entry is the "g2" layer, which was made
    // inside an expectation and is reachable only through owned_.
    EXPECT_EQ(act("a")->consumers, (std::vector<Layer*>{mul, add, generic, owned_.back().get()}));
    EXPECT_EQ(act("a")->name, "a");
}

TEST_F(RecordFixture, ConvWeightConventions) {
    // The shapes are all alike because the test compares tensor addresses, not contents.
    for (const char* n : {"q1", "q2", "q3", "q4", "q5", "q6", "w", "b"}) add_weight(n, 4, 3, 3, 2);
    struct Row {
        std::initializer_list<const char*> names;
        int quant_mode;
        const char* weights;
        const char* bias;  // "zero": the shared zero tensor, null: none
    } rows[] = {
        {{"w"}, 0, "w", "zero"},
        {{"w", "b"}, 0, "w", "b"},
        {{"w", "missing", "b"}, 0, "w", "zero"},  // the list ends at the unknown name
        {{}, 0, nullptr, nullptr},
        {{"q1", "q2", "q3", "w", "b"}, 1, "w", "b"},
        {{"q1", "q2", "q3", "w"}, 1, "w", "zero"},
        {{"q1", "q2", "q3", "q4", "q5", "q6", "w", "b"}, 2, "w", "b"},
        {{"q1", "q2", "q3", "q4", "q5", "q6", "w"}, 2, "w", "zero"},
    };
    // The number of known names selects the convention. One or two names are weight and bias, four
    // or five have three quantization tensors in front, and seven or eight have six. With five
    // names, 5 - 3 = 2 remain for "w" and "b".
    for (const Row& r : rows) {
        auto* conv = make<core::Conv>(tables_.layer("c", "Conv", {"in", "out"}, r.names, {3, 3}));
        SCOPED_TRACE(r.names.size());
        EXPECT_EQ(conv->quant_mode, r.quant_mode);
        EXPECT_EQ(conv->weights, r.weights ? &net_.weights[r.weights] : nullptr);
        const Tensor* bias = r.bias == nullptr ? nullptr
                             : std::string(r.bias) == "zero" ? &net_.weights[kDummyZeroTensorName]
                                                             : &net_.weights[r.bias];
        EXPECT_EQ(conv->bias, bias);
        // Checking the last quantization slot, index 2 for mode 1 and index 5 for mode 2, shows
        // that the leading names were stored in order up to the weight.
        if (r.quant_mode == 1) {
            EXPECT_EQ(conv->quant_tensors[2], &net_.weights["q3"]);
        }
        if (r.quant_mode == 2) {
            EXPECT_EQ(conv->quant_tensors[5], &net_.weights["q6"]);
        }
    }
    EXPECT_EQ(net_.weights.count("missing"), 0u) << "counting must not insert";
}

TEST_F(RecordFixture, ConvGeometryAndWiring) {
    add_weight("w", 8, 3, 3, 4);
    // Neighbouring slots hold different values, so a swapped width and height or left and right
    // would fail. Slot 8 is 0 and must become a dilation of 1, and slot 13 holds the extra value
    // that is also copied to the output tensor.
    LayerRecord& r = tables_.layer("c", "Conv", {"x", "y", "out"}, {"w"},
                                   {3, 5, 1, 2, 3, 4, 2, 1, 0, 4, 0, 0, 0, 77});
    auto* conv = make<core::Conv>(r);
    EXPECT_EQ(conv->kernel_w, 3);
    EXPECT_EQ(conv->kernel_h, 5);
    EXPECT_EQ(conv->pad_left, 1);
    EXPECT_EQ(conv->pad_right, 2);
    EXPECT_EQ(conv->pad_top, 3);
    EXPECT_EQ(conv->pad_bottom, 4);
    EXPECT_EQ(conv->stride_w, 2);
    EXPECT_EQ(conv->stride_h, 1);
    EXPECT_EQ(conv->dilation_w, 1);
    EXPECT_EQ(conv->dilation_h, 4);
    EXPECT_EQ(conv->aux_param, 77);
    EXPECT_EQ(act("out")->aux_param, 77);
    ASSERT_EQ(conv->inputs.size(), 2u);  // three names: two inputs
    EXPECT_EQ(conv->inputs[1], act("y"));
    EXPECT_EQ(act("y")->consumers, std::vector<Layer*>{conv});
    EXPECT_FALSE(conv->is_pointwise_op());

    // Dilations of 1 or less all come out as 1. A record that leaves these slots at zero therefore
    // means an undilated kernel.
    for (int d : {-3, 0, 1}) {
        auto* c = make<core::Conv>(tables_.layer("d", "Conv", {"x", "o"}, {"w"}, {1, 1, 0, 0, 0, 0, 1, 1, d, d}));
        EXPECT_EQ(c->dilation_w, 1) << d;
        EXPECT_EQ(c->dilation_h, 1) << d;
        EXPECT_TRUE(c->is_pointwise_op());
        EXPECT_EQ(c->inputs.size(), 1u);
    }
    // One name: nothing is wired.
    auto* lone = make<core::Conv>(tables_.layer("l", "Conv", {"x"}, {"w"}, {1, 1}));
    EXPECT_TRUE(lone->inputs.empty());
    EXPECT_TRUE(lone->outputs.empty());
    // With no input or output wired, reshape has to return false instead of reading an empty list.
    EXPECT_FALSE(lone->reshape());

    // The group count defaults to 1 when slot 10 is left at zero, which makes the layer dense.
    auto* dw0 = make<core::DepthwiseConv>(tables_.layer("dw", "DepthwiseConv", {"x", "o2"}, {"w"}, {3, 3}));
    EXPECT_EQ(dw0->group, 1);
    LayerRecord& g = tables_.layer("dw", "DepthwiseConv", {"x", "o3"}, {"w"}, {3, 3});
    g.params[10] = 4;
    EXPECT_EQ(make<core::DepthwiseConv>(g)->group, 4);
}

TEST_F(RecordFixture, ActivationParametersAndFusedFollower) {
    add_weight("w", 4, 1, 1, 3);
    add_weight("slope", 1, 1, 1, 4, NHWC);
    auto* conv = make<core::Conv>(tables_.layer("c", "Conv", {"in", "x"}, {"w"}, {1, 1}));
    LayerRecord& r = tables_.layer("r", "Relu", {"x", "x"}, {"slope"}, {2});
    // Float slot 16 feeds both clip_max and alpha, and the activation kind determines how a kernel
    // reads it.
    tavro_test::ModelTables::set_float_param(r, 16, 6.0f);
    auto* relu = make<core::Activation>(r);
    EXPECT_EQ(relu->kind, 2);
    EXPECT_EQ(relu->clip_max, 6.0f);
    EXPECT_EQ(relu->alpha, 6.0f);
    EXPECT_EQ(relu->slopes, &net_.weights["slope"]);
    EXPECT_EQ(relu->type, "Relu");
    EXPECT_EQ(relu->name, "r");

    // Same input and output: a fused follower of the producer.
    EXPECT_EQ(conv->fused, std::vector<Layer*>{relu});
    // The in-place layer does not replace the convolution as producer and is not listed as a
    // consumer. Code that walks the readers of "x" will not meet it and has to look at fused.
    EXPECT_EQ(act("x")->producer, conv);
    EXPECT_TRUE(act("x")->consumers.empty());
    EXPECT_EQ(relu->inputs, std::vector<Tensor*>{act("x")});
    EXPECT_EQ(relu->outputs, std::vector<Tensor*>{act("x")});
    EXPECT_EQ(core::fusable_activation(*conv), relu);

    // In place on a tensor nobody produces: nothing to follow.
    auto* free_standing = make<core::Activation>(tables_.layer("f", "Sigmoid", {"in", "in"}, {}, {5}));
    EXPECT_EQ(free_standing->slopes, nullptr);
    // The in-place Sigmoid leaves no trace here either: the convolution remains the single reader
    // of "in".
    EXPECT_EQ(act("in")->consumers, std::vector<Layer*>{conv});

    // Separate tensors: an ordinary reader.
    auto* hs = make<core::Activation>(tables_.layer("h", "HardSigmoid", {"x", "y"}, {}, {8}));
    EXPECT_EQ(act("x")->consumers, std::vector<Layer*>{hs});
    EXPECT_EQ(act("y")->producer, hs);

    // The range covers the fusable kinds 1, 2 and 6 along with their neighbours and a negative
    // value.
    for (int kind = -1; kind <= 10; ++kind)
        EXPECT_EQ(core::is_fusable_activation_kind(kind), kind == 1 || kind == 2 || kind == 6) << kind;
    // The layer stays in the fused list after its kind changes, so this shows that the kind is
    // examined at the time of the call and not when the layers are wired.
    relu->kind = 8;
    EXPECT_EQ(core::fusable_activation(*conv), nullptr);
}

TEST_F(RecordFixture, GemmParameters) {
    for (const char* n : {"q1", "q2", "q3", "w", "b"}) add_weight(n, 1, 576, 3, 1);
    // Slots 0 and 1 are the transpose flags, while alpha and beta are floats in slots 16 and 17.
    LayerRecord& r = tables_.layer("fc", "Gemm", {"x", "y"}, {"w", "b"}, {1, 0});
    tavro_test::ModelTables::set_float_param(r, 16, 0.5f);
    tavro_test::ModelTables::set_float_param(r, 17, 2.0f);
    auto* g = make<core::Gemm>(r);
    EXPECT_EQ(g->trans_a, 1);
    EXPECT_EQ(g->trans_b, 0);
    EXPECT_EQ(g->alpha, 0.5f);
    EXPECT_EQ(g->beta, 2.0f);
    EXPECT_EQ(g->quant_mode, 0);
    EXPECT_EQ(g->weights, &net_.weights["w"]);
    EXPECT_EQ(g->bias, &net_.weights["b"]);

    // Four names mean three quantization tensors and then the weight. Unlike Conv, a missing bias
    // stays null here and is not replaced by the shared zero tensor.
    auto* q = make<core::Gemm>(tables_.layer("fq", "MatMul", {"x", "z"}, {"q1", "q2", "q3", "w"}));
    EXPECT_EQ(q->quant_mode, 1);
    EXPECT_EQ(q->quant_scales[0], &net_.weights["q1"]);
    EXPECT_EQ(q->weights, &net_.weights["w"]);
    EXPECT_EQ(q->bias, nullptr);
}

// ---------------------------------------------------------------------------
// Shape inference
// ---------------------------------------------------------------------------

TEST_F(RecordFixture, ConvShapeFlopsAndDescription) {
    add_weight("stem", 16, 3, 3, 3);
    add_weight("pw", 24, 1, 1, 72);
    act("img")->set_shape(1, 224, 224, 3, NHWC);
    act("map")->set_shape(1, 56, 56, 72, NHWC);
    // Padding after only, with stride 2: (0 + 224 + 1 - 2 - 1) / 2 + 1 = 112.
    auto* stem = make<core::Conv>(tables_.layer("s", "Conv", {"img", "s"}, {"stem"}, {3, 3, 0, 1, 0, 1, 2, 2}));
    auto* pw = make<core::Conv>(tables_.layer("p", "Conv", {"map", "p"}, {"pw"}, {1, 1, 0, 0, 0, 0, 2, 2}));
    EXPECT_TRUE(stem->prepare(nullptr));
    EXPECT_EQ(act("s")->h, 112);
    EXPECT_EQ(act("s")->w, 112);
    EXPECT_EQ(act("s")->c, 16);
    EXPECT_EQ(act("s")->n, 1);
    // Two operations, a multiply and an add, for each weight at each output pixel: 2 * 432 * 12544
    // = 10838016. The bias is not counted.
    EXPECT_EQ(stem->flops, 2LL * 16 * 3 * 3 * 3 * 112 * 112);
    // The text lists kernel, stride, then output channels, height and width, and ends with the
    // input channels.
    EXPECT_EQ(stem->describe(), "3x3_s2x2_16x112x112x3");
    ASSERT_TRUE(pw->reshape());
    // The division rounds down: (56 - 1) / 2 + 1 = 27 + 1 = 28.
    EXPECT_EQ(act("p")->h, 28);
    EXPECT_EQ(pw->describe(), "1x1_24x28x28x72");  // a 1x1 kernel never shows its stride

    // Dilation and asymmetric padding; the layout follows the input.
    add_weight("d", 5, 3, 3, 4);
    act("dm")->set_shape(2, 9, 7, 4, NHWC_M8);
    auto* d = make<core::Conv>(tables_.layer("d", "Conv", {"dm", "dout"}, {"d"}, {3, 3, 0, 1, 2, 0, 1, 2, 2, 3}));
    ASSERT_TRUE(d->reshape());
    // Width and height differ in stride, dilation and padding, so mixing up the axes would show.
    // The height is 4 / 2 + 1 = 3 and the width 3 / 1 + 1 = 4.
    EXPECT_EQ(act("dout")->h, (2 + 9 + 0 - 2 * 3 - 1) / 2 + 1);
    EXPECT_EQ(act("dout")->w, (0 + 7 + 1 - 2 * 2 - 1) / 1 + 1);
    // The input has n = 2, yet the output gets 1: the batch extent is not carried over.
    EXPECT_EQ(act("dout")->n, 1);
    EXPECT_EQ(act("dout")->layout, NHWC_M8);

    // A zero stride is refused instead of dividing by zero.
    auto* bad = make<core::Conv>(tables_.layer("z", "Conv", {"img", "z"}, {"stem"}, {3, 3, 0, 0, 0, 0, 0, 1}));
    EXPECT_FALSE(bad->reshape());
    // Conv's prepare returns true even where reshape refuses, so its result does not tell whether
    // the output shape is valid. Gemm's prepare behaves differently, as its own test shows.
    EXPECT_TRUE(bad->prepare(nullptr));
}

TEST_F(RecordFixture, PoolingShapes) {
    act("f")->set_shape(1, 7, 7, 576, NHWC);
    // The record carries a 2x2 kernel, padding, stride 3 and dilation 2 on purpose. Global pooling
    // must replace them all: the kernel becomes the 7x7 input and the rest turns neutral.
    auto* gap = make<core::Pooling>(
        tables_.layer("g", "GlobalAveragePool", {"f", "g"}, {}, {2, 2, 1, 1, 1, 1, 3, 3, 2, 2}));
    ASSERT_TRUE(gap->reshape());
    EXPECT_EQ(act("g")->h, 1);
    EXPECT_EQ(act("g")->w, 1);
    EXPECT_EQ(act("g")->c, 576);
    EXPECT_EQ(gap->kernel_w, 7);
    EXPECT_EQ(gap->kernel_h, 7);
    EXPECT_EQ(gap->pad_left + gap->pad_right + gap->pad_top + gap->pad_bottom, 0);
    EXPECT_EQ(gap->stride_w * gap->stride_h * gap->dilation_w * gap->dilation_h, 1);
    EXPECT_EQ(gap->describe(), "7x7_s1x1_576x1x1x576");

    act("m")->set_shape(1, 112, 112, 16, NHWC);
    auto* mp = make<core::Pooling>(tables_.layer("p", "MaxPool", {"m", "p"}, {}, {3, 3, 0, 1, 0, 1, 2, 2}));
    ASSERT_TRUE(mp->reshape());
    // (0 + 112 + 1 - 2 - 1) / 2 + 1 = 56.
    EXPECT_EQ(act("p")->h, 56);
    EXPECT_EQ(act("p")->w, 56);
    EXPECT_EQ(mp->describe(), "3x3_s2x2_16x56x56x16");
}

TEST_F(RecordFixture, GemmShapeRule) {
    // In this layout h is the 576 weight rows and w the 3 columns, so a 576-long vector gives 3
    // outputs.
    add_weight("w", 1, 576, 3, 1);  // embedded classifier weight, NCHW
    act("v")->set_shape(1, 1, 1, 576, NHWC);
    auto* fc = make<core::Gemm>(tables_.layer("fc", "Gemm", {"v", "fc"}, {"w"}));
    ASSERT_TRUE(fc->reshape());
    EXPECT_EQ(act("fc")->c, 3);
    EXPECT_EQ(act("fc")->w, 1);
    EXPECT_EQ(act("fc")->layout, NHWC);

    // A non-zero input layout puts the length in w.
    act("v2")->set_shape(1, 1, 1, 576, NHWC_M4);
    auto* fc2 = make<core::Gemm>(tables_.layer("fc2", "Gemm", {"v2", "fc2"}, {"w"}));
    ASSERT_TRUE(fc2->reshape());
    EXPECT_EQ(act("fc2")->w, 3);
    EXPECT_EQ(act("fc2")->c, 1);

    // Two input rows times three weight columns is not a vector product.
    act("rows")->set_shape(1, 1, 2, 576, NHWC);
    // Extents of 9 mark the output, so that a refused reshape which still wrote to it would be
    // caught.
    act("out")->set_shape(9, 9, 9, 9, NHWC);
    auto* refused = make<core::Gemm>(tables_.layer("r", "Gemm", {"rows", "out"}, {"w"}));
    EXPECT_FALSE(refused->reshape());
    EXPECT_EQ(act("out")->c, 9) << "output untouched";
    // For Gemm a refused shape does make prepare fail, in contrast to Conv.
    EXPECT_FALSE(refused->prepare(nullptr));

    // Weight with one output column: G comes from the input.
    add_weight("col", 1, 576, 1, 1);
    auto* mv = make<core::Gemm>(tables_.layer("mv", "Gemm", {"rows", "mv"}, {"col"}));
    ASSERT_TRUE(mv->reshape());
    // Two rows of 576 times a 576 x 1 column give one value per row, so the length is 2.
    EXPECT_EQ(act("mv")->c, 2);
}

TEST_F(RecordFixture, ElementwiseShapes) {
    // The inputs differ in each extent and in layout. Height and width take the larger side, 4 and
    // 5, and c is 8 against 2. The batch of 3 in "b" is ignored, and the layout is that of the
    // first input.
    act("a")->set_shape(1, 4, 1, 8, NHWC);
    act("b")->set_shape(3, 1, 5, 2, NCHW);
    auto* add = make<core::BinaryOp>(tables_.layer("s", "Add", {"a", "b", "s"}));
    ASSERT_TRUE(add->reshape());
    const Tensor* s = act("s");
    EXPECT_EQ(s->n, 1);
    EXPECT_EQ(s->h, 4);
    EXPECT_EQ(s->w, 5);
    EXPECT_EQ(s->c, 8);
    EXPECT_EQ(s->layout, NHWC);

    act("c1")->set_shape(1, 3, 3, 5, NHWC);
    act("c2")->set_shape(1, 3, 3, 7, NHWC);
    act("c3")->set_shape(1, 3, 3, 1, NHWC);
    auto* cat = make<core::Concat>(tables_.layer("cat", "Concat", {"c1", "c2", "c3", "cat"}));
    ASSERT_TRUE(cat->reshape());
    // 5 + 7 + 1 = 13.
    EXPECT_EQ(act("cat")->c, 13);
    EXPECT_EQ(act("cat")->h, 3);
    EXPECT_EQ(cat->inputs.size(), 3u);
    // A channel total beyond int32 is refused and leaves the output alone.
    act("c2")->c = INT32_MAX;
    EXPECT_FALSE(cat->reshape());
    EXPECT_EQ(act("cat")->c, 13);
    // Restored because the Softmax below reads the same tensor and expects 7 channels.
    act("c2")->c = 7;

    auto* sm = make<core::Softmax>(tables_.layer("sm", "Softmax", {"c2", "sm"}));
    auto* sg = make<core::Activation>(tables_.layer("sg", "Sigmoid", {"b", "sg"}, {}, {5}));
    ASSERT_TRUE(sm->reshape());
    ASSERT_TRUE(sg->reshape());
    EXPECT_EQ(act("sm")->c, 7);
    // Activation copies the whole shape, including n = 3 and the layout, where Conv and BinaryOp
    // set n to 1.
    EXPECT_EQ(act("sg")->n, 3);
    EXPECT_EQ(act("sg")->layout, NCHW);
}

}  // namespace
